#ifndef QLM_DB_ENGINE_CORE_AUTO_INCREMENT_H
#define QLM_DB_ENGINE_CORE_AUTO_INCREMENT_H

// Auto-increment keys: a new record whose auto-increment key field holds 0
// gets the highest value of that key plus one (1 in an empty file).
//
// Works inside the writing transaction, so that it sees the operation's own
// earlier records (a bulk insert numbers its records one after the other).
// Two writers that take the same value meet at the key's lock.

#include <cstdint>
#include <string>

#include <rocksdb/utilities/transaction.h>

#include "qlm/db/engine/core/catalogue.h"

namespace qlm {
namespace db {
namespace engine {
namespace core {

// Whether any key of the file numbers records by itself.
bool hasAutoIncrementKeys(const fileLayout& layout);

// When the record needs values, copies it (the stored image to `image`, the
// unpacked one to `unpackedCopy`), writes the values into both copies and
// points `data` and `unpacked` at them. 0, or a status.
std::int16_t assignAutoIncrements(rocksdb::Transaction& txn, const fileEntry& file,
                                  const std::uint8_t*& data, std::size_t length,
                                  const std::uint8_t*& unpacked, std::string& image,
                                  std::string& unpackedCopy);

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm

#endif
