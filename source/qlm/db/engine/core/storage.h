#ifndef QLM_DB_ENGINE_CORE_STORAGE_H
#define QLM_DB_ENGINE_CORE_STORAGE_H

// The engine's RocksDB database and its keyspace.
//
// One pessimistic TransactionDB per data directory. Its keys (integers
// big-endian, so that byte order is numeric order):
//
//   'c' <database> 0x00 <file>        catalogue entry of a file (catalogue.h)
//   'm' "nextFile"                    next file id, 4 bytes
//   'm' "nextFile-flush"              never stored: deleted after a reopen,
//                                     to give its flush something to write
//   'r' <file id:4> <record id:4>     record: version (4 bytes, LE), then the
//                                     record image as the client sent it
//   'k' <file id:4> <index id:2> <normalised key>
//                                     unique key: the value is the record id
//   'k' <file id:4> <index id:2> <normalised key> <record id:4>
//                                     key with duplicates: empty value; the
//                                     record id keeps insertion order
//   'n' <file id:4>                   record count, a merged 8-byte sum
//   'h' <file id:4>                   highest id of a record that may be gone
//                                     (deleted; bulk batches), merged max
//   'b' <file id:4> <record id:4>     the record's blob values (blob_values.h)
//
// Counters are merge operands written without a lock, so that writers of
// one file never wait for each other on them.
//
// A keyed read is two point reads, the index entry and then the record.
// Reading a record by its id instead (one point read) costs about 90 % of
// that in the engine, in a memtable and in a file of 2,000,000 records
// alike: keeping records under a key as well would not pay for a second
// layout.
//
// Lock time-out is 0 everywhere: a write that meets a lock fails at once.
// Thread safety: the object is shared by all sessions; RocksDB is thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <rocksdb/utilities/transaction_db.h>

#include "qlm/db/engine/core/open_leftovers.h"
#include "qlm/db/engine/core/storage_health.h"

namespace qlm::db::engine::core {

// What holds on to the database between calls (sessions: their
// transactions, snapshots and iterators), told around a reopen.
class storageUsers {
public:
  virtual ~storageUsers() = default;
  // Called once `storage::usable()` is false: returns when no call is
  // inside the database any more and nothing of it is held.
  virtual void letGo() = 0;
  // Called with the database open again, before it is usable: what was
  // derived from it (counters) is read again. Throws std::runtime_error
  // when it cannot be.
  virtual void reopened() = 0;
};

class storage {
public:
  // Opens or creates the database in `directory` (created when missing),
  // with a block cache of `cacheBytes` (0: the default of engine.h), or
  // with `shareCache` the one cache of the process that all such storages
  // share, on the files of `env` (null: the machine's); throws
  // std::runtime_error with a one-line reason when it cannot. `report`, when
  // given, hears when the storage refuses writes after a write error, when
  // a reopen fails and when it takes writes again (storage_health.h);
  // `pacing` is how often a reopen that fails is tried again.
  storage(const std::string& directory, bool syncEveryCommit, std::size_t cacheBytes,
          bool shareCache = false, std::shared_ptr<rocksdb::Env> env = nullptr,
          storageReport report = nullptr, const reopenPacing& pacing = {});
  ~storage();
  storage(const storage&) = delete;
  storage& operator=(const storage&) = delete;

  // Starts the way back from write errors: reopening, with `users` told
  // around it. `stopServing` ends it; call it before the users go.
  void serve(storageUsers& users);
  void stopServing();
  // Ends the way back at once, unless a reopen is under way: false then,
  // and the storage must not be destroyed, which would wait for the reopen
  // (storageHealth::stopUnlessReopening).
  bool stopServingUnlessReopening() { return m_health->stopUnlessReopening(); }

  // Only while usable().
  rocksdb::TransactionDB& db() { return *m_db; }
  const rocksdb::WriteOptions& writeOptions() const { return m_write; }
  const rocksdb::TransactionOptions& transactionOptions() const { return m_transaction; }

  // Deletes every key that begins with `prefix`, in batches, without locks:
  // for keys nobody can reach any more (a dropped file or index).
  bool erasePrefix(const std::string& prefix);

  // Told of the records each commit removed. Reads walk past every dead
  // version a memtable holds of a key, so a table emptied and filled again
  // reads several times slower until its memtable is flushed, which keeps
  // only the newest: after a mass removal, a memtable made mostly of
  // deletions is flushed in the background.
  void removed(std::uint64_t records);

  // Starts a transaction, reusing `old` when given.
  rocksdb::Transaction* begin(rocksdb::Transaction* old = nullptr);

  // Whether writes are refused: since a write error, until the storage is
  // open again (storage_health.h). Nothing is handed to the database
  // meanwhile.
  bool failed() const { return m_health->failed(); }
  // Whether calls may use the database: false while it is being reopened,
  // and after a reopen that failed until one succeeds.
  bool usable() const { return m_usable.load(std::memory_order_acquire); }

private:
  // Opens the database as `generation`: "" or why it cannot be opened.
  std::string open(std::uint64_t generation);
  // On the health thread: closes the database and opens it again.
  std::string reopen(std::uint64_t generation);
  void close();
  // After a reopen: flushes, so that the logs it replayed go.
  void letReplayedLogsGo();

  const std::string m_directory;
  std::shared_ptr<rocksdb::Env> m_env;  // outlives the database
  std::unique_ptr<rocksdb::Options> m_options;
  std::unique_ptr<rocksdb::TransactionDBOptions> m_transactionDb;
  std::unique_ptr<storageHealth> m_health;
  std::unique_ptr<rocksdb::TransactionDB> m_db;
  openLeftovers m_leftovers;  // of the reopens that fail
  storageUsers* m_users = nullptr;
  std::atomic<bool> m_usable{false};
  rocksdb::WriteOptions m_write;
  rocksdb::TransactionOptions m_transaction;
};

namespace keyspace {

constexpr char catalogueTag = 'c';
constexpr char metaTag = 'm';
constexpr char recordTag = 'r';
constexpr char indexTag = 'k';
constexpr char countTag = 'n';
constexpr char highWaterTag = 'h';
constexpr char blobTag = 'b';

void appendBig16(std::string& out, std::uint16_t value);
void appendBig32(std::string& out, std::uint32_t value);
std::uint32_t readBig32(const char* p);
std::uint32_t readLittle32(const char* p);
void appendLittle32(std::string& out, std::uint32_t value);

std::string catalogueKey(const std::string& database, const std::string& file);
std::string cataloguePrefix(const std::string& database);  // every file of it
std::string nextFileKey();
void recordKey(std::string& out, std::uint32_t file, std::uint32_t record);
// The blob values of a record, in the received-blob layout.
void blobKey(std::string& out, std::uint32_t file, std::uint32_t record);
void recordPrefix(std::string& out, std::uint32_t file);
void indexPrefix(std::string& out, std::uint32_t file, std::uint16_t index);
void filePrefix(std::string& out, char tag, std::uint32_t file);
std::string countKey(std::uint32_t file);
std::string highWaterKey(std::uint32_t file);
// 8-byte merge operand of a counter.
std::string counterOperand(std::int64_t value);
std::int64_t counterValue(const std::string& stored);
// The first key after every key that begins with `prefix`.
std::string prefixEnd(const std::string& prefix);

}  // namespace keyspace

}  // namespace qlm::db::engine::core

#endif
