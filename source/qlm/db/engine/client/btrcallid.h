#ifndef QLM_DB_ENGINE_CLIENT_BTRCALLID_H
#define QLM_DB_ENGINE_CLIENT_BTRCALLID_H

// The one entry of the engine client library: every record operation of a
// program reaches the engine server through it.
//
// The caller owns every buffer. The position block is 128 bytes that the
// caller keeps unchanged between calls on one open file; the client id is
// 16 bytes naming the caller's database object. The library keeps one TCP
// connection (one server session) per client id and host, opened on first
// use. Calls with different client ids run in parallel from any threads;
// calls with one client id are carried out one after the other.

#include <cstdint>

extern "C" {

std::int16_t BTRCALLID(std::uint16_t operation, void* positionBlock, void* data,
                       std::uint32_t* dataLength, void* key, std::uint16_t keyLength,
                       std::int8_t keyNumber, void* clientId);
}

#endif
