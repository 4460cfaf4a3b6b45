#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_STATUS_CODES_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_STATUS_CODES_H

// The status numbers the client library sets or tests, one name per number.
// Negative numbers are the library's own checks (their texts are in
// status_messages.cpp); positive numbers are the engine's numbering, set by
// the library itself only where it answers for the engine.
//
// engine_call.h brings them to every caller of the engine entry. Plain
// constants: safe from any thread.

#include "qlm/db/protocol/nubo/engine_status.h"

#include <cstdint>

namespace qlm::db::protocol::nubo::client {

// ---- The library's own checks ----------------------------------------------------
constexpr std::int16_t statusNoSlot = -1;                 // no free client slot
constexpr std::int16_t statusNotOpen = -3;                // the table is not open
constexpr std::int16_t statusInTransaction = -4;          // close inside a transaction
constexpr std::int16_t statusNoUpdateRight = -5;          // updates and deletes
constexpr std::int16_t statusNoInsertRight = -6;
constexpr std::int16_t statusNoReadRight = -7;
constexpr std::int16_t statusNoMemory = -8;
constexpr std::int16_t statusFieldUsedByKey = -9;
constexpr std::int16_t statusTooManyTables = -10;         // table ids of a schema
constexpr std::int16_t statusFieldIndex = -14;            // a field number or name
constexpr std::int16_t statusTooManyOpenTables = -16;     // handles of a database object
constexpr std::int16_t statusDatabaseNotOpened = -17;
constexpr std::int16_t statusTableNameNotFound = -18;
constexpr std::int16_t statusSchemaDamaged = -19;         // or of another version
constexpr std::int16_t statusDuplicateFieldName = -20;
constexpr std::int16_t statusTableIndex = -21;
constexpr std::int16_t statusTooManyFields = -23;
constexpr std::int16_t statusFilterError = -24;           // a filter text that does not parse
constexpr std::int16_t statusFieldLength = -25;
constexpr std::int16_t statusKeyType = -26;               // or too many segments
constexpr std::int16_t statusNoteOrLvarNotLast = -27;
constexpr std::int16_t statusNoBackup = -28;
constexpr std::int16_t statusOwnerNameTooLong = -32;
constexpr std::int16_t statusDeleteVetoed = -33;
constexpr std::int16_t statusNoRecordLength = -35;
constexpr std::int16_t statusValueNotRight = -36;         // a number a field cannot hold
constexpr std::int16_t statusVariableLength = -37;        // a length that does not fit
constexpr std::int16_t statusTypeNotSupported = -42;

// ---- The engine's numbering --------------------------------------------------------
// The numbers the engine answers with are named with the engine's contract;
// the library's names for them are aliases.
namespace engineStatus = ::qlm::db::protocol::nubo::engineStatus;
constexpr std::int16_t statusWrongDirection = engineStatus::badOperation;  // a find against its direction
constexpr std::int16_t statusKeyNotFound = engineStatus::keyNotFound;
constexpr std::int16_t statusDuplicateKey = engineStatus::duplicateKey;
constexpr std::int16_t statusInvalidKeyNumber = engineStatus::badKeyNumber;
constexpr std::int16_t statusEndOfFile = engineStatus::endOfFile;
// A write or bookmark of the current record when the program was shown none
// the engine's cursor can stand on.
constexpr std::int16_t statusNoCurrentRecord = engineStatus::badPositioning;
// A call that a running count refuses (from the count's hook): of the table,
// or of its database object.
constexpr std::int16_t statusRefusedWhileCounting = engineStatus::notAllowed;
constexpr std::int16_t statusInvalidName = engineStatus::badFileName;
constexpr std::int16_t statusFileNotFound = engineStatus::fileNotFound;
constexpr std::int16_t statusDataBufferTooShort = engineStatus::dataBufferTooShort;
constexpr std::int16_t statusAccessDenied = engineStatus::accessDenied;
constexpr std::int16_t statusWrongOwner = engineStatus::badOwner;
constexpr std::int16_t statusRejectsUsedUp = engineStatus::rejectsUsedUp;
// The end of an extended read's row limit, or of a multi-seek's keys.
constexpr std::int16_t statusRowLimitReached = engineStatus::keysUsedUp;
constexpr std::int16_t statusRecordLocked = engineStatus::recordLocked;
constexpr std::int16_t statusFileLocked = engineStatus::fileLocked;

// Numbers the library sets itself where it answers for an engine it could
// not reach, or that only other engines give.
constexpr std::int16_t statusEngineNotLoaded = 20;
constexpr std::int16_t statusRequestTooLong = 61;         // a filter too large for one request
constexpr std::int16_t statusNoSuchFile = 176;
constexpr std::int16_t statusNoLibrary = 200;
constexpr std::int16_t statusStopNotNeeded = 3110;

}  // namespace qlm::db::protocol::nubo::client

#endif
