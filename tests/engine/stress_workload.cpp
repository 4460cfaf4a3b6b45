/*
 * Runs random reads and writes from several threads, one client each, and then checks what the
 * table holds. Every client keeps a model of its own records that changes only on an acknowledged
 * write, which works because no other client writes codes in its range. Even codes are written
 * outside transactions and odd ones inside, so a reader knows which records may be locked; codes
 * shared by all clients are in no model. The walk and the comparison with the models must follow
 * once the clients are joined. Unexpected answers go to one findings object, shared under a mutex.
 */
#include "stress_workload.h"

#include "engine_calls.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qlm::tests {

namespace finding {
const char plainReadRefused[] = "a plain read refused (84) for a write in progress";
const char extendedRowOutOfKey[] = "an extended read row out of its key's order";
const char staleWriteGave8[] = "a write on a record deleted meanwhile answered 8";
const char autoIncrementRefused[] = "an auto-increment insert refused (5 or 84)";
}  // namespace finding

// The kind is the map key, so details that vary belong in the example: a code in the kind would
// split one problem into many. Only the first example of a kind is kept, later ones just raise its
// count.
void findings::add(const std::string& kind, const std::string& example) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& entry = m_kinds[kind];
  if (entry.first++ == 0) entry.second = example;
}

std::size_t findings::count(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_kinds.find(kind);
  return it == m_kinds.end() ? 0 : it->second.first;
}

std::size_t findings::total() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::size_t n = 0;
  for (const auto& kind : m_kinds) n += kind.second.first;
  return n;
}

std::string findings::summary() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::ostringstream text;
  for (const auto& kind : m_kinds)
    text << "\n  " << kind.second.first << " x " << kind.first << " (first: " << kind.second.second
         << ")";
  return text.str();
}

// Key positions count from 1, so 1, 5 and 9 are the offsets 0, 4 and 8 of stressRecord. The order
// makes code key 0, group key 1 and serial key 2, which keyField and the order checks rely on.
std::string stressFileSpec() {
  const std::uint16_t changeable = nubo::keyFlagModifiable;
  return fileSpecOf(sizeof(stressRecord),
                    {{{1, 4, changeable, nubo::ft_integer}},
                     {{5, 4, changeable | nubo::keyFlagDuplicates, nubo::ft_integer}},
                     {{9, 4, 0, nubo::ft_autoinc}}});
}

namespace {

constexpr std::int32_t sharedCodes = 48;  // codes 1..48, written by everyone
constexpr std::int32_t groups = 12;
// Codes a client can hand out before it runs into the next client's range. They go up in steps of
// two, so that is 500000 new records per client.
constexpr std::int32_t ownRange = 1000000;
constexpr std::int8_t createFromSpec = 0;

std::int32_t baseOf(int client) { return (client + 1) * ownRange; }
// Code 3000005 gives 3 - 1 = 2, the third client; code 12 gives 0 - 1 = -1.
int ownerOf(std::int32_t code) { return code / ownRange - 1; }  // -1: shared
// Shared codes do not count as odd whatever their number: 7 gives false, 1000007 gives true. Odd
// means written in transactions and possibly locked, which shared records are not.
bool isOdd(std::int32_t code) { return code >= ownRange && (code & 1) != 0; }

enum : std::uint16_t {
  opInsert = 2, opUpdate = 3, opDelete = 4, opGetEqual = 5, opGetNext = 6, opGetFirst = 12,
  opBegin = 19, opEnd = 20, opAbort = 21, opStepNext = 24, opStop = 25, opUnlock = 27,
  opStepFirst = 33, opBulkInsert = 40, opKeyedExtended = 72
};
// Added to an operation code to ask for a lock: a get equal (5) becomes 205 or 405, a begin (19)
// becomes 219 or 419.
constexpr std::uint16_t singleLockBias = 200, multipleLockBias = 400;
constexpr std::int8_t unlockAllMultiple = -2;

std::int32_t keyField(const stressRecord& r, int key) {
  return key == 0 ? r.code : key == 1 ? r.group : r.serial;
}

std::string describe(const stressRecord& r) {
  return "code " + std::to_string(r.code) + " group " + std::to_string(r.group) + " serial " +
         std::to_string(r.serial) + " stamp " + std::to_string(r.stamp);
}

// Whether a record read back is the one a client's model holds (a serial
// the client never saw matches any).
bool sameAs(const stressRecord& read, const stressRecord& kept) {
  // Stamps differ from write to write, so an equal stamp means the very same write. A kept serial
  // is 0 after a bulk insert, whose reply is read only for its count.
  return read.code == kept.code && read.group == kept.group && read.stamp == kept.stamp &&
         (kept.serial == 0 || read.serial == kept.serial);
}

// An extended read from a key value: every record, whole, at most `rows`.
std::string extendedRequest(bool withTerm, std::uint16_t rows) {
  // The first two bytes are held free for the total length, which is known only at the end and
  // counts itself: 16 bytes without the term, 27 with it.
  std::string r(2, '\0');
  auto put16 = [&](std::uint16_t v) { r.append(reinterpret_cast<const char*>(&v), 2); };
  r += "EG";
  put16(0);  // no reject limit
  put16(withTerm ? 1 : 0);
  if (withTerm) {
    // stamp <> 0: true of every record, but the rows are then judged one by one.
    r.push_back(static_cast<char>(nubo::ft_integer));
    put16(4);
    // No stamp is 0, since nextStamp puts the client's index plus one in the top byte. The term
    // therefore must not drop any row.
    put16(offsetof(stressRecord, stamp));
    r.push_back(4);
    r.push_back(0);
    r.append(4, '\0');
  }
  put16(rows);
  // One field per row, as long as the record and starting at offset 0, so a row can be copied
  // straight into a stressRecord.
  put16(1);
  put16(sizeof(stressRecord));
  put16(0);
  const auto length = static_cast<std::uint16_t>(r.size());
  std::memcpy(&r[0], &length, 2);
  return r;
}

// One client with its own session, table and random sequence, run by one thread. The settings,
// findings and allocation counters are references and must outlive it. The records it owns are
// written by nobody else, so any refusal or difference on them is a finding, while on foreign or
// shared records some refusals are normal.
class stressClient {
public:
  stressClient(const stressSettings& settings, int index, findings& found,
               std::vector<std::atomic<int>>& allocated)
      : m_settings(settings), m_index(index), m_found(found), m_allocated(allocated),
        m_id(static_cast<std::uint16_t>(settings.firstClientSlot + index)), m_table(m_id),
        m_random(static_cast<unsigned>(index) * 7919u + 17u) {}

  // The deadline is looked at between operations, so one that has begun is finished. A failed open
  // leaves the count at 0 and the model empty while the other clients go on. The stop at the end
  // closes the session, which has to happen before the stored data can be read without the engine.
  void run(std::chrono::steady_clock::time_point deadline, std::size_t& done) {
    if (const std::int16_t st = m_table.open(m_settings.fileUri)) {
      failure("open", st);
      return;
    }
    for (int i = 0; i < m_settings.operationsPerClient &&
                    std::chrono::steady_clock::now() < deadline;
         ++i, ++done)
      oneOperation();
    m_table.close();
    m_id.call(opStop);
  }

  // Code to the last acknowledged image. The client's thread alone touches it until that thread is
  // joined.
  recordModel model;

private:
  void oneOperation() {
    // The limits are running totals: 22 to 26 is a delete, so 5 in 100, and the 28 values from 72
    // up go to the shared records.
    const int pick = static_cast<int>(m_random() % 100);
    if (pick < 12) insertOwn();
    else if (pick < 22) updateOwn();
    else if (pick < 27) deleteOwn();
    else if (pick < 30) bulkInsertOwn();
    else if (pick < 38) transaction();
    else if (pick < 42) lockRead();
    else if (pick < 60) plainRead();
    else if (pick < 72) extendedRead();
    else sharedWrite();
  }

  // --- calls -----------------------------------------------------------------
  void put(const stressRecord& r) { std::memcpy(m_table.data.data(), &r, sizeof r); }
  stressRecord got() const {
    stressRecord r;
    std::memcpy(&r, m_table.data.data(), sizeof r);
    return r;
  }
  // Besides fetching the record, this sets the position that a following update or erase works on.
  // The bias asks for a lock with the read.
  std::int16_t readByCode(std::int32_t code, std::uint16_t bias = 0) {
    m_table.keyNumber = 0;
    std::memcpy(m_table.key, &code, 4);
    return m_table.call(opGetEqual + bias, static_cast<std::uint32_t>(m_table.data.size()), 4);
  }
  // An update replaces the record read last, not the one with the code in r, so a read must come
  // just before it. After an insert the data buffer holds the stored record with its serial, which
  // got() then returns.
  std::int16_t write(std::uint16_t op, const stressRecord& r) {
    put(r);
    m_table.keyNumber = 0;
    return m_table.call(op, sizeof r, sizeof m_table.key);
  }
  // Deletes the record at the current position, so a successful read of the wanted record has to
  // come directly before.
  std::int16_t erase() { return m_table.call(opDelete, 0, 0); }
  // The request is a two-byte count, then a two-byte length and the bytes for each record. The
  // list must not be empty, since its first record serves as the example, and the request must fit
  // the table's data buffer.
  std::int16_t bulkInsert(const std::vector<stressRecord>& records) {
    std::vector<char> buffer(2);
    for (const stressRecord& r : records) {
      // The high byte is fixed at 0, so this holds only while a stressRecord is shorter than 256
      // bytes.
      const char length[2] = {static_cast<char>(sizeof r), 0};
      buffer.insert(buffer.end(), length, length + 2);
      const char* bytes = reinterpret_cast<const char*>(&r);
      buffer.insert(buffer.end(), bytes, bytes + sizeof r);
    }
    const auto n = static_cast<std::uint16_t>(records.size());
    std::memcpy(buffer.data(), &n, 2);
    std::memcpy(m_table.data.data(), buffer.data(), buffer.size());
    const std::int16_t st =
        m_table.call(opBulkInsert, static_cast<std::uint32_t>(buffer.size()), sizeof m_table.key);
    std::uint16_t inserted = 0;
    std::memcpy(&inserted, m_table.data.data(), 2);
    if (st == 0 && inserted != n) m_found.add("a bulk insert inserted fewer records", describe(records[0]));
    return st;
  }

  // --- records ---------------------------------------------------------------
  stressRecord fresh(std::int32_t code) {
    // The serial stays 0, which leaves it to the engine to assign one.
    stressRecord r{};
    r.code = code;
    r.group = static_cast<std::int32_t>(m_random() % groups);
    r.stamp = nextStamp();
    return r;
  }
  // The client is in the top byte and a counter below it: the first client's first stamp is
  // 0x01000001, the third client's third 0x03000003. No two writes share a stamp until a client
  // has made 2^24 of them.
  std::uint32_t nextStamp() { return (static_cast<std::uint32_t>(m_index + 1) << 24) | ++m_stamps; }
  // Every call uses up a pair of numbers and takes one of it: with 6 next, the second client gets
  // 2000006 or 2000007 and the other is left out for good. A refused insert does not give its code
  // back. The counter is published so that other clients can aim reads at these codes.
  std::int32_t newOwnCode(bool odd) {
    const int n = m_nextOwn;
    m_nextOwn += 2;
    m_allocated[m_index].store(m_nextOwn);
    return baseOf(m_index) + n + (odd ? 1 : 0);
  }
  // A live record of this client's own, even or odd; 0 when none.
  std::int32_t liveOwn(bool odd, const std::set<std::int32_t>& skip = {}) {
    std::vector<std::int32_t> codes;
    for (const auto& r : model)
      if (isOdd(r.first) == odd && !skip.count(r.first)) codes.push_back(r.first);
    // 0 can stand for none because own codes start at 1000000.
    return codes.empty() ? 0 : codes[m_random() % codes.size()];
  }

  void failure(const std::string& what, std::int16_t st, const std::string& detail = "") {
    m_found.add(what + " answered " + std::to_string(st), detail);
  }
  // The codes are new and belong to this client, so a duplicate (5) cannot come from the code key.
  // That leaves the auto-increment key, and such refusals get a kind of their own.
  void insertRefused(const std::string& what, std::int16_t st, const stressRecord& r) {
    if (st == 5 || st == 84)
      m_found.add(finding::autoIncrementRefused, what + " answered " + std::to_string(st));
    else
      failure(what, st, describe(r));
  }
  // Reads one of its own records: 0, and the image its last write left.
  bool readOwn(std::int32_t code, const stressRecord& kept, std::uint16_t bias = 0) {
    // On success the position and the data buffer are left on the record, which the updates and
    // deletes build on.
    const std::int16_t st = readByCode(code, bias);
    if (st) {
      failure("a read of a client's own record", st, describe(kept));
      return false;
    }
    if (!sameAs(got(), kept)) {
      m_found.add("a client's own record differs from its last acknowledged write",
                  describe(got()) + " instead of " + describe(kept));
      return false;
    }
    return true;
  }

  // --- the operations ----------------------------------------------------------
  void insertOwn() {
    const stressRecord r = fresh(newOwnCode(false));
    const std::int16_t st = write(opInsert, r);
    if (st) return insertRefused("an insert", st, r);
    const stressRecord stored = got();
    if (stored.serial == 0)
      m_found.add("an insert came back without its serial", describe(stored));
    model[r.code] = stored;
  }

  void updateOwn() {
    const std::int32_t code = liveOwn(false);
    if (!code || !readOwn(code, model[code])) return;
    // Starts from the image just read rather than the model, whose serial may be 0 after a bulk
    // insert.
    stressRecord r = got();
    r.group = static_cast<std::int32_t>(m_random() % groups);
    r.stamp = nextStamp();
    if (const std::int16_t st = write(opUpdate, r)) return failure("an update of an own record", st, describe(r));
    model[code] = r;
  }

  void deleteOwn() {
    const std::int32_t code = liveOwn(false);
    if (!code || !readOwn(code, model[code])) return;
    if (const std::int16_t st = erase()) return failure("a delete of an own record", st);
    model.erase(code);
  }

  void bulkInsertOwn() {
    std::vector<stressRecord> records;
    // From 4 to 12 records.
    for (int n = 4 + static_cast<int>(m_random() % 9); n > 0; --n) records.push_back(fresh(newOwnCode(false)));
    if (const std::int16_t st = bulkInsert(records)) return insertRefused("a bulk insert", st, records[0]);
    for (const stressRecord& r : records) model[r.code] = r;
  }

  // A few writes on odd records in a transaction, then a commit or an abort.
  void transaction() {
    static const std::uint16_t biases[] = {1700, singleLockBias, multipleLockBias};
    if (const std::int16_t st = m_id.call(opBegin + biases[m_random() % 3]))
      return failure("a begin", st);
    // Changes wait here and reach the model only after the commit, so an abort or a failed step
    // leaves the model as it was.
    std::map<std::int32_t, stressRecord> written;
    std::set<std::int32_t> removed;
    std::int16_t st = 0;
    for (int steps = 1 + static_cast<int>(m_random() % 4); steps > 0 && !st; --steps) {
      const int kind = static_cast<int>(m_random() % 4);
      if (kind == 0) {
        const stressRecord r = fresh(newOwnCode(true));
        if ((st = write(opInsert, r))) insertRefused("an insert in a transaction", st, r);
        else written[r.code] = got();
      } else if (kind == 3) {
        std::vector<stressRecord> records{fresh(newOwnCode(true)), fresh(newOwnCode(true))};
        if ((st = bulkInsert(records))) insertRefused("a bulk insert in a transaction", st, records[0]);
        else for (const stressRecord& r : records) written[r.code] = r;
      } else {
        // An odd record as the transaction sees it: committed or its own.
        std::set<std::int32_t> skip = removed;
        // The model still has the image from before the transaction for these, so comparing
        // against it would report a false difference.
        for (const auto& w : written) skip.insert(w.first);
        std::int32_t code = liveOwn(true, skip);
        stressRecord kept{};
        if (code) {
          kept = model[code];
        } else if (!written.empty()) {
          // With no untouched committed record left, the transaction reads back one of its own
          // uncommitted writes, which it must see.
          code = written.begin()->first;
          kept = written.begin()->second;
        } else {
          // Nothing to work on yet; the step is used up without a call.
          continue;
        }
        if (!readOwn(code, kept)) {
          // Not an engine status: it only makes the code below abort.
          st = -1;
          break;
        }
        if (kind == 1) {
          stressRecord r = got();
          r.group = static_cast<std::int32_t>(m_random() % groups);
          r.stamp = nextStamp();
          if ((st = write(opUpdate, r))) failure("an update in a transaction", st, describe(r));
          else written[code] = r;
        } else {
          if ((st = erase())) {
            failure("a delete in a transaction", st);
          } else {
            written.erase(code);
            removed.insert(code);
          }
        }
      }
    }
    if (st || m_random() % 10 < 3) {
      if (const std::int16_t aborted = m_id.call(opAbort)) failure("an abort", aborted);
      return;
    }
    if ((st = m_id.call(opEnd))) return failure("a commit", st);
    // A removed code is not written again in the same transaction, so the two sets do not overlap.
    for (std::int32_t code : removed) model.erase(code);
    for (const auto& w : written) model[w.first] = w.second;
  }

  // An explicit lock on an odd record, read and given back.
  void lockRead() {
    const std::int32_t code = liveOwn(true);
    if (!code) return;
    const bool single = m_random() % 2 == 0;
    if (!readOwn(code, model[code], single ? singleLockBias : multipleLockBias)) return;
    // The -2 does not leak into later calls, because reads by code, writes and extended reads set
    // their own key number first.
    m_table.keyNumber = single ? 0 : unlockAllMultiple;
    if (const std::int16_t st = m_table.call(opUnlock, 0, 0)) failure("an unlock", st);
  }

  // A record of the shared set, or of another client.
  std::int32_t someCode() {
    if (m_random() % 2 == 0 || m_settings.clients < 2) return 1 + static_cast<std::int32_t>(m_random() % sharedCodes);
    int other = static_cast<int>(m_random() % (m_settings.clients - 1));
    // Steps over this client: with index 2 of 8 the draw is 0 to 6, and 2 to 6 become 3 to 7.
    if (other >= m_index) ++other;
    const int allocated = m_allocated[other].load();
    // The code may be unused, deleted or not yet inserted, so a reader has to accept 4 (not
    // found).
    return baseOf(other) + (allocated ? static_cast<std::int32_t>(m_random() % allocated) : 0);
  }

  void plainRead() {
    const std::int32_t code = someCode();
    const std::int16_t st = readByCode(code);
    if (st == 0 && got().code != code) {
      // An odd code may be locked by its owner's transaction or lock read, so 84 is a fair answer
      // there. Even and shared codes are written outside transactions, and a plain read of them
      // should not be refused.
      m_found.add("a keyed read returned another record", describe(got()));
    } else if (st == 84 && !isOdd(code)) {
      m_found.add(finding::plainReadRefused, "code " + std::to_string(code));
    } else if (st != 0 && st != 4 && st != 84) {
      failure("a plain read", st);
    }
  }

  void extendedRead() {
    const int key = static_cast<int>(m_random() % 3);
    std::int32_t start = 0;
    if (key == 0) start = someCode();
    else if (key == 1) start = static_cast<std::int32_t>(m_random() % groups);
    const std::string request = extendedRequest(m_random() % 2 == 0, 30);
    std::memcpy(m_table.data.data(), request.data(), request.size());
    m_table.keyNumber = static_cast<std::int8_t>(key);
    std::memcpy(m_table.key, &start, 4);
    const std::int16_t st =
        m_table.call(opKeyedExtended, static_cast<std::uint32_t>(m_table.data.size()), 4);
    // Status 9 means that the key ended before 30 rows were found; the rows gathered up to then
    // are still checked.
    if (st != 0 && st != 9) return failure("an extended read", st);
    const auto* p = reinterpret_cast<const unsigned char*>(m_table.data.data());
    const unsigned rows = p[0] | (p[1] << 8);
    // Rows follow the two-byte count, each with 6 bytes ahead of its record. The loop also stops
    // at the returned length, so a count that is too high does not lead past the reply.
    std::size_t at = 2;
    std::int32_t previous = start;
    for (unsigned i = 0; i < rows && at + 6 + sizeof(stressRecord) <= m_table.dataLength; ++i) {
      stressRecord r;
      std::memcpy(&r, p + at + 6, sizeof r);
      at += 6 + sizeof r;
      const std::int32_t value = keyField(r, key);
      // The first row may equal the start value. After it, the unique keys 0 and 2 must rise,
      // while groups on key 1 may repeat: 5, 5, 6 passes on key 1 and is a finding on key 0.
      const bool strict = key != 1 && i > 0;
      if (value < previous || (strict && value == previous)) {
        m_found.add(finding::extendedRowOutOfKey, "key " + std::to_string(key) + ": " +
                                                      std::to_string(value) + " after " +
                                                      std::to_string(previous));
      }
      previous = value;
    }
  }

  // Reads a shared record and deletes or changes it, or inserts it when it
  // is not there. Others do the same at the same time: 80 (changed since
  // read), 84 (written this moment) and 5 (inserted meanwhile) are answers.
  void sharedWrite() {
    const std::int32_t code = 1 + static_cast<std::int32_t>(m_random() % sharedCodes);
    // Read without a lock, so another client may change or delete the record before the write
    // below. No model is updated, as no client can know the final state of a shared record.
    std::int16_t st = readByCode(code);
    if (st == 84) return m_found.add(finding::plainReadRefused, "shared code " + std::to_string(code));
    if (st == 4) {
      const stressRecord r = fresh(code);
      st = write(opInsert, r);
      if (st != 0 && st != 5 && st != 84) failure("an insert of a shared record", st, describe(r));
      return;
    }
    if (st) return failure("a read of a shared record", st);
    const bool remove = m_random() % 2 == 0;
    if (remove) {
      st = erase();
    } else {
      stressRecord r = got();
      r.group = static_cast<std::int32_t>(m_random() % groups);
      r.stamp = nextStamp();
      st = write(opUpdate, r);
    }
    if (st == 8) m_found.add(finding::staleWriteGave8, remove ? "delete" : "update");
    else if (st != 0 && st != 80 && st != 84)
      failure(remove ? "a delete of a shared record" : "an update of a shared record", st);
  }

  const stressSettings& m_settings;
  const int m_index;
  findings& m_found;
  // One counter per client, stored by its owner and loaded by the others, hence atomic.
  std::vector<std::atomic<int>>& m_allocated;
  // Has to be declared before m_table, which is constructed from it.
  client m_id;
  table m_table;
  std::mt19937 m_random;
  int m_nextOwn = 0;
  std::uint32_t m_stamps = 0;
};

}  // namespace

void runStress(const stressSettings& settings, findings& found, stressOutcome& outcome) {
  {
    // Slots 200 and 201 past the first belong to the creator and the checker, so more than 200
    // clients would collide with them. The block ends this session before any client starts.
    client creator(settings.firstClientSlot + 200);
    const std::int16_t st = creator.createWith(settings.fileUri, stressFileSpec(), createFromSpec);
    if (st) return found.add("creating the table answered " + std::to_string(st), settings.fileUri);
    creator.call(opStop);
  }
  // Given its full size at once, since atomics can be neither copied nor moved and the vector
  // could not grow.
  std::vector<std::atomic<int>> allocated(static_cast<std::size_t>(settings.clients));
  std::vector<std::unique_ptr<stressClient>> clients;
  for (int i = 0; i < settings.clients; ++i)
    clients.push_back(std::make_unique<stressClient>(settings, i, found, allocated));
  // Each thread counts in an element of its own, and the sums are taken after the joins, so no
  // lock is needed.
  std::vector<std::size_t> done(clients.size(), 0);
  const auto deadline = std::chrono::steady_clock::now() + settings.timeLimit;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i)
    threads.emplace_back([&, i] { clients[i]->run(deadline, done[i]); });
  for (std::thread& t : threads) t.join();
  outcome.acknowledged.clear();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    // Pushed in client order, because compareWithAcknowledged finds a client's model by the index
    // ownerOf computes.
    outcome.acknowledged.push_back(clients[i]->model);
    outcome.operations += done[i];
  }
}

// The physical walk sets the reference, by position, and each key's walk must then meet exactly
// those records. No client may still be writing, or the walks would differ for good reason.
std::map<std::uint32_t, stressRecord> walkThroughEngine(const stressSettings& settings,
                                                        findings& found) {
  std::map<std::uint32_t, stressRecord> records;
  client reader(settings.firstClientSlot + 201);
  table t(reader);
  if (const std::int16_t st = t.open(settings.fileUri)) {
    found.add("the checker's open answered " + std::to_string(st), settings.fileUri);
    return records;
  }
  const auto size = static_cast<std::uint32_t>(t.data.size());
  // When this fails the walk breaks off with its own status still 0, so it is also reported as not
  // having ended with 9.
  auto current = [&](std::uint32_t& mark, stressRecord& r) {
    std::memcpy(&r, t.data.data(), sizeof r);
    const std::int16_t st = t.bookmark(mark);
    if (st) found.add("the checker's get position answered " + std::to_string(st), describe(r));
    return st == 0;
  };
  std::int16_t st = t.call(opStepFirst, size, sizeof t.key);
  for (; st == 0; st = t.call(opStepNext, size, sizeof t.key)) {
    std::uint32_t mark = 0;
    stressRecord r;
    if (!current(mark, r)) break;
    if (!records.emplace(mark, r).second)
      found.add("the physical walk met a record twice", describe(r));
  }
  if (st != 9) found.add("the physical walk ended with " + std::to_string(st), "");
  const std::uint32_t count = t.count();
  if (count != records.size())
    found.add("the record count differs from the physical walk",
              std::to_string(count) + " counted, " + std::to_string(records.size()) + " walked");
  for (int key = 0; key < 3; ++key) {
    const std::string name = "key " + std::to_string(key);
    std::set<std::uint32_t> seen;
    bool first = true;
    std::int32_t previous = 0;
    t.keyNumber = static_cast<std::int8_t>(key);
    for (st = t.call(opGetFirst, size, sizeof t.key); st == 0; st = t.call(opGetNext, size, sizeof t.key)) {
      std::uint32_t mark = 0;
      stressRecord r;
      if (!current(mark, r)) break;
      const auto it = records.find(mark);
      // Three checks together prove the sets equal: every record read is in the reference, none
      // comes twice, and the totals agree.
      if (it == records.end() || std::memcmp(&it->second, &r, sizeof r) != 0)
        found.add(name + ": the walk read a record the physical walk did not", describe(r));
      if (!seen.insert(mark).second) found.add(name + ": the walk met a record twice", describe(r));
      const std::int32_t value = keyField(r, key);
      if (!first && (value < previous || (key != 1 && value == previous)))
        found.add(name + ": the walk is out of order", describe(r));
      first = false;
      previous = value;
    }
    if (st != 9) found.add(name + ": the walk ended with " + std::to_string(st), "");
    if (seen.size() != records.size())
      found.add(name + ": the walk missed records", std::to_string(seen.size()) + " of " +
                                                       std::to_string(records.size()));
  }
  t.close();
  reader.call(opStop);
  return records;
}

// Compares both ways: each modelled record must be in the table with its last stamp, and each
// owned record in the table must be in its owner's model. The second pass catches aborted inserts
// and deleted records that came back.
void compareWithAcknowledged(const std::map<std::uint32_t, stressRecord>& records,
                             const stressOutcome& outcome, findings& found) {
  std::map<std::int32_t, stressRecord> byCode;
  for (const auto& r : records) byCode[r.second.code] = r.second;
  for (std::size_t client = 0; client < outcome.acknowledged.size(); ++client) {
    for (const auto& kept : outcome.acknowledged[client]) {
      const auto it = byCode.find(kept.first);
      if (it == byCode.end())
        found.add("an acknowledged write is missing", describe(kept.second));
      else if (!sameAs(it->second, kept.second))
        found.add("an acknowledged write was changed", describe(it->second) + " instead of " +
                                                           describe(kept.second));
    }
  }
  for (const auto& r : byCode) {
    const int owner = ownerOf(r.first);
    // Shared codes have owner -1 and are passed over. Code 3000001 must be in the third client's
    // model, and a code whose owner did not take part is a finding too.
    if (owner >= 0 && (static_cast<std::size_t>(owner) >= outcome.acknowledged.size() ||
                       !outcome.acknowledged[static_cast<std::size_t>(owner)].count(r.first)))
      found.add("a record no acknowledged write left (aborted or deleted)", describe(r.second));
  }
}

}  // namespace qlm::tests
