#ifndef QLM_DB_PROTOCOL_NUBO_ENGINE_STATUS_H
#define QLM_DB_PROTOCOL_NUBO_ENGINE_STATUS_H

// The statuses the engine answers with: the published numbering that the
// client library's status texts follow and that every caller of the engine
// entry tests. They are part of the contract between the client library, the
// engine client library, the server and the engine core, so each number is
// named here once; the other sides keep their own names only as aliases of
// these. Constants only, safe from any thread.

#include <cstdint>

namespace qlm::db::protocol::nubo::engineStatus {

constexpr std::int16_t ok = 0;
constexpr std::int16_t badOperation = 1;        // unknown operation, malformed frame
constexpr std::int16_t ioError = 2;
constexpr std::int16_t fileNotOpen = 3;         // or a position block not ours
constexpr std::int16_t keyNotFound = 4;
constexpr std::int16_t duplicateKey = 5;
constexpr std::int16_t badKeyNumber = 6;
constexpr std::int16_t badPositioning = 8;
constexpr std::int16_t endOfFile = 9;
constexpr std::int16_t keyNotModifiable = 10;
constexpr std::int16_t badFileName = 11;
constexpr std::int16_t fileNotFound = 12;
constexpr std::int16_t diskFull = 18;           // also: a file that has used up its record ids,
                                                // or an auto-increment key its values
constexpr std::int16_t keyBufferTooShort = 21;
constexpr std::int16_t dataBufferTooShort = 22; // also: a file description that does not add up
constexpr std::int16_t tooManyKeys = 26;
constexpr std::int16_t badKeyPosition = 27;
constexpr std::int16_t badRecordLength = 28;
constexpr std::int16_t badKeyLength = 29;
constexpr std::int16_t transactionActive = 37;
constexpr std::int16_t noTransaction = 39;
constexpr std::int16_t notAllowed = 41;
constexpr std::int16_t badRecordAddress = 43;
constexpr std::int16_t badKeyFlags = 45;
constexpr std::int16_t accessDenied = 46;
constexpr std::int16_t ownerAlreadySet = 50;
constexpr std::int16_t badOwner = 51;
constexpr std::int16_t fileExists = 59;
constexpr std::int16_t rejectsUsedUp = 60;      // an extended read's reject count reached
constexpr std::int16_t badRequest = 62;         // an extended read's request does not add up
constexpr std::int16_t keysUsedUp = 64;         // a multi-seek's key values all read (or a row limit)
constexpr std::int16_t conflict = 80;
constexpr std::int16_t recordLocked = 84;
constexpr std::int16_t fileLocked = 85;
constexpr std::int16_t badOpenMode = 88;
constexpr std::int16_t serverBusy = 91;         // the server refused the connection: too many
constexpr std::int16_t messageTooLarge = 97;    // the request would not fit in one frame
constexpr std::int16_t hostNotAnswering = 3103; // host unknown, refused or timed out
constexpr std::int16_t connectionLost = 3106;   // the server went away during a call
constexpr std::int16_t unknownDatabase = 26049;

}  // namespace qlm::db::protocol::nubo::engineStatus

#endif
