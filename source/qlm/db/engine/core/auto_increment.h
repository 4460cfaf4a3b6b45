#ifndef QLM_DB_ENGINE_CORE_AUTO_INCREMENT_H
#define QLM_DB_ENGINE_CORE_AUTO_INCREMENT_H

// Auto-increment keys: a new record whose auto-increment key field holds 0
// gets the next value of that key's counter.
//
// Each such key of a file has a counter in its `fileEntry`, taken under
// the file's short counter latch: concurrent inserts get distinct values
// without reading the index and without waiting for each other's
// transactions (a value taken by a write that does not take effect is
// skipped, never handed out twice). The counter starts, on its first use
// after the engine starts or the index is made, from the highest value
// stored; every value a program stores itself raises it, a negative one
// too when it is the key's first. So the next value is one past the
// highest the key holds, as the field orders values, whether they were
// stored before the engine started or since: -4 after -10 and -5, and from
// -1 on it passes over 0 (1 when the key holds nothing). Once a key's
// field holds its largest value, an insert that needs a value from it is
// refused with status 18 (like a file that has used up its record ids);
// 0 is never handed out.
//
// A value a program brings raises the counter only once its write is in
// (committed, or written into the client's transaction): a write refused
// (a duplicate in another key, a lock) leaves the counter where it was.
// While the write is under way its values are held back, so that no value
// handed out meanwhile is one of them. A reopen of the storage keeps the
// counters and raises each, at its next use, to what is stored: a value
// handed out before the reopen is not handed out again, nor is one that a
// write whose answer was lost left in the logs.

#include <cstdint>
#include <map>
#include <string>

#include <rocksdb/db.h>

#include "qlm/db/engine/core/catalogue.h"

namespace qlm::db::engine::core {

// Whether any key of the file numbers records by itself.
bool hasAutoIncrementKeys(const fileLayout& layout);

// The auto-increment values of one write (an insert, a bulk insert or an
// update) of one file: values it takes from the counters, and values its
// records bring, held back until `stored` or the end of the object. One
// operation of one session; `db` is read (committed data only) to start a
// counter.
class autoIncrementWrite {
public:
  autoIncrementWrite(rocksdb::DB& db, fileEntry& file) : m_db(db), m_file(file) {}
  // Lets go of the values still held back: the write did not take effect.
  ~autoIncrementWrite();
  autoIncrementWrite(const autoIncrementWrite&) = delete;
  autoIncrementWrite& operator=(const autoIncrementWrite&) = delete;

  // A new record: when it needs values, copies it (the stored image to
  // `image`, the unpacked one to `unpackedCopy`), writes the values into
  // both copies and points `data` and `unpacked` at them. The values it
  // brings are held back. 0, or a status.
  std::int16_t assign(const std::uint8_t*& data, std::size_t length,
                      const std::uint8_t*& unpacked, std::string& image,
                      std::string& unpackedCopy);
  // A record written by an update: its values are held back. 0, or a
  // status.
  std::int16_t note(const std::uint8_t* unpacked);
  // The write is in: the values held back raise the counters.
  void stored();

private:
  // Holds `value` back for the key, as this write's highest for it.
  void holdBack(const keySegmentSpec& s, autoIncrementCounter& counter,
                std::uint16_t indexId, std::uint64_t value);
  void letGo(bool raise);

  rocksdb::DB& m_db;
  fileEntry& m_file;
  // This write's highest value held back, per index id, as an order key.
  std::map<std::uint16_t, std::uint64_t> m_held;
};

// After the storage was reopened: each counter of the file is raised to the
// highest value stored at its next use. Call with the file's counter latch
// held.
void recheckAutoIncrements(fileEntry& file);

}  // namespace qlm::db::engine::core

#endif
