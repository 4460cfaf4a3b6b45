/*
 * Keeps a seeded file under steady load while a test watches how its writes fare. The constructor
 * seeds the file, opens it for each worker and only then starts the threads, which loop until
 * m_stop. Progress goes through atomic counters that the waiting methods poll, while acknowledged
 * ids stay with their writer until its thread is joined. A guard thread outlives the workers'
 * threads, so the closing calls in finish are watched too.
 */
#include "busy_file.h"

#include "engine_calls.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qlm::tests {
namespace {

std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits until `done()` holds, for up to `limit`.
template <class condition>
bool waitFor(condition done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Tested after done(), so a condition that already holds succeeds even with a zero limit.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// The order of members matters: file is built from owner, so owner must be declared first.
struct busyFile::worker {
  explicit worker(std::uint16_t slot, bool writes) : owner(slot), file(owner), writes(writes) {}
  client owner;
  table file;
  const bool writes;
  std::atomic<std::int64_t> callSince{0};  // when the running call began; 0 between calls
  std::atomic<int> operation{0};
  std::atomic<long> taken{0};
  std::atomic<long> refused{0};
  std::vector<std::int32_t> acknowledged;  // its thread's until it ends

  // Runs one call under the hang guard.
  template <class call>
  std::int16_t guarded(int op, call run) {
    // Set before callSince: the guard reads callSince first, so it never pairs a new call's time
    // with an older operation.
    operation = op;
    callSince = nowMilliseconds();
    const std::int16_t status = run();
    callSince = 0;
    return status;
  }
};

busyFile::busyFile(const std::string& uri, int writers, int readers, std::uint16_t firstSlot)
    : m_uri(uri) {
  {
    // The seeder takes the first slot, then come writers, then readers: with firstSlot 10, two
    // writers and one reader get 11, 12 and 13.
    client seeder(firstSlot++);
    table t(seeder);
    std::vector<testRecord> seeds;
    for (std::int32_t id = 1; id <= seedRecords; ++id) seeds.push_back(makeRecord(id, "seed"));
    std::uint16_t inserted = 0;
    if (t.createAndOpen(uri) != 0 || t.bulkInsert(seeds, inserted) != 0 || t.close() != 0 ||
        seeder.call(25) != 0)
      throw std::runtime_error("cannot make " + uri);
  }
  for (int i = 0; i < writers + readers; ++i) {
    m_workers.push_back(std::make_unique<worker>(firstSlot++, i < writers));
    if (m_workers.back()->file.open(uri) != 0) throw std::runtime_error("cannot open " + uri);
  }
  // From here on m_workers must not grow: the guard walks it without a lock and the threads hold
  // references to its elements.
  m_guard = std::thread([this] { guard(); });
  for (auto& w : m_workers)
    m_threads.emplace_back([this, &w] { w->writes ? write(*w) : read(*w); });
}

busyFile::~busyFile() { finish(); }

void busyFile::write(worker& self) {
  // Ids of their own: a million per writer, above the seeds.
  std::int32_t next = static_cast<std::int32_t>(self.owner.id[14]) * 1000000;
  for (int turn = 0; !m_stop; ++turn) {
    std::int16_t status = 0;
    if (turn % 2 == 0) {
      std::vector<testRecord> records;
      for (int i = 0; i < 100; ++i) records.push_back(makeRecord(next + i, "bulk"));
      std::uint16_t inserted = 0;
      status = self.guarded(40, [&] { return self.file.bulkInsert(records, inserted); });
      if (status == 0)
        for (int i = 0; i < inserted; ++i) self.acknowledged.push_back(next + i);
      // Moves on even after a refusal, so no id is tried twice. From 3000000, the bulk takes
      // 3000000 to 3000099, the single insert 3000100, and the next bulk starts at 3000101.
      next += 100;
    } else {
      status = self.guarded(2, [&] { return self.file.insert(makeRecord(next, "single")); });
      if (status == 0) self.acknowledged.push_back(next);
      ++next;
    }
    if (status == 0) {
      ++self.taken;
    } else {
      ++self.refused;
      if (status != 2) ++m_oddRefusals;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void busyFile::read(worker& self) {
  for (std::int32_t turn = 0; !m_stop; ++turn) {
    // Cycles through the seeds: turn 0 reads id 1, turn 99 id 100, turn 100 id 1 again.
    const std::int32_t id = 1 + turn % seedRecords;
    const std::int16_t status = self.guarded(5, [&] { return self.file.read(5, id); });
    if (status == 2) ++m_refusedReads;
    else if (status != 0) ++m_failedReads;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void busyFile::guard() {
  while (!m_guardStop) {
    const std::int64_t now = nowMilliseconds();
    for (const auto& w : m_workers) {
      // Loaded once: a second load could find the 0 of a call just ended, and now - 0 could pass
      // for a hang.
      const std::int64_t since = w->callSince.load();
      if (since != 0 && now - since > hangLimitSeconds * 1000) {
        std::fprintf(stderr, "a call (operation %d) on %s has not returned for %d s\n",
                     w->operation.load(), m_uri.c_str(), hangLimitSeconds);
        // Skips destructors, since joining the stuck thread might never end.
        std::_Exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::vector<long> busyFile::writerCounts(bool refused) const {
  std::vector<long> counts;
  for (const auto& w : m_workers)
    if (w->writes) counts.push_back(refused ? w->refused.load() : w->taken.load());
  return counts;
}

bool busyFile::everyWriterRefused(int times, std::chrono::seconds limit) {
  const std::vector<long> before = writerCounts(true);
  return waitFor(
      [&] {
        const std::vector<long> now = writerCounts(true);
        // Counts only grow: with 4 refusals before and times 3, a writer must reach 7. Without
        // writers the answer is true at once.
        for (std::size_t i = 0; i < now.size(); ++i)
          if (now[i] < before[i] + times) return false;
        return true;
      },
      limit);
}

bool busyFile::everyWriterTaken(std::chrono::seconds limit) {
  const std::vector<long> before = writerCounts(false);
  return waitFor(
      [&] {
        const std::vector<long> now = writerCounts(false);
        for (std::size_t i = 0; i < now.size(); ++i)
          if (now[i] <= before[i]) return false;
        return true;
      },
      limit);
}

// A second call, such as the destructor's, finds nothing to join or close and returns an empty
// list.
std::vector<std::int32_t> busyFile::finish() {
  m_stop = true;
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  std::vector<std::int32_t> all;
  for (auto& w : m_workers) {
    all.insert(all.end(), w->acknowledged.begin(), w->acknowledged.end());
    w->acknowledged.clear();
    // Whatever the answers: the server may have gone.
    w->guarded(1, [&] { return w->file.close(); });
    w->guarded(25, [&] { return w->owner.call(25); });
  }
  // The guard must be joined before m_workers is cleared, as it still reads the workers.
  m_guardStop = true;
  if (m_guard.joinable()) m_guard.join();
  m_workers.clear();
  return all;
}

}  // namespace qlm::tests
