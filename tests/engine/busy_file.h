#ifndef QLM_TESTS_ENGINE_BUSY_FILE_H
#define QLM_TESTS_ENGINE_BUSY_FILE_H

// Several writers and readers on one file of test records at once (through
// a server or on a local directory), each a client of its own on a thread
// of its own, until `finish`. Writers insert under ids of their own, bulk
// inserts of 100 and single inserts by turns, and keep the ids acknowledged;
// readers read the records put there first (`seedRecords`) and count every
// read that does not answer 0: those that answer 2 (the storage is being
// reopened) apart from any other.
//
// Every call is held to a hang guard: a call that has not returned within
// `hangLimitSeconds` ends the test program with a message saying which, as
// nothing else could end it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qlm::tests {

class busyFile {
public:
  static constexpr std::int32_t seedRecords = 100;  // ids 1 to 100
  static constexpr int hangLimitSeconds = 120;

  // Creates the file at `uri` with its seed records and starts the threads,
  // using client slots from `firstSlot` on; throws std::runtime_error when
  // the file cannot be made.
  busyFile(const std::string& uri, int writers, int readers, std::uint16_t firstSlot);
  ~busyFile();
  busyFile(const busyFile&) = delete;
  busyFile& operator=(const busyFile&) = delete;

  // Whether every writer has had a write refused `times` times since this
  // call began, within `limit`.
  bool everyWriterRefused(int times, std::chrono::seconds limit);
  // Whether every writer has had a write taken since this call began,
  // within `limit`.
  bool everyWriterTaken(std::chrono::seconds limit);

  // Stops the threads and ends their clients; the ids of every write
  // acknowledged.
  std::vector<std::int32_t> finish();

  // Reads that answered neither 0 nor 2; reads that answered 2.
  long failedReads() const { return m_failedReads.load(); }
  long refusedReads() const { return m_refusedReads.load(); }
  // Refused writes that did not answer 2 (the disk's refusal).
  long oddRefusals() const { return m_oddRefusals.load(); }

private:
  struct worker;
  void write(worker& self);
  void read(worker& self);
  void guard();
  // Counts of every writer.
  std::vector<long> writerCounts(bool refused) const;

  std::string m_uri;
  std::vector<std::unique_ptr<worker>> m_workers;
  std::vector<std::thread> m_threads;
  std::thread m_guard;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_guardStop{false};
  std::atomic<long> m_failedReads{0};
  std::atomic<long> m_refusedReads{0};
  std::atomic<long> m_oddRefusals{0};
};

}  // namespace qlm::tests

#endif
