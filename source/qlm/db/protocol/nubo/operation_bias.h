#ifndef QLM_DB_PROTOCOL_NUBO_OPERATION_BIAS_H
#define QLM_DB_PROTOCOL_NUBO_OPERATION_BIAS_H

// Which engine operations take a bias added to their code. The transport
// refuses a frame whose bias its operation does not take, and the engine
// core acts on the bias, so the rule is written here once for both.
//
// Biases are whole hundreds. The reads that land on a record take a record
// lock bias (100 to 400); begin transaction takes its transaction kind and
// lock bias (up to 1900); nothing else takes one.

#include <cstdint>

namespace qlm::db::protocol::nubo {

// The reads that land on a record and make it current (`base` is the
// operation without its bias).
constexpr bool landsOnRecord(int base) {
  switch (base) {
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
    case 23: case 24: case 33: case 34: case 35: case 36: case 37: case 38: case 39:
    case 44: case 72: case 73: case 95:
      return true;
    default:
      return false;
  }
}

constexpr bool biasAllowed(std::uint16_t operation) {
  const int base = operation % 100;
  const int bias = operation - base;
  if (bias == 0) return true;
  if (base == 19) return bias <= 1900;
  return bias <= 400 && landsOnRecord(base);
}

}  // namespace qlm::db::protocol::nubo

#endif
