// What the server acknowledged survives its death: records inserted and
// answered with status 0 are there after a SIGKILL and a restart.

#define BOOST_TEST_MODULE engine_durability
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qlm::tests;

BOOST_AUTO_TEST_CASE(acknowledged_writes_survive_kill_9) {
  serverProcess server;
  const std::string uri = server.uri("durable?dbfile=t.dat");
  {
    client c(1);
    table t(c);
    BOOST_REQUIRE_EQUAL(t.createAndOpen(uri), 0);
    for (int id = 1; id <= 200; ++id)
      BOOST_REQUIRE_EQUAL(t.insert(makeRecord(id, "single")), 0);
    std::vector<testRecord> batch;
    for (int id = 201; id <= 1200; ++id) batch.push_back(makeRecord(id, "bulk"));
    std::uint16_t inserted = 0;
    BOOST_REQUIRE_EQUAL(t.bulkInsert(batch, inserted), 0);
    BOOST_REQUIRE_EQUAL(t.read(5, 7), 0);
    BOOST_REQUIRE_EQUAL(t.update(makeRecord(7, "changed")), 0);
    BOOST_REQUIRE_EQUAL(t.read(5, 8), 0);
    BOOST_REQUIRE_EQUAL(t.erase(), 0);
    server.kill();
  }
  server.restart();
  const std::string again = server.uri("durable?dbfile=t.dat");
  client c(2);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.open(again), 0);
  BOOST_TEST(t.count() == 1199u);
  BOOST_TEST(t.read(5, 1200) == 0);
  BOOST_TEST(t.read(5, 8) == 4);
  BOOST_TEST(t.readName(5, "changed") == 0);
  BOOST_TEST(t.record().id == 7);
  // New records continue after the old ones; no id is reused.
  BOOST_TEST(t.insert(makeRecord(5000, "after")) == 0);
  BOOST_TEST(t.move(34) == 0);
  BOOST_TEST(t.record().id == 5000);
}

namespace {

// What one writer sent: groups of ids written together (a single insert, a
// transaction of several, a bulk insert), and which were acknowledged.
struct writerLog {
  std::vector<std::vector<int>> groups;
  std::vector<bool> acknowledged;
};

// Writes ids from `first` on, in turn alone, in transactions of five and in
// batches of twenty, until the server goes away.
void writeUntilKilled(const std::string& uri, std::uint16_t slot, int first,
                      std::atomic<int>& started, writerLog& log) {
  client c(slot);
  table t(c);
  if (t.open(uri) != 0) return;
  ++started;
  int next = first;
  for (int round = 0;; ++round) {
    std::vector<int> ids;
    bool ok = true;
    switch (round % 3) {
      case 0:
        ids = {next++};
        log.groups.push_back(ids);
        ok = t.insert(makeRecord(ids[0], "single")) == 0;
        break;
      case 1:
        for (int i = 0; i < 5; ++i) ids.push_back(next++);
        log.groups.push_back(ids);
        ok = c.call(19) == 0;
        for (int id : ids) ok = ok && t.insert(makeRecord(id, "transaction")) == 0;
        ok = ok && c.call(20) == 0;
        break;
      default: {
        std::vector<testRecord> batch;
        for (int i = 0; i < 20; ++i) {
          ids.push_back(next);
          batch.push_back(makeRecord(next++, "bulk"));
        }
        log.groups.push_back(ids);
        std::uint16_t inserted = 0;
        ok = t.bulkInsert(batch, inserted) == 0 && inserted == 20;
        break;
      }
    }
    log.acknowledged.push_back(ok);
    if (!ok) return;
  }
}

}  // namespace

// SIGKILL while four clients commit and a fifth holds a transaction open:
// after a restart every acknowledged write is there, each transaction and
// batch is there whole or not at all, nothing of the open transaction is,
// and the count agrees with the records.
BOOST_AUTO_TEST_CASE(kill_9_while_clients_commit_and_a_transaction_is_open) {
  serverProcess server;
  const std::string uri = server.uri("crash?dbfile=t.dat");
  client holder(10);
  table held(holder);
  BOOST_REQUIRE_EQUAL(held.createAndOpen(uri), 0);
  BOOST_REQUIRE_EQUAL(held.insert(makeRecord(1, "before")), 0);
  BOOST_REQUIRE_EQUAL(held.insert(makeRecord(2, "before")), 0);
  // The open transaction changes one record, deletes another, adds some.
  BOOST_REQUIRE_EQUAL(holder.call(19), 0);
  BOOST_REQUIRE_EQUAL(held.read(5, 1), 0);
  BOOST_REQUIRE_EQUAL(held.update(makeRecord(1, "uncommitted")), 0);
  BOOST_REQUIRE_EQUAL(held.read(5, 2), 0);
  BOOST_REQUIRE_EQUAL(held.erase(), 0);
  for (int id = 3; id <= 50; ++id) BOOST_REQUIRE_EQUAL(held.insert(makeRecord(id, "open")), 0);

  const int writers = 4;
  std::vector<writerLog> logs(writers);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back(writeUntilKilled, uri, static_cast<std::uint16_t>(20 + w),
                         1000000 * (w + 1), std::ref(started), std::ref(logs[w]));
  while (started < writers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.kill();
  for (auto& t : threads) t.join();

  server.restart();
  client after(30);
  table t(after);
  BOOST_REQUIRE_EQUAL(t.open(server.uri("crash?dbfile=t.dat")), 0);
  std::map<int, std::string> stored;
  for (std::int16_t s = t.move(33); s == 0; s = t.move(24)) stored[t.record().id] = t.record().name;
  BOOST_TEST(t.count() == stored.size());
  BOOST_TEST(stored[1] == "before");
  BOOST_TEST(stored.count(2) == 1u);
  for (int id = 3; id <= 50; ++id) BOOST_TEST(stored.count(id) == 0u);
  std::size_t acknowledged = 0;
  for (int w = 0; w < writers; ++w) {
    for (std::size_t g = 0; g < logs[w].groups.size(); ++g) {
      const std::vector<int>& ids = logs[w].groups[g];
      std::size_t present = 0;
      for (int id : ids) present += stored.count(id);
      BOOST_TEST_CONTEXT("writer " << w << ", group from " << ids.front()) {
        BOOST_TEST((present == 0 || present == ids.size()));
        if (logs[w].acknowledged[g]) BOOST_TEST(present == ids.size());
      }
      acknowledged += logs[w].acknowledged[g] ? ids.size() : 0;
    }
  }
  BOOST_TEST(acknowledged > 100u);  // the kill came while they wrote
}

BOOST_AUTO_TEST_CASE(a_client_outlives_its_server) {
  serverProcess server;
  const std::string uri = server.uri("outlive?dbfile=t.dat");
  client c(3);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(uri), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "before")), 0);
  server.kill();
  server.restart(true);
  // An open notices the dead connection and opens on a new one.
  table again(c);
  BOOST_TEST(again.open(uri) == 0);
  BOOST_TEST(again.read(5, 1) == 0);
  // The file opened before went with the old session: its block is dead.
  BOOST_TEST(t.read(5, 1) == 3);
}
