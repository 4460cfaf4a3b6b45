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

#include <cstdint>
#include <string>

#include <rocksdb/db.h>

#include "qlm/db/engine/core/catalogue.h"

namespace qlm::db::engine::core {

// Whether any key of the file numbers records by itself.
bool hasAutoIncrementKeys(const fileLayout& layout);

// When the record needs values, copies it (the stored image to `image`, the
// unpacked one to `unpackedCopy`), writes the values into both copies and
// points `data` and `unpacked` at them. Values the record brings raise the
// counters. `db` is read (committed data only) to start a counter.
// 0, or a status.
std::int16_t assignAutoIncrements(rocksdb::DB& db, fileEntry& file, const std::uint8_t*& data,
                                  std::size_t length, const std::uint8_t*& unpacked,
                                  std::string& image, std::string& unpackedCopy);

// Raises the counters past the values of a record written by an update.
// 0, or a status.
std::int16_t noteAutoIncrements(rocksdb::DB& db, fileEntry& file, const std::uint8_t* unpacked);

}  // namespace qlm::db::engine::core

#endif
