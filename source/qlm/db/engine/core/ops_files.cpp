// Operations on whole files: open, close, create, drop, rename, swap, stat,
// owner names, indexes, the schema fill, connect, version and directory.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "qlm/db/engine/core/server_version.h"
#include "qlm/db/engine/core/session_state.h"
#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

// A text in a buffer: up to its terminator or its end.
std::string textOf(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Open modes; local sharing shifts them by -64.
constexpr int modeNormal = 0, modeAccelerated = -1, modeReadOnly = -2, modeVerify = -3,
              modeExclusive = -4;

constexpr int createFromDefinition = 1;
constexpr int dropFile = -128, renameFile = -127, swapFiles = -126;

constexpr int connectPlain = 0, disconnectMode = 1, connectOwn = 3;

// Key numbers of index operations: 128 added means "keep the numbers".
constexpr int keepNumbers = 0x80;

// Indexes change only while nobody else has the file open or has written
// to it in a transaction still open: such a transaction could otherwise
// commit records the new index never saw, or entries of a dropped one.
bool usedByOthers(fileEntry& file, const void* session) {
  std::lock_guard<std::mutex> lock(file.openMutex);
  for (const auto& o : file.openers)
    if (o.first != session) return true;
  for (const void* writer : file.transactionWriters)
    if (writer != session) return true;
  return false;
}

using schemaChange = std::unique_lock<std::shared_timed_mutex>;

// How long a change waits for the schema lock once it has seen nobody else
// use the file. A waiting change does not stop new readers, and readers
// who opened the file just after the look could hold the lock shared
// without a pause for as long as they like; without others, only short
// calls (an open looking at the owner name) hold it.
constexpr auto schemaWaitLimit = std::chrono::seconds(5);

// Takes the file's schema lock exclusively for a change of its keys or its
// owner name: 0, or 85 when others use the file. Looked at first, so that
// the answer never waits for the readers and writers of others to let go
// of the lock; asked again once it is held, so that no write is under way
// and nobody can begin one unseen.
std::int16_t lockSchemaForChange(fileEntry& file, const void* session, schemaChange& schema) {
  if (usedByOthers(file, session)) return status::fileLocked;
  schema = schemaChange(file.schema, std::defer_lock);
  if (!schema.try_lock_for(schemaWaitLimit)) return status::fileLocked;
  if (usedByOthers(file, session)) {
    schema.unlock();
    return status::fileLocked;
  }
  return status::ok;
}

// The same for an index change, which is refused inside a transaction (an
// index is built and named in one write of its own).
std::int16_t lockSchemaForIndexChange(fileEntry& file, const void* session, bool inTransaction,
                                      schemaChange& schema) {
  if (inTransaction) return status::notAllowed;
  return lockSchemaForChange(file, session, schema);
}

}  // namespace

cursor* session::state::cursorOf(const request& call, reply& out) {
  auto it = cursors.find(call.cursorId);
  if (call.cursorId == 0 || it == cursors.end()) {
    out.status = status::fileNotOpen;
    return nullptr;
  }
  return &it->second;
}

cursor* session::state::writableCursorOf(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (c && c->readOnly) {
    out.status = status::accessDenied;
    return nullptr;
  }
  return c;
}

void session::state::open(const request& call, reply& out) {
  out.cursorId = 0;
  std::string database, name;
  if ((out.status = fileFromUri(call.key, database, name))) return;
  int mode = call.keyNumber;
  if (mode <= -64) mode += 64;
  if (mode > modeNormal || mode < modeExclusive) {
    out.status = status::badOpenMode;
    return;
  }
  auto file = shared.files.find(database, name);
  if (!file) {
    out.status = status::fileNotFound;
    return;
  }
  cursor c;
  c.file = file;
  c.readOnly = mode == modeReadOnly;
  c.exclusive = mode == modeExclusive;
  {
    std::shared_lock schema(file->schema);
    if (file->owner.set) {
      const std::string given = textOf(call.data);
      if (given.empty() && file->owner.allowsReadWithout()) {
        c.readOnly = true;
      } else if (!file->owner.matches(given)) {
        out.status = status::badOwner;
        return;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(file->openMutex);
    if (file->dropped) {
      out.status = status::fileNotFound;
      return;
    }
    if (file->exclusive && file->exclusive != this) {
      out.status = status::fileLocked;
      return;
    }
    if (c.exclusive) {
      for (const auto& o : file->openers) {
        if (o.first != this) {
          out.status = status::fileLocked;
          return;
        }
      }
      file->exclusive = this;
    }
    ++file->openers[this];
  }
  std::uint32_t id = nextCursor++;
  while (id == 0 || cursors.count(id)) id = nextCursor++;
  cursors.emplace(id, std::move(c));
  out.cursorId = id;
}

void session::state::close(const request& call, reply& out) {
  auto it = cursors.find(call.cursorId);
  if (call.cursorId == 0 || it == cursors.end()) {
    out.status = status::fileNotOpen;
    return;
  }
  closeCursor(it);
  out.cursorId = 0;
}

void session::state::create(const request& call, reply& out) {
  const int mode = call.keyNumber;
  std::string database, name;
  if (mode == renameFile || mode == swapFiles) {
    std::string otherDatabase, other;
    if ((out.status = fileFromUri(call.data, database, name))) return;
    if ((out.status = fileFromUri(call.key, otherDatabase, other))) return;
    if (database != otherDatabase) {
      out.status = status::badFileName;  // both names stay in one database
      return;
    }
    out.status = mode == renameFile ? shared.files.rename(database, name, other)
                                    : shared.files.swap(database, name, other);
    return;
  }
  if ((out.status = fileFromUri(call.key, database, name))) return;
  if (mode == dropFile) {
    out.status = shared.files.drop(database, name);
    return;
  }
  if (mode != 0 && mode != -1 && mode != createFromDefinition) {
    out.status = status::badOperation;
    return;
  }
  fileLayout layout;
  const auto* data = reinterpret_cast<const std::uint8_t*>(call.data.data());
  out.status = mode == createFromDefinition ? layoutFromDefinition(data, call.data.size(), layout)
                                            : layoutFromSpec(data, call.data.size(), layout);
  if (out.status) return;
  out.status = shared.files.create(database, name, std::move(layout));
}

void session::state::stat(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  std::int64_t count = 0;
  if (snapshotHandle) {
    // The stored count changes in the same write as the records it counts,
    // so read as of the snapshot it counts what the snapshot's reads see.
    std::string stored;
    const rocksdb::Status st =
        shared.store.db().Get(readOptions(), keyspace::countKey(c->file->id), &stored);
    if (!st.ok() && !st.IsNotFound()) {
      out.status = statusOf(st);
      return;
    }
    if (st.ok()) count = keyspace::counterValue(stored);
  } else {
    count = c->file->records.load();
    auto pending = pendingCounts.find(c->file);
    if (pending != pendingCounts.end()) count += pending->second;
  }
  std::shared_lock schema(c->file->schema);
  describeAsSpec(c->file->layout, static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0)),
                 out.data);
  if (out.data.size() > call.dataCapacity) {
    out.data.clear();
    out.status = status::dataBufferTooShort;
    return;
  }
  out.dataReturned = true;
}

void session::state::setOwner(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  const std::string name = textOf(call.key.empty() ? call.data : call.key);
  if (call.keyNumber < 0 || call.keyNumber > 3 || name.empty() || name.size() > 63) {
    out.status = status::badOwner;
    return;
  }
  if (c->readOnly) {
    out.status = status::accessDenied;
    return;
  }
  schemaChange schema;
  if ((out.status = lockSchemaForChange(*c->file, this, schema))) return;
  if (c->file->owner.set) {
    out.status = status::ownerAlreadySet;
    return;
  }
  c->file->owner.assign(name, static_cast<std::uint8_t>(call.keyNumber));
  if ((out.status = shared.files.store(*c->file))) c->file->owner = ownerName();
}

void session::state::clearOwner(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  schemaChange schema;
  if ((out.status = lockSchemaForChange(*c->file, this, schema))) return;
  if (!c->file->owner.set) return;
  const ownerName kept = c->file->owner;
  c->file->owner = ownerName();
  if ((out.status = shared.files.store(*c->file))) c->file->owner = kept;
}

void session::state::createIndex(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  schemaChange schema;
  if ((out.status = lockSchemaForIndexChange(file, this, transaction != nullptr, schema))) return;
  keyDescription key;
  const int number = (call.keyNumber & keepNumbers) ? -2 : -1;
  const auto* data = reinterpret_cast<const std::uint8_t*>(call.data.data());
  out.status = keyFromSpec(data, call.data.size(), -1, file.layout, key);
  if (out.status) return;
  if (number == -2 && call.data.size() >= 16) {
    // An explicit number rides in the first key spec.
    const int wanted = static_cast<std::uint8_t>(call.data[14]);
    if (wanted > 127 || file.layout.key(wanted)) {
      out.status = status::badKeyNumber;
      return;
    }
    key.number = static_cast<std::uint8_t>(wanted);
  }
  // Build the index from the records already there, in one write.
  writeScope scope(*this);
  std::string prefix, upper, entryKey, rid;
  keyspace::recordPrefix(prefix, file.id);
  upper = keyspace::prefixEnd(prefix);
  rocksdb::ReadOptions ro;
  rocksdb::Slice upperSlice(upper);
  ro.iterate_upper_bound = &upperSlice;
  std::unique_ptr<rocksdb::Iterator> it(shared.store.db().NewIterator(ro));
  std::string indexPrefix;
  keyspace::indexPrefix(indexPrefix, file.id, key.indexId);
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const std::uint32_t record = keyspace::readBig32(it->key().data() + 5);
    const rocksdb::Slice value = it->value();
    if (value.size() < 4) continue;
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    if (checkRecord(file.layout, reinterpret_cast<const std::uint8_t*>(value.data()) + 4,
                    value.size() - 4, scratchUnpacked, unpacked, stored))
      continue;
    if (!entryOf(file, key, unpacked, record, scratchNormal, blobsFor(file, key, record))) continue;
    entryKey = indexPrefix + scratchNormal;
    rid.clear();
    keyspace::appendBig32(rid, record);
    if (key.duplicates()) {
      scope.txn().PutUntracked(entryKey, rocksdb::Slice());
    } else {
      std::string existing;
      const rocksdb::Status s = scope.txn().GetForUpdate(rocksdb::ReadOptions(), entryKey, &existing);
      if (s.ok()) {
        out.status = status::duplicateKey;
        return;
      }
      if (!s.IsNotFound()) {
        out.status = statusOf(s);
        return;
      }
      scope.txn().Put(entryKey, rid);
    }
  }
  if (!it->status().ok()) {
    out.status = status::ioError;
    return;
  }
  // The catalogue entry that names the index goes in with its entries, in
  // one write: a crash can leave neither entries under an index id the
  // catalogue does not know (and hands out again) nor a key without them.
  file.layout.keys.push_back(key);
  ++file.layout.nextIndexId;
  std::string catalogueKey, catalogueValue;
  shared.files.image(file, catalogueKey, catalogueValue);
  rocksdb::Status st = scope.putIndexed(catalogueKey, catalogueValue);
  if (!st.ok() || (out.status = scope.commit())) {
    if (!st.ok()) out.status = statusOf(st);
    file.layout.keys.pop_back();
    --file.layout.nextIndexId;
  }
}

void session::state::dropIndex(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  schemaChange schema;
  if ((out.status = lockSchemaForIndexChange(file, this, transaction != nullptr, schema))) return;
  const int number = call.keyNumber & 0x7F;
  auto& keys = file.layout.keys;
  auto it = std::find_if(keys.begin(), keys.end(),
                         [&](const keyDescription& k) { return k.number == number; });
  if (it == keys.end()) {
    out.status = status::badKeyNumber;
    return;
  }
  const fileLayout kept = file.layout;
  const std::uint16_t indexId = it->indexId;
  keys.erase(it);
  if (!(call.keyNumber & keepNumbers)) {
    for (auto& k : keys)
      if (k.number > number) --k.number;
  }
  if ((out.status = shared.files.store(file))) {
    file.layout = kept;
    return;
  }
  std::string prefix;
  keyspace::indexPrefix(prefix, file.id, indexId);
  shared.store.erasePrefix(prefix);
  // Positions in the dropped key mean nothing any more.
  for (auto& other : cursors) {
    if (other.second.file.get() == &file) other.second.entryValid = false;
  }
}

void session::state::fillSchema(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  // One schema record per file created from a definition; table ids stay as
  // the definitions have them unless two files claim the same one.
  std::set<int> used;
  std::vector<std::string> records;
  for (const auto& named : shared.files.filesOf(c->file->database)) {
    const std::shared_ptr<fileEntry>& file = named.second;
    if (file == c->file) continue;
    std::shared_lock schema(file->schema);
    if (file->layout.definition.size() < sizeof(nubo::tabledef)) continue;
    std::string image = file->layout.definition;
    auto* def = reinterpret_cast<nubo::tabledef*>(&image[0]);
    int id = def->id;
    if (id < 1 || id > 512 || used.count(id)) {
      id = 1;
      while (used.count(id)) ++id;
      if (id > 512) break;
    }
    used.insert(id);
    def->id = static_cast<std::int16_t>(id);
    std::memset(def->m_fileName, 0, sizeof def->m_fileName);
    std::memcpy(def->m_fileName, named.first.data(),
                std::min(named.first.size(), sizeof def->m_fileName - 1));
    records.push_back(std::move(image));
  }
  request insertCall;
  insertCall.operation = 2;
  insertCall.keyNumber = -1;
  insertCall.cursorId = call.cursorId;
  for (auto& image : records) {
    insertCall.data = std::move(image);
    insertCall.dataCapacity = static_cast<std::uint32_t>(insertCall.data.size());
    reply one;
    insert(insertCall, one);
    if (one.status) {
      out.status = one.status;
      return;
    }
  }
}

void session::state::connect(const request& call, reply& out) {
  if (call.keyNumber == disconnectMode) return;  // always fine; open files stay usable
  if (call.keyNumber != connectPlain && call.keyNumber != connectOwn) {
    out.status = status::badOperation;
    return;
  }
  std::string database;
  if ((out.status = databaseFromUri(call.key, database))) return;
  if (!database.empty() && !shared.files.databaseExists(database))
    out.status = status::unknownDatabase;
}

void session::state::version(const request& call, reply& out) {
  // The engine client puts its own entry in front of these two.
  nubo::btrVersion entries[2];
  entries[0] = {10, 0, 'M'};  // the database server clients of this protocol expect
  entries[1] = {serverMajorVersion, serverMinorVersion, 'T'};  // this server module
  if (call.dataCapacity < sizeof entries) {
    out.status = status::dataBufferTooShort;
    return;
  }
  out.data.assign(reinterpret_cast<const char*>(entries), sizeof entries);
  out.dataReturned = true;
}

void session::state::directory(const request& call, reply& out, bool set) {
  if (set) {
    const std::string text = textOf(call.key);
    if (text.size() > 127) {
      out.status = status::badFileName;
      return;
    }
    currentDirectory = text;
    return;
  }
  if (call.keyCapacity < currentDirectory.size() + 1) {
    out.status = status::keyBufferTooShort;
    return;
  }
  out.key = currentDirectory;
  out.key.push_back('\0');
  out.keyReturned = true;
}

}  // namespace qlm::db::engine::core
