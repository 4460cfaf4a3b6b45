#ifndef QLM_DB_ENGINE_CORE_STATUS_CODES_H
#define QLM_DB_ENGINE_CORE_STATUS_CODES_H

// The statuses the engine answers with (the published numbering that the
// library's status texts follow). Constants only.

#include <cstdint>

namespace qlm {
namespace db {
namespace engine {
namespace core {
namespace status {

constexpr std::int16_t ok = 0;
constexpr std::int16_t badOperation = 1;
constexpr std::int16_t ioError = 2;
constexpr std::int16_t fileNotOpen = 3;
constexpr std::int16_t keyNotFound = 4;
constexpr std::int16_t duplicateKey = 5;
constexpr std::int16_t badKeyNumber = 6;
constexpr std::int16_t badPositioning = 8;
constexpr std::int16_t endOfFile = 9;
constexpr std::int16_t keyNotModifiable = 10;
constexpr std::int16_t badFileName = 11;
constexpr std::int16_t fileNotFound = 12;
constexpr std::int16_t diskFull = 18;  // also: a file that has used up its record ids
constexpr std::int16_t keyBufferTooShort = 21;
constexpr std::int16_t dataBufferTooShort = 22;
constexpr std::int16_t transactionActive = 37;
constexpr std::int16_t noTransaction = 39;
constexpr std::int16_t notAllowed = 41;
constexpr std::int16_t badRecordAddress = 43;
constexpr std::int16_t accessDenied = 46;
constexpr std::int16_t ownerAlreadySet = 50;
constexpr std::int16_t badOwner = 51;
constexpr std::int16_t fileExists = 59;
constexpr std::int16_t conflict = 80;
constexpr std::int16_t recordLocked = 84;
constexpr std::int16_t fileLocked = 85;
constexpr std::int16_t badOpenMode = 88;
constexpr std::int16_t unknownDatabase = 26049;

}  // namespace status
}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm

#endif
