/*
 * Keeps the map from database and file name to file entry in step with its stored form in RocksDB,
 * and turns URIs into those names. Loading rebuilds each entry from its catalogue key and value,
 * then derives its counters from the records and counter keys stored under its file id. Changes go
 * to storage first and reach the map only once the write succeeded, all under m_mutex. Where an
 * entry's openMutex or counterLatch is needed too, it is taken after m_mutex. Records are keyed by
 * file id, so renames and swaps touch catalogue keys only.
 */
#include "qlm/db/engine/core/catalogue.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/uuid/detail/sha1.hpp>

#include "qlm/db/engine/core/auto_increment.h"
#include "qlm/db/engine/core/status_codes.h"

namespace qlm::db::engine::core {

namespace {

// A file the server generates from the others: it alone does not make a
// database exist.
const char generatedSchemaName[] = "ostrel_schema";

// SHA-1 over the salt followed by the name, each digest word written high byte first so that the
// result does not depend on the machine's byte order. Stored hashes are compared with this output,
// so a change here would stop existing owner names from matching.
std::string digest(const std::string& salt, const std::string& name) {
  boost::uuids::detail::sha1 sha;
  sha.process_bytes(salt.data(), salt.size());
  sha.process_bytes(name.data(), name.size());
  boost::uuids::detail::sha1::digest_type d;
  sha.get_digest(d);
  std::string out;
  for (unsigned word : d) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(word >> (8 * i)));
  }
  return out;
}

void put8(std::string& o, std::uint8_t v) { o.push_back(static_cast<char>(v)); }

// The value starts with a format byte of 1, which deserialiseEntry insists on, and must keep the
// order that function reads. Database and file name are not in it: they are the key. The counters
// are not in it either. Salt and hash have one-byte lengths, so neither may exceed 255 bytes.
void serialiseEntry(const fileEntry& e, std::string& out) {
  out.clear();
  put8(out, 1);
  keyspace::appendBig32(out, e.id);
  serialiseLayout(e.layout, out);
  put8(out, e.owner.set);
  put8(out, e.owner.mode);
  put8(out, static_cast<std::uint8_t>(e.owner.salt.size()));
  out += e.owner.salt;
  put8(out, static_cast<std::uint8_t>(e.owner.hash.size()));
  out += e.owner.hash;
}

// Reads one length byte and that many bytes, moving `p` past them. A length that runs past `end`
// gives false and leaves `out` as it was.
bool readString(const char*& p, const char* end, std::string& out) {
  if (p >= end) return false;
  const std::size_t n = static_cast<unsigned char>(*p++);
  if (static_cast<std::size_t>(end - p) < n) return false;
  out.assign(p, n);
  p += n;
  return true;
}

bool deserialiseEntry(const std::string& in, fileEntry& e) {
  const char* p = in.data();
  const char* end = p + in.size();
  // Five bytes are the format byte and the four-byte file id. On any false return `e` may be
  // partly filled, so the caller has to discard it.
  if (end - p < 5 || *p != 1) return false;
  e.id = keyspace::readBig32(p + 1);
  p += 5;
  if (!deserialiseLayout(p, end, e.layout)) return false;
  if (end - p < 2) return false;
  e.owner.set = p[0] != 0;
  e.owner.mode = static_cast<std::uint8_t>(p[1]);
  p += 2;
  return readString(p, end, e.owner.salt) && readString(p, end, e.owner.hash);
}

// Names stay inside their database: no separators, no parent steps.
bool isSafeName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  // The explicit length of 3 brings the NUL into the set. A NUL must be refused because it
  // separates database from file name in the catalogue key.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  // Refuses two dots anywhere, so a name like a..b is turned down as well.
  if (name.find("..") != std::string::npos) return false;
  return name != ".";
}

// Splits a URI into its path (after the host) and its query.
void splitUri(const std::string& text, std::string& path, std::string& query) {
  std::string rest = text.substr(0, text.find('\0'));
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    rest.erase(0, scheme + 3);
    const std::size_t slash = rest.find('/');
    const std::size_t question = rest.find('?');
    if (slash == std::string::npos || (question != std::string::npos && question < slash)) {
      rest = question == std::string::npos ? std::string() : rest.substr(question);
    } else {
      rest.erase(0, slash + 1);
    }
  } else if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
  }
  const std::size_t question = rest.find('?');
  path = rest.substr(0, question);
  query = question == std::string::npos ? std::string() : rest.substr(question + 1);
}

}  // namespace

void ownerName::assign(const std::string& name, std::uint8_t ownerMode) {
  std::random_device random;
  salt.clear();
  // Four 32-bit values make a 16-byte salt, new on each call, so the same name set twice gives
  // different hashes.
  for (int i = 0; i < 4; ++i) keyspace::appendBig32(salt, random());
  hash = digest(salt, name);
  mode = ownerMode;
  set = true;
}

bool ownerName::matches(const std::string& name) const {
  return set && digest(salt, name) == hash;
}

std::int16_t takeRecordIds(fileEntry& file, std::uint32_t count, std::uint32_t& first) {
  constexpr std::uint64_t largest = 0xFFFFFFFFu;
  std::uint32_t next = file.nextRecord.load();
  // Handing out the largest id leaves the counter at 0: used up.
  do {
    // The sum is done in 64 bits so that it cannot wrap. With the counter at 0xFFFFFFFE, a count
    // of 2 ends exactly on the largest id and leaves 0, while a count of 3 gives diskFull. `first`
    // is set only when ids were really taken, not for a count of 0.
    if (next == 0 || count == 0 || next + std::uint64_t(count) - 1 > largest)
      return count == 0 ? status::ok : status::diskFull;
  } while (!file.nextRecord.compare_exchange_weak(next, static_cast<std::uint32_t>(next + count)));
  first = next;
  return status::ok;
}

namespace {

// A catalogue read that failed (other than a key that is not there): the
// engine must not start from what it could read, or record ids would start
// again below records still stored and new inserts would overwrite them.
void mustHaveRead(const rocksdb::Status& status, const char* what) {
  if (!status.ok() && !status.IsNotFound())
    throw std::runtime_error(std::string("cannot read the catalogue (") + what + "): " +
                             status.ToString());
}

}  // namespace

catalogue::catalogue(storage& store) : m_store(store) { m_files = load(m_nextFile); }

// Builds a map of its own and takes no lock, leaving m_files to the caller. `nextFile` is only
// ever raised or replaced by the stored counter, so a store without that key keeps the caller's
// value.
std::map<std::pair<std::string, std::string>, std::shared_ptr<fileEntry>> catalogue::load(
    std::uint32_t& nextFile) {
  std::map<std::pair<std::string, std::string>, std::shared_ptr<fileEntry>> files;
  auto& db = m_store.db();
  std::string value;
  rocksdb::Status read = db.Get(rocksdb::ReadOptions(), keyspace::nextFileKey(), &value);
  mustHaveRead(read, "next file id");
  if (read.ok() && value.size() == 4) nextFile = keyspace::readBig32(value.data());
  const std::string prefix(1, keyspace::catalogueTag);
  const std::string end = keyspace::prefixEnd(prefix);
  rocksdb::ReadOptions ro;
  // The iterator's options only point at `upper`, which points into `end`, so both must outlive
  // the iterator.
  rocksdb::Slice upper(end);
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(ro));
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const std::string key = it->key().ToString();
    // The search starts after the tag byte. For tag, db, NUL, file the NUL is at 3, so the
    // database is the two bytes from 1 and the name is what follows the NUL.
    const std::size_t zero = key.find('\0', 1);
    if (zero == std::string::npos) continue;
    auto entry = std::make_shared<fileEntry>();
    if (!deserialiseEntry(it->value().ToString(), *entry)) continue;
    entry->database = key.substr(1, zero - 1);
    entry->name = key.substr(zero + 1);
    // Record ids are never reused: start above both the highest record
    // still stored and the highest one deleted.
    std::uint32_t high = 0;
    read = db.Get(rocksdb::ReadOptions(), keyspace::highWaterKey(entry->id), &value);
    mustHaveRead(read, "highest record id");
    if (read.ok()) high = static_cast<std::uint32_t>(keyspace::counterValue(value));
    std::string recordPrefix;
    keyspace::recordPrefix(recordPrefix, entry->id);
    const std::string recordEnd = keyspace::prefixEnd(recordPrefix);
    std::unique_ptr<rocksdb::Iterator> last(db.NewIterator(rocksdb::ReadOptions()));
    // Lands on the last key at or before the end of this file's records. When the file has none,
    // that is some other key or no key, hence the prefix check below.
    last->SeekForPrev(recordEnd);
    mustHaveRead(last->status(), "last record");
    // The record id is the last four of a record key's nine bytes. With 7 the highest record
    // stored and 9 the highest deleted, the next id becomes 10.
    if (last->Valid() && last->key().starts_with(recordPrefix) && last->key().size() == 9)
      high = std::max(high, keyspace::readBig32(last->key().data() + 5));
    entry->nextRecord = high + 1;  // 0 when the largest id is taken
    read = db.Get(rocksdb::ReadOptions(), keyspace::countKey(entry->id), &value);
    mustHaveRead(read, "record count");
    if (read.ok()) entry->records = keyspace::counterValue(value);
    // Keeps new file ids above every entry loaded, even if the stored counter is missing or
    // behind.
    nextFile = std::max(nextFile, entry->id + 1);
    files[{entry->database, entry->name}] = entry;
  }
  // The loop ends on a read error just as it does at the last entry; only the status tells them
  // apart.
  mustHaveRead(it->status(), "file entries");
  return files;
}

void catalogue::reread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Loading works on a copy, so when it throws, the entries and the next file id are unchanged.
  std::uint32_t nextFile = m_nextFile;
  auto stored = load(nextFile);
  m_nextFile = std::max(m_nextFile, nextFile);
  for (auto& [name, entry] : stored) {
    auto known = m_files.find(name);
    // The same name with another id is a different file, so the stored entry takes its place.
    // Holders of the old entry keep it through their shared pointers.
    if (known == m_files.end() || known->second->id != entry->id) {
      m_files[name] = entry;
      continue;
    }
    // The entry stays (cursors hold it); its counters become what is
    // stored. Ids handed out for writes that were lost are not handed out
    // again: the counter only goes up, unless the largest was taken.
    fileEntry& file = *known->second;
    const std::uint32_t next = file.nextRecord.load();
    const std::uint32_t storedNext = entry->nextRecord.load();
    // A counter of 0 means used up and so ranks above every other value. With 12 known, a stored
    // 10 changes nothing, a stored 15 or 0 is taken over, and a known 0 stays.
    if (next != 0 && (storedNext == 0 || storedNext > next)) file.nextRecord = storedNext;
    file.records = entry->records.load();
    // Auto-increment counters keep what they handed out, raised to what
    // is stored at their next use.
    std::lock_guard<std::mutex> counters(file.counterLatch);
    recheckAutoIncrements(file);
  }
}

// The shared pointer keeps the entry alive after a drop takes it out of the map; its `dropped`
// flag then tells that the file is gone.
std::shared_ptr<fileEntry> catalogue::find(const std::string& database,
                                           const std::string& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find({database, file});
  return it == m_files.end() ? nullptr : it->second;
}

// Adds the entry to whatever the caller already put in `batch` and writes it all as one, so that
// either everything is stored or nothing. The key comes from the entry's current name. Callers
// hold m_mutex.
std::int16_t catalogue::write(const fileEntry& entry, rocksdb::WriteBatch& batch) {
  std::string value;
  serialiseEntry(entry, value);
  batch.Put(keyspace::catalogueKey(entry.database, entry.name), value);
  const rocksdb::Status s = m_store.db().Write(m_store.writeOptions(), &batch);
  return s.ok() ? status::ok : status::ioError;
}

std::int16_t catalogue::create(const std::string& database, const std::string& file,
                               fileLayout layout) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_files.count({database, file})) return status::fileExists;
  auto entry = std::make_shared<fileEntry>();
  entry->id = m_nextFile;
  entry->database = database;
  entry->name = file;
  entry->layout = std::move(layout);
  rocksdb::WriteBatch batch;
  std::string next;
  keyspace::appendBig32(next, m_nextFile + 1);
  // The raised file id goes into the same batch as the entry, so a file cannot be stored while its
  // id is still free to be handed out again after a restart.
  batch.Put(keyspace::nextFileKey(), next);
  const std::int16_t result = write(*entry, batch);
  if (result) return result;
  ++m_nextFile;
  m_files[{database, file}] = entry;
  return status::ok;
}

// Takes openMutex itself, so it must not be called with that mutex held. This is why drop, which
// holds it, repeats the test.
bool catalogue::isOpen(fileEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.openMutex);
  return !entry.openers.empty() || !entry.transactionWriters.empty();
}

std::int16_t catalogue::drop(const std::string& database, const std::string& file) {
  std::shared_ptr<fileEntry> entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find({database, file});
    if (it == m_files.end()) return status::fileNotFound;
    entry = it->second;
    {
      std::lock_guard<std::mutex> open(entry->openMutex);
      if (!entry->openers.empty() || !entry->transactionWriters.empty())
        return status::fileLocked;
      // Set under the same hold of openMutex as the test above, so whoever found the entry earlier
      // and takes that mutex next can see the flag. A failed delete clears it again.
      entry->dropped = true;
    }
    const rocksdb::Status s =
        m_store.db().Delete(m_store.writeOptions(), keyspace::catalogueKey(database, file));
    if (!s.ok()) {
      std::lock_guard<std::mutex> open(entry->openMutex);
      entry->dropped = false;
      return status::ioError;
    }
    m_files.erase(it);
  }
  // The file id is never handed out again, so its records can go after the
  // name: nobody can reach them any more.
  for (char tag : {keyspace::recordTag, keyspace::indexTag, keyspace::countTag,
                   keyspace::highWaterTag, keyspace::blobTag}) {
    // Runs after m_mutex is released, so clearing a large file does not hold up other catalogue
    // calls. The local `entry` still supplies the id.
    std::string prefix;
    keyspace::filePrefix(prefix, tag, entry->id);
    m_store.erasePrefix(prefix);
  }
  return status::ok;
}

std::int16_t catalogue::rename(const std::string& database, const std::string& from,
                               const std::string& to) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find({database, from});
  if (it == m_files.end()) return status::fileNotFound;
  // This also refuses a rename of a file to its own name.
  if (m_files.count({database, to})) return status::fileExists;
  auto entry = it->second;
  if (isOpen(*entry)) return status::fileLocked;
  rocksdb::WriteBatch batch;
  batch.Delete(keyspace::catalogueKey(database, from));
  // The name changes before the write because write builds the key from it, and is put back if the
  // write fails. The old key's deletion is in the same batch, so the file is never stored under
  // both names or neither.
  entry->name = to;
  const std::int16_t result = write(*entry, batch);
  if (result) {
    entry->name = from;
    return result;
  }
  m_files.erase(it);
  m_files[{database, to}] = entry;
  return status::ok;
}

std::int16_t catalogue::swap(const std::string& database, const std::string& a,
                             const std::string& b) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto ia = m_files.find({database, a});
  auto ib = m_files.find({database, b});
  if (ia == m_files.end() || ib == m_files.end()) return status::fileNotFound;
  // Tested after the lookup, so swapping a missing file with itself still gives fileNotFound.
  if (a == b) return status::ok;
  auto ea = ia->second, eb = ib->second;
  if (isOpen(*ea) || isOpen(*eb)) return status::fileLocked;
  // Both names change first, since write takes the key for `ea` from its new name. If a is file id
  // 4 and b is id 7, key a receives the image of id 7 and key b that of id 4, in one batch.
  ea->name = b;
  eb->name = a;
  rocksdb::WriteBatch batch;
  std::string value;
  serialiseEntry(*eb, value);
  batch.Put(keyspace::catalogueKey(database, a), value);
  const std::int16_t result = write(*ea, batch);
  if (result) {
    ea->name = a;
    eb->name = b;
    return result;
  }
  ia->second = eb;
  ib->second = ea;
  return status::ok;
}

void catalogue::image(const fileEntry& entry, std::string& key, std::string& value) {
  // The mutex keeps a rename or swap from changing the name while the key is built.
  std::lock_guard<std::mutex> lock(m_mutex);
  key = keyspace::catalogueKey(entry.database, entry.name);
  serialiseEntry(entry, value);
}

std::int16_t catalogue::store(const fileEntry& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  rocksdb::WriteBatch batch;
  return write(entry, batch);
}

bool catalogue::databaseExists(const std::string& database) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The map sorts by database and then name, so an empty name leads to the first file of the
  // database.
  for (auto it = m_files.lower_bound({database, std::string()});
       it != m_files.end() && it->first.first == database; ++it) {
    if (it->first.second != generatedSchemaName) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::shared_ptr<fileEntry>>> catalogue::filesOf(
    const std::string& database) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::pair<std::string, std::shared_ptr<fileEntry>>> out;
  for (auto it = m_files.lower_bound({database, std::string()});
       it != m_files.end() && it->first.first == database; ++it) {
    out.emplace_back(it->first.second, it->second);
  }
  return out;
}

std::int16_t fileFromUri(const std::string& uri, std::string& database, std::string& file) {
  std::string path, query;
  splitUri(uri, path, query);
  database = path;
  file.clear();
  std::size_t at = 0;
  // Using <= lets the last part, even an empty one, go through once; `at` then passes the size and
  // ends the loop. If dbfile appears more than once, the last one counts.
  while (at <= query.size()) {
    std::size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(at, amp - at);
    if (part.compare(0, 7, "dbfile=") == 0) file = part.substr(7);
    at = amp + 1;
  }
  // Only one leading separator is dropped. A second one stays in the name and makes isSafeName
  // refuse it.
  if (!file.empty() && (file[0] == '\\' || file[0] == '/')) file.erase(0, 1);
  if (!isSafeName(database) || !isSafeName(file)) return status::badFileName;
  return status::ok;
}

std::int16_t databaseFromUri(const std::string& uri, std::string& database) {
  std::string query;
  splitUri(uri, database, query);
  // An empty database is accepted here, and has to be tested first because isSafeName refuses
  // empty names.
  if (!database.empty() && !isSafeName(database)) return status::badFileName;
  return status::ok;
}

}  // namespace qlm::db::engine::core
