#ifndef QLM_DB_ENGINE_CORE_SESSION_STATE_H
#define QLM_DB_ENGINE_CORE_SESSION_STATE_H

// Inside of engine and session (engine.h): the shared storage and
// catalogue, and one client's cursors, transaction and snapshot with the
// operations that work on them. Only the core's own sources include this.
//
// A session state belongs to one thread at a time; everything it reaches in
// the engine state is thread-safe (see storage.h and catalogue.h).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qlm/db/engine/core/catalogue.h"
#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/core/file_layout.h"
#include "qlm/db/engine/core/lock_table.h"
#include "qlm/db/engine/core/status_codes.h"
#include "qlm/db/engine/core/storage.h"

namespace qlm::db::engine::core {

struct engine::state : storageUsers {
  explicit state(const options& settings)
      : store(settings.dataDirectory, settings.syncEveryCommit, settings.cacheBytes,
              settings.shareCache, settings.storageEnv, settings.storageNews,
              settings.storageReopen),
        files(store),
        closedForReopen(settings.closedForReopen) {
    store.serve(*this);
  }
  ~state() override { store.stopServing(); }

  // Around a reopen of the storage (storage.h): every session lets go of
  // what it holds of the database, once its call under way has ended.
  void letGo() override;
  void reopened() override { files.reread(); }

  storage store;
  catalogue files;
  lockTable locks;
  // Unique key values being written: a value one client is about to store
  // (in its transaction, or in the operation under way) is refused to any
  // other at once (84). RocksDB's own key locks would do the same at
  // several times the cost per value.
  lockTable values;
  // Every session of the engine. Held while one comes or goes and while
  // the sessions let go of the storage.
  std::mutex sessionsMutex;
  std::set<session::state*> sessions;
  const std::function<void()> closedForReopen;  // options::closedForReopen
};

// The iterator a session keeps between calls (see prefixScan).
struct iteratorCache {
  std::string prefix, end;
  rocksdb::Slice lower, upper;
  std::unique_ptr<rocksdb::Iterator> it;
  rocksdb::SequenceNumber sequence = 0;
  const rocksdb::Snapshot* snapshot = nullptr;
  bool inUse = false;
  std::uint64_t lastUse = 0;
  // The key its last user left it one step after (see prefixScan), or "".
  std::string leftAfter;
};

// One open file of a session. The position survives the deletion of its
// record and changes of its key: next and previous continue from the key
// value and record id kept here.
struct cursor {
  std::shared_ptr<fileEntry> file;
  bool readOnly = false;
  bool exclusive = false;
  bool hasRecord = false;      // a current record that update and delete may use
  bool placed = false;         // `record` is a place in physical order
  std::uint32_t record = 0;
  std::uint32_t version = 0;   // of the record when it was read
  bool entryValid = false;     // `entry` is a place in key `keyNumber`
  int keyNumber = -1;
  std::string entry;           // normalised key, plus the record id for duplicates
  std::uint64_t singleLock = 0;  // the current record's single-record lock
  // Blob values sent (operation 92) for the next write: finished rows, and
  // the row being sent.
  std::vector<std::string> sentRows;
  std::string openRow;
  // `sentRows` are what a refused write would have used: they stay for its
  // retry, and the next 92 replaces them.
  bool sentRowsOfRefusedWrite = false;
  // The blob rows of the last extended read's reply, one per row, which
  // operation 93 hands back while no other read came between.
  std::vector<std::string> replyBlobs;
  bool replyBlobsValid = false;
  // Inside a snapshot, outside a transaction: the cursor's own iterators
  // over the index it reads by and over its records, kept from call to call
  // while the snapshot stands. A snapshot never sees a later write, so they
  // never go stale; a read of the next value or record steps to it instead
  // of looking it up from the top. Dropped when the snapshot ends.
  iteratorCache snapshotIndex, snapshotRecords;
  void dropSnapshotIterators() {
    snapshotIndex.it.reset();
    snapshotRecords.it.reset();
  }
};

// A unique-key entry of a bulk insert: its place and length among the
// gathered entries, and its record.
struct uniqueSpan {
  std::uint32_t offset, length, record;
};

// The lock a read takes, from its own bias or else the transaction's.
enum class readLock { none, single, multiple };

// How a keyed read moves.
enum class seekKind { first, last, equal, greater, greaterOrEqual, less, lessOrEqual,
                      next, previous };

class prefixScan;

// Records an extended read's walk along an index has named, fetched
// together. Records named in ascending order with small gaps (an index in
// the order the records were added) are read by a second iterator that
// steps along them, as cheap as the index walk itself; any others by one
// MultiGet. Reused from call to call, so that a walk allocates nothing
// once warm; `release` ends what one read set up.
class recordBatch {
public:
  static constexpr std::size_t largest = 256;
  static constexpr std::size_t recordKeySize = 9;

  void clear();
  // One record to fetch, with its entry in the index (without the prefix).
  void add(std::uint32_t file, std::uint32_t record, const rocksdb::Slice& entry);
  // Reads every record added, as the session sees them; false when the
  // storage failed to read one (a record that is not there is no failure).
  bool fetch(session::state& s, std::uint32_t file);
  // Drops the stepping iterator (it belongs to one read's view).
  void release();

  std::size_t size() const { return m_count; }
  std::uint32_t record(std::size_t i) const { return m_records[i]; }
  rocksdb::Slice entry(std::size_t i) const;
  // Whether the record was there (a stored image has its version first).
  bool found(std::size_t i) const { return value(i).size() >= 4; }
  rocksdb::Slice value(std::size_t i) const;

private:
  bool ascendsClosely() const;
  bool walkTo(session::state& s, std::uint32_t file);
  bool getAll(session::state& s);

  std::size_t m_count = 0;
  std::vector<std::uint32_t> m_records;
  std::string m_entries;
  std::vector<std::size_t> m_entryEnds;
  std::string m_keys;
  bool m_walked = false;
  // MultiGet's results.
  std::vector<rocksdb::Slice> m_slices;
  std::vector<rocksdb::PinnableSlice> m_values;
  std::vector<rocksdb::Status> m_statuses;
  // The stepping iterator, its bounds, and the values it read (copies: an
  // iterator's value lasts only until it moves).
  std::unique_ptr<prefixScan> m_walker;
  std::string m_prefix;
  std::string m_walkedValues;
  std::vector<std::size_t> m_walkedEnds;  // 0-length: not found
  std::vector<std::size_t> m_walkedBegins;
};

struct session::state {
  explicit state(engine::state& owner);
  ~state();

  reply execute(const request& call);
  // The answer to a call that the storage's state, or a unit of work a
  // reopen ended, leaves nothing to do for; none when the call goes on.
  std::optional<std::int16_t> refusal(int base);
  // While the storage is closed: a commit, an abort or a snapshot's end
  // still ends its unit (open, or lost to a reopen), nothing of it stored.
  void endUnitWhileClosed(int base);
  // Lets go of everything the session holds of the database between calls
  // (engine::state::letGo): a transaction or snapshot open now is lost.
  void letGoOfStorage();

  // --- the session's reads and writes ---------------------------------------
  rocksdb::ReadOptions readOptions() const;
  rocksdb::Status get(const rocksdb::ReadOptions& ro, const std::string& key,
                      std::string* value);
  rocksdb::Iterator* iterate(const rocksdb::ReadOptions& ro);
  // Bulk inserts in the client's transaction keep their records out of the
  // transaction's indexed batch (indexing them costs more than writing
  // them): `transactionBulk` holds them until something reads or writes
  // through the transaction (settleBulk: indexed then) or it commits
  // (bulkIntoCommit: appended unindexed). Every read and write through the
  // transaction settles first.
  void settleBulk();
  void bulkIntoCommit();
  // Makes the batch of a bulk insert that succeeded in the transaction
  // (`bulkBatch`) one of its pending batches, and gives `bulkBatch` a spare.
  void pendBulk();
  // Empties the pending batches, written or not, keeping a few as spares.
  void dropBulk();
  // Moves the pending batches' records into `into`, then drops them.
  void replayBulk(rocksdb::WriteBatchBase& into);
  void endEverything();
  // The iterators kept between calls (the session's and its cursors').
  void dropIterators();
  // Rolls the client's transaction back and forgets it (its locks and
  // pending bulk records stay for the caller); false when none was open.
  bool abandonTransaction();
  // Ends the client's transaction with nothing of it stored: rolled back,
  // its pending records and locks gone, and cursors on records it wrote
  // back to what is stored; false when none was open.
  bool dropTransaction();
  // Ends the client's snapshot; false when none was open.
  bool releaseSnapshot();
  // session::idle: what only speeds up the next call goes.
  void releaseIdle();
  void closeCursor(std::map<std::uint32_t, cursor>::iterator at);

  // --- operations (ops_files.cpp) -------------------------------------------
  void open(const request& call, reply& out);
  void close(const request& call, reply& out);
  void create(const request& call, reply& out);
  void stat(const request& call, reply& out);
  void setOwner(const request& call, reply& out);
  void clearOwner(const request& call, reply& out);
  void createIndex(const request& call, reply& out);
  void dropIndex(const request& call, reply& out);
  void fillSchema(const request& call, reply& out);
  void connect(const request& call, reply& out);
  void version(const request& call, reply& out);
  void directory(const request& call, reply& out, bool set);

  // --- operations (ops_records.cpp) -----------------------------------------
  void insert(const request& call, reply& out);
  void bulkInsert(const request& call, reply& out);
  // Bulk insert outside a transaction, records [first, first + images):
  // one plain batch, all or nothing. `lastImage` gets the last record.
  std::int16_t writeBatchAtOnce(const std::shared_ptr<fileEntry>& file, const std::string& buffer,
                                const std::vector<std::pair<std::size_t, std::size_t>>& images,
                                const std::vector<std::string>& blobRows, std::uint32_t first,
                                std::string& lastImage);
  // The same in the client's transaction: its unique values checked in one
  // pass and locked until the transaction ends.
  std::int16_t writeBatchInTransaction(
      const std::shared_ptr<fileEntry>& file, const std::string& buffer,
      const std::vector<std::pair<std::size_t, std::size_t>>& images,
      const std::vector<std::string>& blobRows, std::uint32_t first, std::string& lastImage);
  void update(const request& call, reply& out, bool byKey);
  void remove(const request& call, reply& out, bool byKey);
  void transactionOperation(const request& call, reply& out, int base);
  void snapshot(reply& out, bool begin);
  void sendBlob(const request& call, reply& out);
  void blobsOfCurrent(const request& call, reply& out);

  // --- operations (ops_reads.cpp) -------------------------------------------
  void keyedRead(const request& call, reply& out, seekKind kind);
  void step(const request& call, reply& out, int base);
  void getPosition(const request& call, reply& out);
  void getDirect(const request& call, reply& out);
  void extendedRead(const request& call, reply& out, int base);
  void byPercentage(const request& call, reply& out);
  void findPercentage(const request& call, reply& out);

  // --- shared helpers -------------------------------------------------------
  cursor* cursorOf(const request& call, reply& out);
  // The same for operations that write: a read-only open gives 46.
  cursor* writableCursorOf(const request& call, reply& out);
  // Reads a stored record: 0, or 43 when there is none. With `stepper`, a
  // read in a snapshot goes through that cursor's record iterator.
  std::int16_t readRecord(const fileEntry& file, std::uint32_t record, std::string& value,
                          cursor* stepper = nullptr);
  // Makes the record current and returns it (and its key image, when the
  // caller's key buffer holds it). With `moved`, a record whose key value is
  // no longer `entry` is not taken: `*moved` is set and nothing changes.
  void land(cursor& c, const keyDescription* key, const std::string* entry,
            std::uint32_t record, const request& call, reply& out, bool* moved = nullptr);
  // The place of the cursor's record in a key; false when the record is
  // gone or not in that key.
  bool placeInKey(cursor& c, const keyDescription& key);
  // The record's index entry in a key (without prefix); false when null.
  bool entryOf(const fileEntry& file, const keyDescription& key, const std::uint8_t* unpacked,
               std::uint32_t record, std::string& entry, const blobRow* blobs = nullptr);
  // The stored blob values of a record, when the key reads any (else null).
  const blobRow* blobsFor(const fileEntry& file, const keyDescription& key,
                          std::uint32_t record);
  // Reads a record's stored blob row ("" when it has none).
  std::int16_t readBlobs(const fileEntry& file, std::uint32_t record, std::string& row);
  // The normalised form of a key image sent by a client: 0, or 21 when it
  // is too short.
  std::int16_t clientKey(const keyDescription& key, const request& call, std::string& out);
  // Finds the single record with a key value (update and delete by key).
  // With `stepper`, a unique value in a snapshot is found through that
  // cursor's index iterator.
  std::int16_t findByKey(const fileEntry& file, const keyDescription& key,
                         const std::string& normalised, std::uint32_t& record,
                         cursor* stepper = nullptr);
  // Reads `key` (which begins with `prefix`) as the snapshot sees it through
  // `cache`, stepping to it when it lies just after the iterator's place:
  // OK, NotFound, or the storage's failure.
  rocksdb::Status getInSnapshot(iteratorCache& cache, const std::string& prefix,
                                const std::string& key, std::string& value);
  // Whether reads may go through a cursor's snapshot iterators.
  bool stepsInSnapshot() const { return snapshotHandle && !transaction; }
  // The record an update or delete is aimed at (by key, or the cursor's),
  // locked in `held`, read through `scope` and unpacked: 0, or the
  // operation's status (80 when the cursor's image of it is stale).
  struct writeTarget {
    std::uint32_t record = 0;
    std::uint64_t lock = 0;   // its key in the lock table
    std::string key;          // its key in the store
    std::string old;          // the stored version, then the stored image
    const std::uint8_t* oldUnpacked = nullptr;  // in scratchOldUnpacked
  };
  std::int16_t targetRecord(const cursor& c, const request& call, bool byKey,
                            class writeScope& scope, class writeLock& held, writeTarget& target);
  void recordCounted(const std::shared_ptr<fileEntry>& file, std::int64_t delta);
  // Inside the client's transaction, counts and record ids never to be
  // handed out again are gathered per file and written once, at its commit:
  // a counter written at every insert made each of them two more entries
  // for the memtable to take.
  void highWaterPending(const std::shared_ptr<fileEntry>& file, std::uint32_t highest);
  void writePendingCounters();  // into the transaction, before its commit
  void forgetPendingCounters();

  // --- record locks (this session's holds on the engine's lock table) --------
  readLock lockModeOf(const request& call) const;
  // False when another session holds it. A hold `forWrite` is the short one
  // of a write under way (writeLock): while the session holds the record
  // for nothing else, plain reads of other sessions do not honour it.
  bool hold(std::uint64_t key, bool forWrite = false);
  void release(std::uint64_t key, bool forWrite = false);
  // A record the client's transaction updated or deleted stays locked to
  // its end; false when another session holds it.
  bool holdForTransaction(std::uint64_t key);
  void endTransactionLocks();
  // Marks the file as written by the client's transaction (when one is
  // open) before anything is written to it.
  void joinWriters(const std::shared_ptr<fileEntry>& file);
  // Takes the lock a read asks for before the record is read, so that no
  // write can land between the read and the lock: 0 or 84. A single-record
  // lock is taken here and handed to the cursor by the read that succeeds.
  std::int16_t lockForRead(cursor& c, std::uint32_t cursorId, std::uint64_t key, readLock mode);
  // Gives back the multiple-record locks a cursor took outside a
  // transaction (all of them, or the one on `key`).
  void releaseMultiple(std::uint32_t cursorId);
  void releaseMultiple(std::uint32_t cursorId, std::uint64_t key);
  // After an abort: cursors on records the transaction held go back to the
  // versions stored now, so that their next update is not refused (80).
  void forgetTransactionVersions();
  void unlock(const request& call, reply& out);
  // After a write outside a transaction: the record's single lock is done.
  void writtenOutside(cursor& c, std::uint64_t key);

  engine::state& shared;
  // Held by each call of the session, and by a reopen of the storage while
  // the session lets go of it (letGoOfStorage).
  std::mutex callMutex;
  // A transaction or snapshot that a reopen of the storage ended: nothing
  // the transaction wrote was acknowledged, and nothing is written for it
  // any more. Once the storage is back, calls within it answer 2 until the
  // client ends it (an abort answers 0, an end 2, as a commit that failed);
  // while it is closed every call answers 2, and an end ends it all the
  // same.
  bool transactionLost = false;
  bool snapshotLost = false;
  std::map<std::uint32_t, cursor> cursors;
  std::uint32_t nextCursor = 1;
  rocksdb::Transaction* transaction = nullptr;  // the client's, when open
  rocksdb::Transaction* spare = nullptr;        // reused for single operations
  const rocksdb::Snapshot* snapshotHandle = nullptr;
  std::uint16_t transactionBias = 0;
  struct holdReasons {
    unsigned all = 0;
    unsigned writes = 0;  // of them, writes under way
  };
  std::unordered_map<std::uint64_t, holdReasons> holds;
  std::unordered_set<std::uint64_t> transactionHolds;  // released at its end
  // Records the client's transaction inserted, as runs of ids per file.
  // Nobody else can reach a record before the insert is committed, so these
  // take no record lock (one per record of a bulk insert cost as much as
  // storing it); an abort still needs to know them
  // (forgetTransactionVersions).
  struct insertedRun {
    std::uint32_t file, first, count;
  };
  std::vector<insertedRun> transactionInserts;
  void insertedInTransaction(std::uint32_t file, std::uint32_t first, std::uint32_t count);
  bool insertedByTransaction(std::uint32_t file, std::uint32_t record) const;
  std::vector<std::uint64_t> transactionValues;        // value locks, likewise
  std::set<std::shared_ptr<fileEntry>> transactionFiles;  // written in it
  // Multiple-record locks outside transactions, by the cursor that took
  // them: (cursor id, lock).
  std::set<std::pair<std::uint32_t, std::uint64_t>> multipleHolds;
  std::map<std::shared_ptr<fileEntry>, std::int64_t> pendingCounts;
  std::map<std::shared_ptr<fileEntry>, std::uint32_t> pendingHighWater;
  std::string currentDirectory;

  // Two: an extended read walks an index and the records it names at once.
  std::array<iteratorCache, 2> scanCaches;
  std::uint64_t scanUses = 0;
  recordBatch extendedBatch;
  // One batch per bulk insert, moved in whole: copying its records into
  // one batch cost a quarter of the insert. Cleared batches keep their
  // memory as spares for the next.
  std::vector<rocksdb::WriteBatch> transactionBulk;
  std::vector<rocksdb::WriteBatch> spareBulk;

  // Scratch space reused by every call, so that hot paths do not allocate.
  std::string scratchUnpacked, scratchImage, scratchNormal, scratchKey, scratchValue,
      scratchOld, scratchOldUnpacked, scratchBlobs;
  blobRow scratchBlobRow;
  // A bulk insert outside a transaction: its batch, and the unique-key
  // entries it writes (back to back, with their place and length).
  rocksdb::WriteBatch bulkBatch;
  // The batch of a write scope outside a transaction (scopeKind::plainBatch).
  rocksdb::WriteBatch plainBatch;
  std::string bulkUniqueKeys;
  std::vector<uniqueSpan> bulkUniqueSpans;
  std::vector<std::uint64_t> bulkValueLocks;
};

// The record lock of one write: taken before the record is read, given back
// when the write is done (a transaction keeps a hold of its own on the
// records it wrote). Declared before the write's scope, so that a failed
// write is rolled back before the lock goes.
class writeLock {
public:
  explicit writeLock(session::state& s) : m_session(s) {}
  ~writeLock() { drop(); }
  writeLock(const writeLock&) = delete;
  writeLock& operator=(const writeLock&) = delete;

  // False when another session holds the record.
  bool take(std::uint64_t key) {
    drop();
    if (!m_session.hold(key, true)) return false;
    m_key = key;
    return true;
  }
  void drop() {
    if (m_key) m_session.release(m_key, true);
    m_key = 0;
  }

private:
  session::state& m_session;
  std::uint64_t m_key = 0;
};

// How a write scope carries out its writes outside the client's transaction.
enum class scopeKind {
  // In a RocksDB transaction of the operation's own, for writes that read
  // back what they wrote.
  ownTransaction,
  // In one plain batch written at once: for writes whose reads come before
  // their writes, whose records are locked in the engine's lock table and
  // whose unique values in its value table. No transaction object, one WAL
  // record, no RocksDB key locks.
  plainBatch,
  // Only for a bulk insert in the client's transaction, which adds to the
  // pending records instead of reading through the transaction.
  keepBulkPending,
};

// Carries out the writes of one operation atomically: inside the client's
// transaction (rolled back to where the operation began on failure), or
// outside one as `kind` says.
class writeScope {
public:
  explicit writeScope(session::state& s, scopeKind kind = scopeKind::ownTransaction);
  ~writeScope();
  writeScope(const writeScope&) = delete;
  writeScope& operator=(const writeScope&) = delete;

  // The transaction the writes go to; null for a plain batch.
  rocksdb::Transaction* transaction() { return m_txn; }
  // Only where `transaction()` is not null.
  rocksdb::Transaction& txn() { return *m_txn; }
  // Reads the last committed value of `key`, with the scope's own writes
  // when they are in a transaction.
  rocksdb::Status get(const rocksdb::Slice& key, std::string* value);
  // Locks a unique key value (its index entry) until the write is committed:
  // 0, or 84 when another client is writing it.
  // `fresh`, when given, tells whether the session did not hold it before.
  std::int16_t holdValue(const rocksdb::Slice& entryKey, bool* fresh = nullptr);
  // Writes a key that carries a new record id: nobody else can reach it
  // before the commit, so it takes no lock, and in a transaction of the
  // operation's own nothing reads it back, so it skips the batch's index.
  rocksdb::Status putNew(const rocksdb::Slice& key, const rocksdb::Slice& value);
  // Writes a key that no other writer can reach at the same time (it
  // carries a record id this one holds, or a unique value it has locked in
  // the engine's value table) without a RocksDB key lock; the transaction's
  // own reads find it.
  rocksdb::Status putIndexed(const rocksdb::Slice& key, const rocksdb::Slice& value);
  // Deletes such a key, likewise.
  rocksdb::Status deleteIndexed(const rocksdb::Slice& key);
  // Adds `delta` to the file's record count and, when `highest` is not 0,
  // keeps it as a record id never to be handed out again.
  void count(const std::shared_ptr<fileEntry>& file, std::int64_t delta, std::uint32_t highest);
  std::int16_t commit();

private:
  rocksdb::WriteBatch& batch();

  session::state& m_session;
  rocksdb::Transaction* m_txn = nullptr;
  rocksdb::WriteBatch* m_plain = nullptr;
  bool m_own = false;
  bool m_done = false;
  std::map<std::shared_ptr<fileEntry>, std::int64_t> m_counts;
  std::map<std::shared_ptr<fileEntry>, std::uint32_t> m_highest;  // in the client's transaction
  std::vector<std::uint64_t> m_values;  // value locks taken by this operation
  void releaseValues();
};

// An iterator over the keys that begin with one prefix, as the session
// sees them. Outside a transaction the session keeps it between calls while
// nothing has been written since (or while its snapshot stands), so that a
// walk through a file does not build an iterator for every record.
class prefixScan {
  session::state& m_session;
  iteratorCache m_own;  // when the session's cannot be used
  iteratorCache* m_cached = nullptr;
  std::string m_leftAfter;

public:
  prefixScan(session::state& s, const std::string& prefix);
  ~prefixScan();
  prefixScan(const prefixScan&) = delete;
  prefixScan& operator=(const prefixScan&) = delete;

  bool valid() const { return it->Valid() && it->key().starts_with(prefix); }
  // Whether the iterator stands on the first key after `key`, as a walk
  // forward left it in the last call that used it: the next call going on
  // from `key` steps on from there instead of seeking (a seek searches
  // every memtable and table file again). Only a kept iterator knows, and
  // only its last user may tell.
  bool standsAfter(const std::string& key) const {
    return !m_leftAfter.empty() && m_leftAfter == key;
  }
  // Tells the next user that the iterator stands on the first key after
  // `key`.
  void leaveAfter(const std::string& key) {
    if (m_cached) m_cached->leftAfter = key;
  }
  // The first and the last key of the prefix. A transaction's iterator
  // cannot be asked for its first or last key directly: its own writes in
  // front of or beyond the prefix make it report none.
  void seekToFirst() { it->Seek(prefix); }
  void seekToLast();

  const std::string& prefix;
  rocksdb::Iterator* it;
};

// Adds the record counts of a write to its files: the additions, times
// `sign` (1, or -1 to take them back) before the commit, the removals
// (told to the storage as well) after it.
void countAdditions(const std::map<std::shared_ptr<fileEntry>, std::int64_t>& counts, int sign);
void countRemovals(const std::map<std::shared_ptr<fileEntry>, std::int64_t>& counts,
                   storage& store);

// Moves the puts of `from` (a batch of nothing else) into `into`; `from`
// is empty afterwards. Throws std::runtime_error when they cannot be read.
void replayPuts(rocksdb::WriteBatch& from, rocksdb::WriteBatchBase& into);

// The status for a RocksDB failure: locks are 84, anything else 2.
std::int16_t statusOf(const rocksdb::Status& s);

}  // namespace qlm::db::engine::core

#endif
