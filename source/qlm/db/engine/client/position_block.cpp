/*
 * Packs a session token and cursor id into the caller's block and takes them back only when magic
 * and checksum both agree.
 */
#include "qlm/db/engine/client/position_block.h"

#include "qlm/db/engine/protocol/wire.h"

#include <cstring>

namespace qlm::db::engine::client {
namespace {

constexpr char magic[4] = {'Q', 'L', 'M', 'P'};
// Magic, token and cursor id: 4 + 8 + 4 bytes, all that precedes the checksum, which cannot cover
// itself.
constexpr std::size_t checkedBytes = 16;

std::uint32_t fnv1a(const unsigned char* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

void writePositionBlock(void* block, const positionBlockContents& contents) {
  char* p = static_cast<char*>(block);
  std::memset(p, 0, positionBlockSize);
  std::memcpy(p, magic, 4);
  protocol::putU64(p + 4, contents.sessionToken);
  protocol::putU32(p + 12, contents.cursorId);
  // Computed last, since it hashes the bytes stored above.
  protocol::putU32(p + 16, fnv1a(reinterpret_cast<const unsigned char*>(p), checkedBytes));
}

void clearPositionBlock(void* block) {
  // Zeros fail the magic test, so readPositionBlock refuses the block afterwards.
  if (block != nullptr) std::memset(block, 0, positionBlockSize);
}

bool readPositionBlock(const void* block, positionBlockContents& contents) {
  if (block == nullptr) return false;
  const char* p = static_cast<const char*>(block);
  if (std::memcmp(p, magic, 4) != 0) return false;
  if (protocol::getU32(p + 16) !=
      fnv1a(reinterpret_cast<const unsigned char*>(p), checkedBytes))
    return false;
  contents.sessionToken = protocol::getU64(p + 4);
  contents.cursorId = protocol::getU32(p + 12);
  // Cursor id 0 is refused even under a matching checksum; `contents` is already filled by then,
  // so callers must go by the result.
  return contents.cursorId != 0;
}

}  // namespace qlm::db::engine::client
