#include "qlm/db/engine/core/storage.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <rocksdb/cache.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/transaction_db_mutex.h>

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/core/info_log.h"
#include "qlm/db/engine/core/passing_file_errors.h"

namespace qlm::db::engine::core {

namespace {

// Counts add up, high-water marks keep the largest value: both are 8-byte
// little-endian integers, told apart by the key's tag.
class counterMerge : public rocksdb::AssociativeMergeOperator {
public:
  bool Merge(const rocksdb::Slice& key, const rocksdb::Slice* existing,
             const rocksdb::Slice& value, std::string* merged,
             rocksdb::Logger*) const override {
    const std::int64_t a = existing ? read(*existing) : 0;
    const std::int64_t b = read(value);
    const bool isMax = !key.empty() && key[0] == keyspace::highWaterTag;
    *merged = keyspace::counterOperand(isMax ? std::max(a, b) : a + b);
    return true;
  }
  const char* Name() const override { return "qlm.counter"; }

private:
  static std::int64_t read(const rocksdb::Slice& s) {
    return keyspace::counterValue(s.ToString());
  }
};

// Where a new key goes in the memtable is remembered per key head: the tag
// and file id (and index id, or the high half of the record id). Successive
// records, index entries and counter updates of one file then go in next
// to the previous one instead of being searched for from the top. Keys
// shorter than a head (the 5-byte counters) are their own head.
class keyHead : public rocksdb::SliceTransform {
public:
  static constexpr std::size_t length = 7;
  const char* Name() const override { return "qlm.KeyHead7"; }
  rocksdb::Slice Transform(const rocksdb::Slice& key) const override {
    return rocksdb::Slice(key.data(), std::min(key.size(), length));
  }
  bool InDomain(const rocksdb::Slice&) const override { return true; }
};

// RocksDB guards its lock table with striped mutexes and, with a lock
// time-out of 0, tries such a mutex only once: a client would get a lock
// failure merely because another client was adding a key to the same
// stripe at that moment, although no key of theirs conflicts. These mutexes
// are held only for a few hash-map steps, so waiting for them is never
// waiting for a record: `TryLockFor` always takes the mutex. A key held by
// another transaction still fails at once, because the lock manager does
// not wait on its condition variable with a time-out of 0.
class stripeMutex : public rocksdb::TransactionDBMutex {
public:
  rocksdb::Status Lock() override {
    m_mutex.lock();
    return rocksdb::Status::OK();
  }
  rocksdb::Status TryLockFor(int64_t) override { return Lock(); }
  void UnLock() override { m_mutex.unlock(); }
  std::mutex& native() { return m_mutex; }

private:
  std::mutex m_mutex;
};

class stripeCondition : public rocksdb::TransactionDBCondVar {
public:
  rocksdb::Status Wait(std::shared_ptr<rocksdb::TransactionDBMutex> mutex) override {
    return WaitFor(std::move(mutex), -1);
  }
  // `timeout` in microseconds; negative waits without a limit. Called with
  // the mutex held, and returns with it held.
  rocksdb::Status WaitFor(std::shared_ptr<rocksdb::TransactionDBMutex> mutex,
                          int64_t timeout) override {
    std::unique_lock<std::mutex> held(static_cast<stripeMutex&>(*mutex).native(),
                                      std::adopt_lock);
    bool timedOut = false;
    if (timeout < 0) {
      m_condition.wait(held);
    } else {
      timedOut = m_condition.wait_for(held, std::chrono::microseconds(timeout)) ==
                 std::cv_status::timeout;
    }
    held.release();
    return timedOut ? rocksdb::Status::TimedOut(rocksdb::Status::SubCode::kMutexTimeout)
                    : rocksdb::Status::OK();
  }
  void Notify() override { m_condition.notify_one(); }
  void NotifyAll() override { m_condition.notify_all(); }

private:
  std::condition_variable m_condition;
};

class stripeMutexFactory : public rocksdb::TransactionDBMutexFactory {
public:
  std::shared_ptr<rocksdb::TransactionDBMutex> AllocateMutex() override {
    return std::make_shared<stripeMutex>();
  }
  std::shared_ptr<rocksdb::TransactionDBCondVar> AllocateCondVar() override {
    return std::make_shared<stripeCondition>();
  }
};

// The block cache when none was asked for: an eighth of the memory, within
// bounds that suit a laptop and a server alike.
std::size_t defaultCacheBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  const std::size_t physical =
      pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
  return std::clamp<std::size_t>(physical / 8, std::size_t(64) << 20,
                                 options::defaultCacheLimit);
}

// A shared cache is made once per process and used by every storage that
// asks for it, whatever size they give: the first one's.
std::shared_ptr<rocksdb::Cache> blockCache(std::size_t bytes, bool shared) {
  if (!shared) return rocksdb::NewLRUCache(bytes);
  static const std::shared_ptr<rocksdb::Cache> process = rocksdb::NewLRUCache(bytes);
  return process;
}

// Why an open failed, in one line. A disk without room for the recovery of
// the logs (their records written into a table file, at most their size,
// and a new manifest) says how much room there is and how much it takes.
std::string openFailure(const std::string& directory, const rocksdb::Status& status) {
  const std::string head = "cannot open data directory " + directory + ": ";
  if (!status.IsNoSpace()) return head + status.ToString();
  return head + "no room on its disk to recover its logs: " +
         storageHealth::megabytes(storageHealth::roomFree(directory)) + " free, up to " +
         storageHealth::megabytes(storageHealth::logBytes(directory) + (std::uint64_t(1) << 20)) +
         " needed";
}

}  // namespace

storage::storage(const std::string& directory, bool syncEveryCommit, std::size_t cacheBytes,
                 bool shareCache, std::shared_ptr<rocksdb::Env> env, storageReport report,
                 const reopenPacing& pacing)
    : m_directory(directory),
      m_env(withPassingFileErrors(env)),
      m_options(std::make_unique<rocksdb::Options>()),
      m_transactionDb(std::make_unique<rocksdb::TransactionDBOptions>()),
      m_health(std::make_unique<storageHealth>(directory, std::move(report), pacing)),
      m_leftovers(directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw std::runtime_error("cannot create data directory " + directory + ": " +
                             error.message());
  }
  rocksdb::Options& options = *m_options;
  options.create_if_missing = true;
  options.env = m_env.get();
  // The way back from a write error is a reopen (storage_health.h), never
  // RocksDB's own resume.
  options.max_bgerror_resume_count = 0;
  // A close never writes the memory tables out: a healthy close flushes
  // them itself (see close), and a failed one leaves them to the logs,
  // which the next open replays.
  options.avoid_flush_during_shutdown = true;
  options.info_log = openInfoLog(directory);
  options.merge_operator = std::make_shared<counterMerge>();
  options.IncreaseParallelism(4);
  // Memtables small enough that inserting into them stays cheap, and enough
  // of them that writers go on while full ones are flushed. Each full one is
  // flushed on its own, not merged with the next, so that a read searches
  // only the memtable being written and those whose flush is under way.
  options.write_buffer_size = 32 << 20;
  options.max_write_buffer_number = 4;
  // Unique-key checks are mostly misses: a whole-key filter on the memtable
  // answers them without walking it. A small one (160 KB for 32 MB, a few
  // per cent of false hits) stays in the processor's cache; a larger one
  // costs every insert a cache miss.
  options.memtable_prefix_bloom_size_ratio = 0.005;
  options.memtable_whole_key_filtering = true;
  // Records and keys mostly arrive in ascending order per file and index:
  // remembering where the last insert of a prefix went makes the next one
  // cheap.
  options.memtable_insert_with_hint_prefix_extractor = std::make_shared<keyHead>();
  options.allow_concurrent_memtable_write = false;
  // Concurrent writers queue behind the one that writes the log and the
  // memtable for their group. Blocked, each is woken by the kernel, which
  // on a virtual machine with idle processors costs more than the write it
  // waited for; yielding for up to a millisecond instead, and counting a
  // yield as a sign of a busy machine only past 100 us (the default 3 us is
  // shorter than one system call there), eight writers insert half as much
  // again. On a busy machine the yields are slow and writers block as before.
  options.write_thread_max_yield_usec = 1000;
  options.write_thread_slow_yield_usec = 100;
  // Keyed reads are point reads of an index entry and then of its record:
  // blocks stay in memory once read, whole-key filters spare the files that
  // lack a key, and a hash index inside each block finds the key without a
  // binary search. Index and filter blocks stay with their table readers
  // (about 1.3 bytes of filter a key, 5 MB for a file of 2,000,000 records)
  // rather than in the cache: held in the cache, even with the first
  // level's and the top-level index pinned, they made large-table reads
  // slower. Filters stay on the last level too, since unique-key checks miss
  // there. Larger blocks, no compression on the upper levels and dynamic
  // level sizes measured no better than noise.
  rocksdb::BlockBasedTableOptions table;
  table.block_cache = blockCache(cacheBytes ? cacheBytes : defaultCacheBytes(), shareCache);
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  table.whole_key_filtering = true;
  table.data_block_index_type = rocksdb::BlockBasedTableOptions::kDataBlockBinaryAndHash;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));

  rocksdb::TransactionDBOptions& transactionDb = *m_transactionDb;
  transactionDb.transaction_lock_timeout = 0;
  transactionDb.default_lock_timeout = 0;
  transactionDb.max_num_locks = -1;
  transactionDb.custom_mutex_factory = std::make_shared<stripeMutexFactory>();

  const std::string failure = open(storageHealth::firstGeneration);
  if (!failure.empty()) throw std::runtime_error(failure);
  m_usable.store(true, std::memory_order_release);
  m_write.sync = syncEveryCommit;
  m_write.disableWAL = false;
  m_transaction.lock_timeout = 0;
  m_transaction.expiration = -1;
}

storage::~storage() {
  stopServing();
  if (m_db) close();
}

std::string storage::open(std::uint64_t generation) {
  m_options->listeners.assign(1, m_health->listenerFor(generation));
  rocksdb::TransactionDB* db = nullptr;
  const rocksdb::Status status =
      rocksdb::TransactionDB::Open(*m_options, *m_transactionDb, m_directory, &db);
  if (!status.ok()) return openFailure(m_directory, status);
  m_db.reset(db);
  return "";
}

void storage::close() {
  m_usable.store(false, std::memory_order_release);
  // A database that met a write error closes as it is: every acknowledged
  // commit is in its logs, replayed at the next open.
  if (!failed()) {
    // Under transactions RocksDB lets a log go only at a flush made while
    // the database is open, never at the one that ends the recovery of an
    // open: without this flush every log a short-lived program wrote would
    // stay on disk and be read again at each later open.
    static_cast<void>(m_db->Flush(rocksdb::FlushOptions()));
  }
  static_cast<void>(m_db->Close());
  m_db.reset();
}

void storage::serve(storageUsers& users) {
  m_users = &users;
  m_health->start([this](std::uint64_t generation) { return reopen(generation); });
}

void storage::stopServing() { m_health->stop(); }

std::string storage::reopen(std::uint64_t generation) {
  m_usable.store(false, std::memory_order_release);
  m_users->letGo();
  if (m_db) close();
  // The folder is this storage's alone (the server and a program with a
  // local database each hold the directory's lock for as long as they
  // run): what appears in it during the open is the open's.
  m_leftovers.beforeOpen();
  const std::string failure = open(generation);
  if (!failure.empty()) {
    m_leftovers.afterFailedOpen();
    return failure;
  }
  m_leftovers.afterOpened();
  // Not usable until the users have read again what they derive from it.
  try {
    m_users->reopened();
  } catch (const std::exception& e) {
    close();
    return e.what();
  }
  m_usable.store(true, std::memory_order_release);
  letReplayedLogsGo();
  return "";
}

void storage::letReplayedLogsGo() {
  // Under transactions RocksDB keeps every log an open replayed until a
  // flush made while the database is open (see close); a storage that meets
  // one write error after another before its memory tables fill would
  // replay all of them at each reopen, and wait for room for all of them.
  // An empty memory table is never flushed: a deletion of a key nobody
  // stores gives the flush something to write. A flush that fails is a
  // write error like any other. It does not wait for the writes it might
  // stall: it holds only what came since the reopen.
  static const std::string nothingStored = keyspace::nextFileKey() + "-flush";
  rocksdb::DB* base = m_db->GetBaseDB();
  rocksdb::FlushOptions flush;
  flush.allow_write_stall = true;
  if (!base->Delete(m_write, nothingStored).ok() || !base->Flush(flush).ok()) return;
  // The flush makes them obsolete, but RocksDB removes only the logs this
  // opening wrote itself once they are; the ones it replayed go at a look
  // over the whole folder, which it makes at an open (or every few hours),
  // and when file deletions are allowed again.
  if (base->DisableFileDeletions().ok()) static_cast<void>(base->EnableFileDeletions(false));
}

void storage::removed(std::uint64_t records) {
  // Only a commit that removes many records at once (a table emptied or cut
  // down in one transaction) has the memtable looked at: the versions it
  // left dead are dropped together by a flush. A run of single removals is
  // not flushed in its middle: the table file that flush would leave holds
  // deletions among live records, which every later walk merges, and walks
  // measured slower than over the memtable it replaced. Nor is a small
  // memtable flushed, which spares walks little.
  constexpr std::uint64_t removalsAtOnce = 1024;
  constexpr std::uint64_t entriesWorthAFlush = std::uint64_t(1) << 16;
  if (records < removalsAtOnce) return;
  // A quarter of deletions: most of what was written to the memtable has
  // gone again (a record is written as two or more entries and removed as
  // two or more).
  std::uint64_t deletions = 0, entries = 0;
  if (!m_db->GetIntProperty(rocksdb::DB::Properties::kNumDeletesActiveMemTable, &deletions) ||
      !m_db->GetIntProperty(rocksdb::DB::Properties::kNumEntriesActiveMemTable, &entries) ||
      entries < entriesWorthAFlush || deletions * 4 < entries)
    return;
  rocksdb::FlushOptions background;
  background.wait = false;
  background.allow_write_stall = true;
  static_cast<void>(m_db->Flush(background));
}

rocksdb::Transaction* storage::begin(rocksdb::Transaction* old) {
  return m_db->BeginTransaction(m_write, m_transaction, old);
}

bool storage::erasePrefix(const std::string& prefix) {
  rocksdb::DB* base = m_db->GetBaseDB();
  const std::string end = keyspace::prefixEnd(prefix);
  rocksdb::ReadOptions ro;
  rocksdb::Slice upper(end);
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(base->NewIterator(ro));
  rocksdb::WriteBatch batch;
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    batch.Delete(it->key());
    if (batch.Count() >= 10000) {
      if (!base->Write(m_write, &batch).ok()) return false;
      batch.Clear();
    }
  }
  return it->status().ok() && base->Write(m_write, &batch).ok();
}

namespace keyspace {

void appendBig16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void appendBig32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

std::uint32_t readBig32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) |
         (std::uint32_t(u[2]) << 8) | u[3];
}

std::uint32_t readLittle32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[3]) << 24) | (std::uint32_t(u[2]) << 16) |
         (std::uint32_t(u[1]) << 8) | u[0];
}

void appendLittle32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 24));
}

std::string cataloguePrefix(const std::string& database) {
  std::string key(1, catalogueTag);
  key += database;
  key.push_back('\0');
  return key;
}

std::string catalogueKey(const std::string& database, const std::string& file) {
  return cataloguePrefix(database) + file;
}

std::string nextFileKey() { return std::string(1, metaTag) + "nextFile"; }

void filePrefix(std::string& out, char tag, std::uint32_t file) {
  out.clear();
  out.push_back(tag);
  appendBig32(out, file);
}

void recordPrefix(std::string& out, std::uint32_t file) { filePrefix(out, recordTag, file); }

void recordKey(std::string& out, std::uint32_t file, std::uint32_t record) {
  recordPrefix(out, file);
  appendBig32(out, record);
}

void blobKey(std::string& out, std::uint32_t file, std::uint32_t record) {
  filePrefix(out, blobTag, file);
  appendBig32(out, record);
}

void indexPrefix(std::string& out, std::uint32_t file, std::uint16_t index) {
  filePrefix(out, indexTag, file);
  appendBig16(out, index);
}

std::string countKey(std::uint32_t file) {
  std::string key;
  filePrefix(key, countTag, file);
  return key;
}

std::string highWaterKey(std::uint32_t file) {
  std::string key;
  filePrefix(key, highWaterTag, file);
  return key;
}

std::string counterOperand(std::int64_t value) {
  std::string out(8, '\0');
  auto u = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(u >> (8 * i));
  return out;
}

std::int64_t counterValue(const std::string& stored) {
  if (stored.size() != 8) return 0;
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(stored[i]);
  return static_cast<std::int64_t>(u);
}

std::string prefixEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    auto& c = reinterpret_cast<unsigned char&>(end.back());
    if (c != 0xFF) {
      ++c;
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\xFF');  // unreachable for our tags
}

}  // namespace keyspace

}  // namespace qlm::db::engine::core
