// What the server acknowledged survives its death: records inserted and
// answered with status 0 are there after a SIGKILL and a restart.

#define BOOST_TEST_MODULE engine_durability
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"

#include <string>
#include <vector>

using namespace qlm::tests;

BOOST_AUTO_TEST_CASE(acknowledged_writes_survive_kill_9) {
  serverProcess server;
  const std::string uri = server.uri("durable?dbfile=t.dat");
  {
    client c(1);
    table t(c);
    BOOST_REQUIRE_EQUAL(c.create(uri), 0);
    BOOST_REQUIRE_EQUAL(t.open(uri), 0);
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

BOOST_AUTO_TEST_CASE(a_client_outlives_its_server) {
  serverProcess server;
  const std::string uri = server.uri("outlive?dbfile=t.dat");
  client c(3);
  table t(c);
  BOOST_REQUIRE_EQUAL(c.create(uri), 0);
  BOOST_REQUIRE_EQUAL(t.open(uri), 0);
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
