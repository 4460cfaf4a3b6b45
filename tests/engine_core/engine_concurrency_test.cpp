// Several clients, each with a session of its own on its own thread,
// writing into one file at once: they stop each other only over a record
// or key that they really share.

#include <boost/test/unit_test.hpp>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

using namespace enginetest;
namespace core = qlm::db::engine::core;

namespace {

struct sharedUserTable : engineFixture {
  sharedUserTable() {
    cursor = createUserFile();
    BOOST_REQUIRE(cursor != 0);
  }
  std::uint32_t count() { return little32(call(opStat, 0, cursor, "", 1920).data, 6); }
  std::uint32_t cursor = 0;
};

// One client's thread: its session, its cursor on the file, and every
// status other than 0 it met.
struct worker {
  explicit worker(engineFixture& f) : fixture(f), session(f.engine->openSession()) {
    file = f.callOn(*session, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  }
  reply call(std::uint16_t op, int keyNumber, const std::string& data = "",
             const std::string& key = "") {
    const bool whole = op % 100 >= opBegin && op % 100 <= opAbort;  // no file needed
    return fixture.callOn(*session, op, keyNumber, whole ? 0 : file, data, 4096, key, 255);
  }
  void expect(const reply& r) {
    if (r.status != 0) failures.push_back(r.status);
  }
  engineFixture& fixture;
  std::unique_ptr<core::session> session;
  std::uint32_t file = 0;
  std::vector<int> failures;
};

// How a client writes its own ids.
enum class style { single, transaction, bulk, updateInTransaction };

void writeOwnIds(worker& w, style how, std::int32_t first, int count) {
  switch (how) {
    case style::single:
      for (int i = 0; i < count; ++i) w.expect(w.call(opInsert, 0, userRecord(first + i, "s")));
      break;
    case style::transaction:
      for (int i = 0; i < count; i += 20) {
        w.expect(w.call(opBegin + (i % 40 ? 1000 : 1700), 0));
        for (int k = i; k < i + 20 && k < count; ++k)
          w.expect(w.call(opInsert, 0, userRecord(first + k, "t")));
        w.expect(w.call(opEnd, 0));
      }
      break;
    case style::bulk:
      for (int i = 0; i < count; i += 50) {
        std::vector<std::string> batch;
        for (int k = i; k < i + 50 && k < count; ++k) batch.push_back(userRecord(first + k, "b"));
        w.expect(w.call(opBulkInsert, 0, bulkBuffer(batch)));
      }
      break;
    case style::updateInTransaction:
      for (int i = 0; i < count; ++i) {
        w.expect(w.call(opBegin + 1000, 0));
        w.expect(w.call(opInsert, 0, userRecord(first + i, "u")));
        w.expect(w.call(opUpdate, 0, userRecord(first + i, "changed")));
        w.expect(w.call(opEnd, 0));
      }
      break;
  }
}

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_concurrency, sharedUserTable)

// Eight clients on disjoint ids, interleaved, alone and in transactions:
// nobody ever gets a lock status, every record is there, and so is the
// exact count after a restart.
BOOST_AUTO_TEST_CASE(disjoint_writers_never_stop_each_other) {
  const int clients = 8, each = 2000;
  const style styles[] = {style::single, style::transaction, style::bulk,
                          style::updateInTransaction};
  std::vector<std::unique_ptr<worker>> workers;
  for (int n = 0; n < clients; ++n) workers.push_back(std::make_unique<worker>(*this));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < clients; ++n) {
    threads.emplace_back([&, n] {
      ++ready;
      while (ready < clients) std::this_thread::yield();
      writeOwnIds(*workers[n], styles[n % 4], 1000000 * (n + 1), each);
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < clients; ++n) {
    BOOST_TEST_CONTEXT("client " << n) {
      BOOST_TEST(workers[n]->failures.empty());
      if (!workers[n]->failures.empty()) BOOST_TEST(workers[n]->failures.front() == 0);
    }
  }
  BOOST_TEST(count() == static_cast<std::uint32_t>(clients * each));
  workers.clear();
  restart();
  cursor = open("user.dat");
  BOOST_TEST(count() == static_cast<std::uint32_t>(clients * each));
}

// Clients racing for the same ids in transactions: each insert either wins,
// meets the other's lock (84) or finds the committed key (5); every id ends
// up stored exactly once.
BOOST_AUTO_TEST_CASE(shared_keys_still_conflict_at_once) {
  const int clients = 4, ids = 600;
  std::vector<std::unique_ptr<worker>> workers;
  for (int n = 0; n < clients; ++n) workers.push_back(std::make_unique<worker>(*this));
  std::vector<std::thread> threads;
  std::vector<std::set<int>> unexpected(clients);
  for (int n = 0; n < clients; ++n) {
    threads.emplace_back([&, n] {
      worker& w = *workers[n];
      for (int i = 0; i < ids; i += 10) {
        w.call(opBegin + 1000, 0);
        for (int k = i; k < i + 10; ++k) {
          const int s = w.call(opInsert, 0, userRecord(k + 1, std::to_string(n))).status;
          if (s != 0 && s != 5 && s != 84) unexpected[n].insert(s);
        }
        const int s = w.call(opEnd, 0).status;
        if (s != 0) unexpected[n].insert(1000 + s);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < clients; ++n) BOOST_TEST(unexpected[n].empty());
  BOOST_TEST(count() == static_cast<std::uint32_t>(ids));
  for (int id = 1; id <= ids; ++id)
    BOOST_TEST(call(opGetEqual, 0, cursor, "", 45, intKey(id), 4).status == 0);
}

// A reader racing a client that inserts and deletes the very record it
// looks for sees the record or does not find it: never an index entry whose
// record is already gone (43).
BOOST_AUTO_TEST_CASE(keyed_reads_racing_deletes_find_the_record_or_nothing) {
  worker writer(*this);
  worker reader(*this);
  std::atomic<bool> done{false};
  std::thread writing([&] {
    for (int i = 0; i < 4000; ++i) {
      writer.expect(writer.call(opInsert, 0, userRecord(7, "racing")));
      writer.expect(writer.call(opDelete, 0));
    }
    done = true;
  });
  std::set<int> seen;
  while (!done.load()) {
    seen.insert(reader.call(opGetEqual, 0, "", intKey(7)).status);
    seen.insert(reader.call(opGetFirst, 0).status);
    seen.insert(reader.call(opGetGreaterOrEqual, 0, "", intKey(7)).status);
  }
  writing.join();
  BOOST_TEST(writer.failures.empty());
  for (const int status : seen)
    BOOST_TEST((status == 0 || status == 4 || status == 9 || status == 84), "status " << status);
}

BOOST_AUTO_TEST_SUITE_END()
