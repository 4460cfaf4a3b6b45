#ifndef QLM_DB_PROTOCOL_NUBO_FILE_SPEC_H
#define QLM_DB_PROTOCOL_NUBO_FILE_SPEC_H

// The create-file layout sent as the data buffer of the create
// operation: a 16-byte `fileSpec` head followed by one 16-byte `keySpec` per
// key segment (keys in order, each key's segments in order). Packed,
// little-endian. Plain data; the caller owns the buffer, which must hold the
// head and every key segment. No shared state.

#include <cstddef>
#include <cstdint>

namespace qlm::db::protocol::nubo {

#pragma pack(push, 1)

struct keySpec {
  std::uint16_t keyPos;        // 1-based position of the segment in the record
  std::uint16_t keyLen;
  std::uint16_t flags;         // keySegmentFlag bits
  std::uint8_t m_reserved1[4];
  std::uint8_t extendedType;   // field-type code
  std::uint8_t nullValue;
  std::uint8_t m_reserved2[2];
  std::uint8_t keyNumber;
  std::uint8_t acsNumber;
};

struct fileSpec {
  std::uint16_t recLen;
  std::uint16_t pageSize;
  std::uint16_t indexCount;    // number of keys
  std::uint8_t m_reserved1[4];
  std::uint16_t flags;
  std::uint8_t m_reserved2[2];
  std::uint16_t preAlloc;

  // The key segments behind the head.
  keySpec* keySpecs() {
    return reinterpret_cast<keySpec*>(reinterpret_cast<char*>(this) + sizeof(fileSpec));
  }
  const keySpec* keySpecs() const {
    return reinterpret_cast<const keySpec*>(reinterpret_cast<const char*>(this) +
                                            sizeof(fileSpec));
  }
};

#pragma pack(pop)

static_assert(sizeof(keySpec) == 16, "key spec is 16 bytes");
static_assert(offsetof(keySpec, extendedType) == 10 && offsetof(keySpec, keyNumber) == 14,
              "key spec layout");
static_assert(sizeof(fileSpec) == 16, "file spec head is 16 bytes");
static_assert(offsetof(fileSpec, flags) == 10 && offsetof(fileSpec, preAlloc) == 14,
              "file spec layout");

// Bytes of a create layout with the given number of key segments.
constexpr std::size_t fileSpecLength(std::size_t segmentCount) {
  return sizeof(fileSpec) + sizeof(keySpec) * segmentCount;
}

}  // namespace qlm::db::protocol::nubo

#endif
