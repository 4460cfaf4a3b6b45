#ifndef QLM_TESTS_ENGINE_ENGINE_CALLS_H
#define QLM_TESTS_ENGINE_ENGINE_CALLS_H

// Engine calls as the tests make them: a client id, a table with its
// position block and buffers, and the record layout the tests use
// (a 45-byte record: a 4-byte integer id, unique key 0, and a 41-byte
// zero-terminated name, key 1 with duplicates). Header-only test helpers;
// one thread per object.

#include "qlm/db/engine/client/btrcallid.h"
#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "blob_file.h"
#include "create_images.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qlm::tests {

namespace nubo = qlm::db::protocol::nubo;

constexpr std::uint16_t recordLength = 45;
constexpr std::uint16_t nameLength = 41;

#pragma pack(push, 1)
struct testRecord {
  std::int32_t id;
  char name[nameLength];
};
#pragma pack(pop)
static_assert(sizeof(testRecord) == recordLength, "test record is 45 bytes");

inline testRecord makeRecord(std::int32_t id, const std::string& name) {
  testRecord r{};
  r.id = id;
  std::strncpy(r.name, name.c_str(), nameLength - 1);
  return r;
}

// The create layout of the test record.
inline std::string testFileSpec() { return idAndNameFileSpec(nameLength); }

struct client {
  std::array<unsigned char, 16> id{};
  explicit client(std::uint16_t slot) {
    id[12] = 'G';
    id[13] = 'X';
    id[14] = static_cast<unsigned char>(slot);
    id[15] = static_cast<unsigned char>(slot >> 8);
  }

  // Operations on the whole client (no position block).
  std::int16_t call(std::uint16_t op, std::string key = {}, std::int8_t keyNumber = 0,
                    std::vector<char> data = {}) {
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    return BTRCALLID(op, nullptr, data.empty() ? nullptr : data.data(), &length,
                     key.empty() ? nullptr : &key[0], static_cast<std::uint16_t>(key.size()),
                     keyNumber, id.data());
  }
  // A create (14) of the file at `uri` from `image`: a create layout
  // (create_images.h) with the mode as key number, or with key number 1
  // a table definition image.
  std::int16_t createWith(const std::string& uri, std::string image, std::int8_t keyNumber = 0) {
    std::string key = uri;
    std::uint32_t length = static_cast<std::uint32_t>(image.size());
    unsigned char scratch[128] = {};
    return BTRCALLID(14, scratch, &image[0], &length, &key[0],
                     static_cast<std::uint16_t>(key.size()), keyNumber, id.data());
  }
  // A file of test records.
  std::int16_t create(const std::string& uri, std::int8_t mode = 0) {
    return createWith(uri, testFileSpec(), mode);
  }
  std::int16_t createFromDefinition(const std::string& uri, std::string image) {
    return createWith(uri, std::move(image), 1);
  }
  std::int16_t drop(const std::string& uri) {
    std::string key = uri;
    unsigned char scratch[128] = {};
    return BTRCALLID(14, scratch, nullptr, nullptr, &key[0],
                     static_cast<std::uint16_t>(key.size() + 1), -128, id.data());
  }
  std::int16_t connect(const std::string& uri, std::int8_t mode = 0) {
    return call(78, uri + std::string(1, '\0'), mode);
  }
};

struct table {
  client& owner;
  unsigned char block[128] = {};
  std::vector<char> data = std::vector<char>(4096);
  std::uint32_t dataLength = 0;
  char key[256] = {};
  std::int8_t keyNumber = 0;

  explicit table(client& c) : owner(c) {}

  std::int16_t call(std::uint16_t op, std::uint32_t length, std::uint16_t keyLength) {
    dataLength = length;
    return BTRCALLID(op, block, data.data(), &dataLength, key, keyLength, keyNumber,
                     owner.id.data());
  }
  std::int16_t open(const std::string& uri, std::int8_t mode = 0, const std::string& owner = {}) {
    std::string name = uri;
    std::uint32_t length = owner.empty() ? 0 : static_cast<std::uint32_t>(owner.size() + 1);
    std::string ownerCopy = owner;
    return BTRCALLID(0, block, owner.empty() ? nullptr : &ownerCopy[0], &length, &name[0],
                     static_cast<std::uint16_t>(name.size() + 1), mode, this->owner.id.data());
  }
  std::int16_t close() { return call(1, 0, 0); }
  // Creates a file of test records at `uri` and opens it: the status of
  // the create when it failed, else that of the open.
  std::int16_t createAndOpen(const std::string& uri) {
    const std::int16_t created = owner.create(uri);
    return created != 0 ? created : open(uri);
  }

  std::int16_t insert(const testRecord& r) {
    std::memcpy(data.data(), &r, sizeof r);
    return call(2, sizeof r, sizeof key);
  }
  std::int16_t update(const testRecord& r) {
    std::memcpy(data.data(), &r, sizeof r);
    return call(3, sizeof r, sizeof key);
  }
  std::int16_t erase() { return call(4, 0, 0); }

  // Keyed reads on key 0 (an id) or key 1 (a name).
  std::int16_t read(std::uint16_t op, std::int32_t id) {
    keyNumber = 0;
    std::memcpy(key, &id, 4);
    return call(op, static_cast<std::uint32_t>(data.size()), 4);
  }
  std::int16_t readName(std::uint16_t op, const std::string& name) {
    keyNumber = 1;
    std::memset(key, 0, nameLength);
    std::strncpy(key, name.c_str(), nameLength - 1);
    return call(op, static_cast<std::uint32_t>(data.size()), nameLength);
  }
  std::int16_t move(std::uint16_t op) {
    return call(op, static_cast<std::uint32_t>(data.size()), sizeof key);
  }

  testRecord record() const {
    testRecord r;
    std::memcpy(&r, data.data(), sizeof r);
    return r;
  }

  // Count (byte 6) and record length (byte 0) of the statistics.
  std::int16_t stat(std::uint32_t& count, std::uint16_t& length, bool estimate = false) {
    const std::int8_t saved = keyNumber;
    keyNumber = estimate ? 1 : 0;
    const std::int16_t status = call(15, 1920 < data.size() ? 1920 : data.size(), 255);
    keyNumber = saved;
    std::memcpy(&count, data.data() + 6, 4);
    std::memcpy(&length, data.data(), 2);
    return status;
  }
  std::uint32_t count() {
    std::uint32_t n = 0;
    std::uint16_t length = 0;
    return stat(n, length) == 0 ? n : 0xFFFFFFFFu;
  }

  std::int16_t bookmark(std::uint32_t& mark) {
    const std::int16_t status = call(22, 4, sizeof key);
    std::memcpy(&mark, data.data(), 4);
    return status;
  }
  std::int16_t readByBookmark(std::uint32_t mark) {
    std::memcpy(data.data(), &mark, 4);
    return call(23, static_cast<std::uint32_t>(data.size()), sizeof key);
  }

  // Operation 40 with the records as one batch: u16 count, then per record
  // a u16 length and the image. Returns the status; `inserted` the count
  // the engine reports.
  std::int16_t bulkInsert(const std::vector<testRecord>& records, std::uint16_t& inserted) {
    std::vector<char> batch(2);
    for (const testRecord& r : records) {
      const char length[2] = {static_cast<char>(recordLength), 0};
      batch.insert(batch.end(), length, length + 2);
      const char* bytes = reinterpret_cast<const char*>(&r);
      batch.insert(batch.end(), bytes, bytes + recordLength);
    }
    const std::uint16_t n = static_cast<std::uint16_t>(records.size());
    std::memcpy(batch.data(), &n, 2);
    if (batch.size() > data.size()) data.resize(batch.size());
    std::memcpy(data.data(), batch.data(), batch.size());
    const std::int16_t status = call(40, static_cast<std::uint32_t>(batch.size()), sizeof key);
    std::memcpy(&inserted, data.data(), 2);
    return status;
  }
};

// Inserts (2) or updates (3) a record of the blob file (blob_file.h) with
// this id; its note takes whatever blob list the cursor has.
inline std::int16_t writeBlobRecord(table& t, std::uint16_t op, std::int32_t id) {
  std::memset(t.data.data(), 0, 14);
  std::memcpy(t.data.data(), &id, 4);
  return t.call(op, 14, sizeof t.key);
}

// Creates the blob file (blob_file.h; with `noteKey`, key 1 on the note)
// at `uri` and opens it on `t`: the status of the create when it failed,
// else that of the open.
inline std::int16_t createAndOpenBlobFile(table& t, const std::string& uri, bool noteKey = true) {
  const std::int16_t created = t.owner.createFromDefinition(uri, blobFileDefinition(noteKey));
  return created != 0 ? created : t.open(uri);
}

// 92 as the library sends it for a write: before the write the row's one
// value (`text`, for field 1) and the row's end, the first status that is
// not 0; after the write the end of the list.
inline std::int16_t sendBlobRow(client& c, table& t, const std::string& text) {
  qlm::db::blob value{static_cast<std::uint32_t>(text.size()), 1, text.data()};
  std::uint32_t length = sizeof value;
  const std::int16_t sent = BTRCALLID(92, t.block, &value, &length, nullptr, 0, 0, c.id.data());
  if (sent != 0) return sent;
  length = 0;
  return BTRCALLID(92, t.block, nullptr, &length, nullptr, 0,
                   static_cast<std::int8_t>(qlm::db::blobEndRowKeyNumber), c.id.data());
}
inline std::int16_t endBlobList(client& c, table& t) {
  std::uint32_t length = 0;
  return BTRCALLID(92, t.block, nullptr, &length, nullptr, 0, 0, c.id.data());
}

// The blob value of the current record ("status N" when 93 fails).
inline std::string blobOfCurrent(client& c, table& t) {
  qlm::db::blobHeader* header = nullptr;
  std::uint32_t length = sizeof header;
  const std::int16_t status = BTRCALLID(93, t.block, &header, &length, nullptr, 0, 0, c.id.data());
  if (status != 0 || header == nullptr || header->rows != 1) return "status " + std::to_string(status);
  std::uint32_t size = 0;
  std::memcpy(&size, header->nextBlob, 4);
  return std::string(reinterpret_cast<const char*>(header->nextBlob) + 6, size);
}

}  // namespace qlm::tests

#endif
