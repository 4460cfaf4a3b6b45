#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_ENGINE_CALL_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_ENGINE_CALL_H

// The one call through which the library reaches a record engine: the entry
// BTRCALLID that both the engine library and a Btrieve client library export,
// and the operation codes the library sends through it.
//
// The call takes, in this order: the operation code (plus a lock or
// transaction bias where the operation takes one); a 128-byte position block
// the engine keeps its state of one open file in (the caller never looks
// inside it and keeps it unchanged between calls; null for operations on the
// whole client); the data buffer and the address of its length (in: room or
// bytes sent; out: bytes returned); the key buffer and its length; the key
// number, or the operation's mode; and the 16-byte client id of the calling
// database object. It returns a 16-bit status, 0 for success.
//
// Nothing here holds state; the declarations are safe to use from any thread.

#include <cstdint>

// The statuses the call rules depend on (locks, a short buffer) come with it.
#include "qlm/db/protocol/nubo/client/status_codes.h"

namespace qlm::db::protocol::nubo::client {

typedef std::int16_t (*btrcallidPtr)(std::uint16_t operation, void* positionBlock, void* data,
                                     std::uint32_t* dataLength, void* key, std::uint16_t keyLength,
                                     std::int8_t keyNumber, std::uint8_t* clientId);

// The name of the entry every engine-serving library exports.
constexpr const char* engineEntryName = "BTRCALLID";

constexpr unsigned int positionBlockSize = 128;
constexpr unsigned int clientIdSize = 16;

// Operation codes. Reads marked (+bias) may carry a lock bias; the begin of a
// transaction carries the transaction bias.
enum engineOperation : std::uint16_t {
  opOpen = 0,
  opClose = 1,
  opInsert = 2,
  opUpdate = 3,
  opDelete = 4,
  opGetEqual = 5,             // +bias
  opGetNext = 6,              // +bias
  opGetPrevious = 7,          // +bias
  opGetGreater = 8,           // +bias
  opGetGreaterOrEqual = 9,    // +bias
  opGetLessThan = 10,         // +bias
  opGetLessThanOrEqual = 11,  // +bias
  opGetFirst = 12,            // +bias
  opGetLast = 13,             // +bias
  opCreate = 14,              // also drop (-128), rename (-127), swap names (-126)
  opStat = 15,
  opGetDirectory = 18,
  opBeginTransaction = 19,    // +bias
  opEndTransaction = 20,
  opAbortTransaction = 21,
  opGetPosition = 22,
  opGetDirect = 23,           // +bias
  opStepNext = 24,            // +bias
  opStop = 25,
  opVersion = 26,
  opUnlock = 27,
  opReset = 28,
  opSetOwner = 29,
  opClearOwner = 30,
  opCreateIndex = 31,
  opDropIndex = 32,
  opStepFirst = 33,           // +bias
  opStepLast = 34,            // +bias
  opStepPrevious = 35,        // +bias
  opGetNextExtended = 36,
  opGetPreviousExtended = 37,
  opStepNextExtended = 38,
  opStepPreviousExtended = 39,
  opInsertExtended = 40,
  opContinuous = 42,
  opGetByPercentage = 44,
  opFindPercentage = 45,
  opUpdateByKey = 70,         // engine library only
  opDeleteByKey = 71,         // engine library only
  opKeyedExtendedForward = 72,   // engine library only
  opKeyedExtendedBackward = 73,  // engine library only
  opConnect = 78,
  opBeginSnapshot = 88,
  opEndSnapshot = 89,
  opFillSchema = 90,
  opBlobSend = 92,
  opBlobHeader = 93,
  opMultiSeekExtended = 95    // engine library only
};

// Key numbers of operation 14 that select another operation than create.
constexpr std::int8_t createKeyDrop = -128;
constexpr std::int8_t createKeyRename = -127;
constexpr std::int8_t createKeySwapNames = -126;

// Key numbers of operation 78.
constexpr std::int8_t connectKeyReuse = 0;
constexpr std::int8_t connectKeyDisconnect = 1;
constexpr std::int8_t connectKeyNew = 3;

}  // namespace qlm::db::protocol::nubo::client

#endif
