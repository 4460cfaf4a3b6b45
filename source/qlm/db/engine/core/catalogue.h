#ifndef QLM_DB_ENGINE_CORE_CATALOGUE_H
#define QLM_DB_ENGINE_CORE_CATALOGUE_H

// The files of every database of a data directory, by name.
//
// A `fileEntry` is one file: its id, layout, owner name, record-id counter,
// exact record count and who has it open. The `catalogue` owns the entries,
// loads them when the engine starts and writes them back on every change.
//
// Thread safety: the catalogue's own calls take its mutex. A file entry's
// layout and owner are guarded by its `schema` lock (shared for record
// operations, exclusive for changes); its counters are atomics; its opens
// are guarded by `openMutex`.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qlm/db/engine/core/file_layout.h"
#include "qlm/db/engine/core/storage.h"

namespace qlm::db::engine::core {

struct ownerName {
  bool set = false;
  std::uint8_t mode = 0;  // 0 and 2: no access without it; 1 and 3: read-only
  std::string salt;
  std::string hash;

  void assign(const std::string& name, std::uint8_t ownerMode);
  bool matches(const std::string& name) const;
  bool allowsReadWithout() const { return set && (mode == 1 || mode == 3); }
};

// The highest value of an auto-increment key handed out or stored, as the
// field holds it (widened to 64 bits); none while the key has no value.
// With the values that writes under way bring (auto_increment.h).
struct autoIncrementCounter {
  std::uint64_t highest = 0;
  bool any = false;
  // To be raised to the highest value stored before its next use.
  bool recheck = false;
  // Held back for writes under way, in the field's order (auto_increment.cpp).
  std::multiset<std::uint64_t> heldBack;
};

struct fileEntry {
  std::uint32_t id = 0;
  std::string database;
  std::string name;

  // Timed so that a change can give up waiting (see ops_files.cpp); the
  // same lock as a plain shared mutex otherwise.
  std::shared_timed_mutex schema;
  fileLayout layout;
  ownerName owner;

  // The next record id; 0 once the largest id has been handed out.
  std::atomic<std::uint32_t> nextRecord{1};
  std::atomic<std::int64_t> records{0};
  // The counter of each auto-increment key (by index id); see
  // auto_increment.h. Guarded by `counterLatch`, which is held only to take
  // or raise a value.
  std::mutex counterLatch;
  std::map<std::uint16_t, autoIncrementCounter> autoIncrementHighest;

  std::mutex openMutex;
  std::map<const void*, unsigned> openers;  // session -> open cursors
  const void* exclusive = nullptr;          // session holding it exclusively
  // Sessions whose open transaction has written to the file: its indexes
  // and the file itself may not change before they end, open or not.
  std::set<const void*> transactionWriters;
  bool dropped = false;
};

// Hands out `count` consecutive record ids from `file` into `first`: 0, or
// 18 when they would pass the largest id (ids never wrap onto live records).
std::int16_t takeRecordIds(fileEntry& file, std::uint32_t count, std::uint32_t& first);

class catalogue {
public:
  explicit catalogue(storage& store);

  // After the storage was reopened: the record counts of every entry
  // become what is stored (the writes that failed before are not there),
  // record ids and auto-increment values go on from the higher of what was
  // handed out and what is stored, and entries stored but not known are
  // added. Throws std::runtime_error when the catalogue cannot be read.
  void reread();

  // Null when the file does not exist.
  std::shared_ptr<fileEntry> find(const std::string& database, const std::string& file);
  // 0, or 59 when the name is taken, or 2 when it cannot be stored.
  std::int16_t create(const std::string& database, const std::string& file,
                      fileLayout layout);
  // 0, 12 missing, 85 open somewhere.
  std::int16_t drop(const std::string& database, const std::string& file);
  std::int16_t rename(const std::string& database, const std::string& from,
                      const std::string& to);
  std::int16_t swap(const std::string& database, const std::string& a, const std::string& b);
  // Writes the entry's layout and owner back. Call with its schema lock held.
  std::int16_t store(const fileEntry& entry);
  // The stored form of an entry (key and value), for a write that must
  // change it together with other keys. Call with its schema lock held.
  void image(const fileEntry& entry, std::string& key, std::string& value);
  // Whether the database holds a file of its own (a server-generated schema
  // file does not count).
  bool databaseExists(const std::string& database);
  // The files of a database with their names as they are now (an entry's
  // own name may change under a rename while the caller looks at it).
  std::vector<std::pair<std::string, std::shared_ptr<fileEntry>>> filesOf(
      const std::string& database);

private:
  // Every entry stored, with its counters; raises `nextFile` to the next
  // file id stored.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<fileEntry>> load(
      std::uint32_t& nextFile);
  std::int16_t write(const fileEntry& entry, rocksdb::WriteBatch& batch);
  // Open by anyone, or written by a transaction still open.
  static bool isOpen(fileEntry& entry);

  storage& m_store;
  std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<fileEntry>> m_files;
  std::uint32_t m_nextFile = 1;
};

// The database and file named by a URI such as
// nubo://host[:port]/database?dbfile=name (the file name may start with one
// '\' or '/'). 0, or 11 for a name that is empty or could leave its database.
std::int16_t fileFromUri(const std::string& uri, std::string& database, std::string& file);
// The database of a connect URI; empty for a URI that names none.
std::int16_t databaseFromUri(const std::string& uri, std::string& database);

}  // namespace qlm::db::engine::core

#endif
