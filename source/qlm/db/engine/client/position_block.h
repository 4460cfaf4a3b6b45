#ifndef QLM_DB_ENGINE_CLIENT_POSITION_BLOCK_H
#define QLM_DB_ENGINE_CLIENT_POSITION_BLOCK_H

// What the engine client keeps in a caller's 128-byte position block: which
// server session the open file lives in and the server's cursor id for it.
// The block lives in the caller's memory and may hold anything (zeros, a
// block of another client, scribbles), so it is read only through
// `readPositionBlock`, which accepts nothing but a block this library wrote.
// It holds no address: a block never leads the library to memory of its own.
//
// Layout (little-endian):
//   offset size field
//   0      4    magic "QLMP"
//   4      8    u64 session token (the server's name for the session)
//   12     4    u32 cursor id
//   16     4    u32 check: FNV-1a of bytes 0 to 15
//   20     108  zero
//
// Plain functions on caller memory: safe from any thread for distinct blocks.

#include <cstddef>
#include <cstdint>

namespace qlm::db::engine::client {

constexpr std::size_t positionBlockSize = 128;

struct positionBlockContents {
  std::uint64_t sessionToken = 0;
  std::uint32_t cursorId = 0;
};

void writePositionBlock(void* block, const positionBlockContents& contents);

// Zeroes the block, so that a later use of it finds no open file.
void clearPositionBlock(void* block);

// False for a null block and any block this library did not write.
bool readPositionBlock(const void* block, positionBlockContents& contents);

}  // namespace qlm::db::engine::client

#endif
