// A write error of the storage: the engine refuses every write at once and
// hands nothing more to the storage, reads go on, and the storage comes
// back by reopening. A reopen that fails leaves it closed, answering 2, until
// one succeeds. Across the reopen open files and their positions stay, a
// transaction and a snapshot that were open are gone (their calls answer 2
// until they are ended), the counters are what is stored, and nothing
// acknowledged is lost.
//
// The storage's files are wrapped so that, on demand, appends to its logs
// fail and no new log can be made (so that a reopen fails as well):
// faulty_logs.h.

#include <boost/test/unit_test.hpp>

#include "engine_fixture.h"
#include "faulty_logs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using namespace enginetest;

namespace {

// Holds a reopen of the storage, on demand, where calls find the storage
// closed: at the reopen's start, before any session has let go of it, or
// at a later attempt, after a reopen that failed.
class reopenGate {
public:
  // Told by each reopen (options::closedForReopen).
  void reached() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_reopens;
    m_changed.notify_all();
    // Bounded, so that a test that failed cannot hang its engine's end.
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_reopens != m_holdAt; });
  }
  // Holds the `attempt`th reopen from now on (1: the next).
  void holdAt(int attempt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdAt = m_reopens + attempt;
  }
  // Whether the reopen to hold has come, within 10 s.
  bool holding() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return m_reopens == m_holdAt; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_holdAt = 0;
    }
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_reopens = 0;
  int m_holdAt = 0;  // 0: none
};

// "user.dat" with ids 1 to 10, open on the fixture's session (`c`) and on
// two more: a writer's and a reader's.
struct faultyStorage : engineFixture {
  std::shared_ptr<logFaults> faults = std::make_shared<logFaults>();
  std::shared_ptr<reopenGate> gate = std::make_shared<reopenGate>();
  std::uint32_t c = 0, w = 0, r = 0;
  std::unique_ptr<qlm::db::engine::core::session> writer, reader;
  faultyStorage() {
    storageEnv = faultyLogs::environment(faults);
    closedForReopen = [gate = gate] { gate->reached(); };
    restart();
    c = createUserFile();
    BOOST_REQUIRE(c != 0);
    for (int id = 1; id <= 10; ++id)
      BOOST_REQUIRE(call(opInsert, 0, c, userRecord(id, "a")).status == 0);
    writer = engine->openSession();
    reader = engine->openSession();
    w = openOn(*writer);
    r = openOn(*reader);
  }
  // A reopen held by a test that failed must not hold up the engine's end.
  ~faultyStorage() { gate->release(); }
  std::uint32_t openOn(qlm::db::engine::core::session& s) {
    const reply opened = callOn(s, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255);
    BOOST_REQUIRE(opened.status == 0);
    return opened.cursorId;
  }
};

// Calls `attempt` until it answers `wanted`, for up to 10 s.
bool answersWithin(std::int16_t wanted, const std::function<std::int16_t()>& attempt) {
  return within(std::chrono::seconds(10), [&] { return attempt() == wanted; });
}

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_write_faults, faultyStorage)

BOOST_AUTO_TEST_CASE(a_log_that_refuses_appends_stops_writes_until_the_storage_reopens) {
  BOOST_TEST(callOn(*writer, opBegin, 0, 0, "", 0, "", 0).status == 0);
  BOOST_TEST(callOn(*writer, opInsert, 0, w, userRecord(100, "pending"), 4096, "", 255).status == 0);
  BOOST_TEST(callOn(*reader, opBeginSnapshot, 0, 0, "", 0, "", 0).status == 0);
  BOOST_TEST(callOn(*reader, opGetEqual, 0, r, "", 4096, intKey(1), 255).status == 0);
  BOOST_TEST(call(opGetEqual, 0, c, "", 4096, intKey(5)).status == 0);

  faults->failing = true;
  BOOST_TEST(call(opInsert, 0, c, userRecord(11, "lost")).status == 2);
  const int appends = faults->appendsWhileFailing;
  // Refused by the engine itself: nothing more reaches the failed log.
  BOOST_TEST(call(opInsert, 0, c, userRecord(12, "refused")).status == 2);
  BOOST_TEST(call(opCreate, 1, 0, userDefinition(), 0, uri("other.dat")).status == 2);
  BOOST_TEST(callOn(*writer, opEnd, 0, 0, "", 0, "", 0).status == 2);  // not committed
  BOOST_TEST(faults->appendsWhileFailing == appends);
  // A reopen that cannot make its new log leaves the storage closed.
  BOOST_TEST(answersWithin(2, [&] { return call(opGetEqual, 0, c, "", 4096, intKey(1)).status; }));
  BOOST_TEST(open("user.dat") == 0u);
  BOOST_TEST(call(opStat, 0, c, "", 4096).status == 2);

  faults->failing = false;
  BOOST_TEST(answersWithin(0, [&] { return call(opInsert, 0, c, userRecord(13, "back")).status; }));
  BOOST_TEST(call(opGetEqual, 0, c, "", 4096, intKey(5)).status == 0);
  BOOST_TEST(call(opGetNext, 0, c, "", 4096).status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, c, "", 4096).data) == 7);
}

BOOST_AUTO_TEST_CASE(a_transaction_and_a_snapshot_open_at_a_reopen_are_gone_until_ended) {
  const auto onWriter = [&](std::uint16_t op, const std::string& data = "") {
    return callOn(*writer, op, 0, op == opBegin || op == opEnd || op == opAbort ? 0 : w, data,
                  4096, "", 255).status;
  };
  const auto readOne = [&] {
    return callOn(*reader, opGetEqual, 0, r, "", 4096, intKey(2), 255).status;
  };
  for (const std::uint16_t ending : {opEnd, opAbort}) {
    BOOST_TEST_CONTEXT("ended by " << ending) {
      BOOST_TEST(onWriter(opBegin) == 0);
      BOOST_TEST(onWriter(opInsert, userRecord(100, "pending")) == 0);
      BOOST_TEST(callOn(*reader, opBeginSnapshot, 0, 0, "", 0, "", 0).status == 0);
      BOOST_TEST(readOne() == 0);

      faults->failing = true;
      BOOST_TEST(call(opInsert, 0, c, userRecord(11, "lost")).status == 2);
      faults->failing = false;
      // Taking writes again: a delete of a key nobody stored finds nothing.
      BOOST_TEST(answersWithin(
          4, [&] { return call(opDeleteByKey, 0, c, "", 0, intKey(999)).status; }));
      BOOST_TEST(call(opGetEqual, 0, c, "", 4096, intKey(11)).status == 4);

      BOOST_TEST(onWriter(opInsert, userRecord(101, "after")) == 2);
      BOOST_TEST(onWriter(opGetFirst) == 2);
      BOOST_TEST(onWriter(opBegin) == 37);
      BOOST_TEST(onWriter(ending) == (ending == opEnd ? 2 : 0));
      BOOST_TEST(onWriter(ending) == 39);  // ended once
      BOOST_TEST(readOne() == 2);
      BOOST_TEST(callOn(*reader, opBeginSnapshot, 0, 0, "", 0, "", 0).status == 41);
      BOOST_TEST(callOn(*reader, opEndSnapshot, 0, 0, "", 0, "", 0).status == 0);
      BOOST_TEST(readOne() == 0);
      BOOST_TEST(call(opGetEqual, 0, c, "", 4096, intKey(100)).status == 4);
    }
  }
  // The counters are what is stored: ten records, the next id after them.
  const reply stat = call(opStat, 0, c, "", 4096);
  BOOST_TEST(little32(stat.data, 6) == 10u);
  BOOST_TEST(onWriter(opBegin) == 0);
  BOOST_TEST(onWriter(opInsert, userRecord(102, "committed")) == 0);
  BOOST_TEST(onWriter(opEnd) == 0);
  writer.reset();  // sessions go before their engine
  reader.reset();
  restart();
  const std::uint32_t again = open("user.dat");
  BOOST_TEST(little32(call(opStat, 0, again, "", 4096).data, 6) == 11u);
  BOOST_TEST(call(opGetEqual, 0, again, "", 4096, intKey(102)).status == 0);
}

// The end of a transaction or snapshot sent while the storage is closed for
// a reopen, before the reopen has come to its session or after: it answers
// 2, as every call but a close and a reset does then, the unit is over with
// nothing of it stored, and the next begin answers 0 once the storage is
// back.
BOOST_AUTO_TEST_CASE(an_end_sent_while_the_storage_is_closed_ends_its_unit) {
  const auto onWriter = [&](std::uint16_t op, const std::string& data = "") {
    const bool unitCall = op == opBegin || op == opEnd || op == opAbort;
    return callOn(*writer, op, 0, unitCall ? 0 : w, data, 4096, "", 255).status;
  };
  const auto onReader = [&](std::uint16_t op) {
    const bool unitCall = op == opBeginSnapshot || op == opEndSnapshot;
    return callOn(*reader, op, 0, unitCall ? 0 : r, "", 4096, unitCall ? "" : intKey(2), 255)
        .status;
  };
  struct unitCase {
    std::uint16_t begin, ending;
  };
  const unitCase units[] = {{opBegin, opEnd}, {opBegin, opAbort},
                            {opBeginSnapshot, opEndSnapshot}};
  // 1: before the reopen's pass over the sessions; 2: once a reopen that
  // could not make its new log has let go of every session and failed.
  for (const int heldAttempt : {1, 2}) {
    for (const unitCase& unit : units) {
      BOOST_TEST_CONTEXT("held at attempt " << heldAttempt << ", ended by " << unit.ending) {
        const bool transaction = unit.begin == opBegin;
        using unitCalls = std::function<std::int16_t(std::uint16_t)>;
        const unitCalls onUnit = transaction ? unitCalls(onWriter) : unitCalls(onReader);
        BOOST_TEST(onUnit(unit.begin) == 0);
        if (transaction) BOOST_TEST(onWriter(opInsert, userRecord(100, "pending")) == 0);
        BOOST_TEST(onReader(opGetEqual) == 0);

        gate->holdAt(heldAttempt);
        faults->failing = true;
        BOOST_TEST(call(opInsert, 0, c, userRecord(11, "lost")).status == 2);
        BOOST_TEST_REQUIRE(gate->holding());
        faults->failing = false;
        BOOST_TEST(onUnit(unit.ending) == 2);
        BOOST_TEST(onUnit(unit.begin) == 2);
        BOOST_TEST(onUnit(unit.ending) == 2);
        gate->release();

        BOOST_TEST(answersWithin(
            4, [&] { return call(opDeleteByKey, 0, c, "", 0, intKey(999)).status; }));
        BOOST_TEST(call(opGetEqual, 0, c, "", 4096, intKey(100)).status == 4);
        BOOST_TEST(onUnit(unit.begin) == 0);
        BOOST_TEST(onReader(opGetEqual) == 0);
        BOOST_TEST(onUnit(transaction ? opAbort : opEndSnapshot) == 0);
      }
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
