/*
 * Turns each benchmark step into one BTRCALLID call and hands the engine's status back unchanged,
 * 0 being success. Every call carries m_id, which tells the engine whose call it is; open passes
 * m_block, and the record operations pass the same block again, so open has to succeed first. The
 * record, key and batch buffers are members reused from call to call, which is why two threads
 * cannot share an object. bulkLoad sits on top and splits a long run of ids into batches.
 */
#include "qlm/db/engine/bench/bench_client.h"

#include "qlm/db/engine/client/btrcallid.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/file_spec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qlm::db::engine::bench {

namespace nubo = qlm::db::protocol::nubo;

namespace {

std::vector<char> fileSpecOf45ByteRecords() {
  std::vector<char> spec(nubo::fileSpecLength(1), 0);
  auto* head = reinterpret_cast<nubo::fileSpec*>(spec.data());
  head->recLen = recordLength;
  head->pageSize = 4096;
  head->indexCount = 1;
  nubo::keySpec* key = head->keySpecs();
  // Positions count from 1 here: this is the id that fillRecord writes at offset 0.
  key->keyPos = 1;
  key->keyLen = 4;
  key->flags = nubo::keyFlagExtendedType | nubo::keyFlagModifiable;
  key->extendedType = nubo::ft_integer;
  return spec;
}

}  // namespace

// `at` needs room for 45 bytes. Clearing them first leaves no remains of an earlier, longer text,
// so a record depends on its id and variant alone: id 7, variant 0 gives the four id bytes,
// "record 7/0" and zeroes.
void fillRecord(char* at, std::int32_t id, int variant) {
  std::memset(at, 0, recordLength);
  std::memcpy(at, &id, 4);
  std::snprintf(at + 4, recordLength - 4, "record %d/%d", id, variant);
}

// The first twelve bytes stay zero. Only the slot tells one object from another, so objects alive
// together need different slots.
benchClient::benchClient(std::uint16_t slot) {
  m_id[12] = 'G';
  m_id[13] = 'X';
  std::memcpy(&m_id[14], &slot, 2);
}

// Operation 25 goes out under this client's id alone; a destructor has no way to return the
// status, so it is dropped.
benchClient::~benchClient() {
  std::uint32_t length = 0;
  BTRCALLID(25, nullptr, nullptr, &length, nullptr, 0, 0, m_id.data());
}

std::int16_t benchClient::create(const std::string& uri) {
  std::vector<char> spec = fileSpecOf45ByteRecords();
  std::string key = uri;
  std::uint32_t length = static_cast<std::uint32_t>(spec.size());
  // A block of its own keeps m_block untouched, so creating a file does not disturb the one this
  // object has open.
  unsigned char scratch[128] = {};
  return BTRCALLID(14, scratch, spec.data(), &length, &key[0],
                   static_cast<std::uint16_t>(key.size()), 0, m_id.data());
}

std::int16_t benchClient::open(const std::string& uri) {
  std::string key = uri;
  std::uint32_t length = 0;
  return BTRCALLID(0, m_block, nullptr, &length, &key[0],
                   static_cast<std::uint16_t>(key.size() + 1), 0, m_id.data());
}

std::int16_t benchClient::insert(std::int32_t id) {
  fillRecord(m_record, id);
  std::uint32_t length = recordLength;
  // m_key goes in at its full size as room, not as a key: nothing is put in it beforehand.
  return BTRCALLID(2, m_block, m_record, &length, m_key, sizeof m_key, 0, m_id.data());
}

std::int16_t benchClient::insertImage(const std::string& image) {
  std::memcpy(m_record, image.data(), std::min(image.size(), sizeof m_record));
  std::uint32_t length = static_cast<std::uint32_t>(image.size());
  return BTRCALLID(2, m_block, m_record, &length, m_key, sizeof m_key, 0, m_id.data());
}

// The record is found by the 4 key bytes, and fillRecord writes the same id into the new image, so
// the key value stays as it was and only the text changes.
std::int16_t benchClient::updateByKey(std::int32_t id, int variant) {
  fillRecord(m_record, id, variant);
  std::memcpy(m_key, &id, 4);
  std::uint32_t length = recordLength;
  return BTRCALLID(70, m_block, m_record, &length, m_key, 4, 0, m_id.data());
}

std::int16_t benchClient::updateImageByKey(const std::string& image, std::int32_t id) {
  std::memcpy(m_record, image.data(), std::min(image.size(), sizeof m_record));
  std::memcpy(m_key, &id, 4);
  std::uint32_t length = static_cast<std::uint32_t>(image.size());
  return BTRCALLID(70, m_block, m_record, &length, m_key, 4, 0, m_id.data());
}

std::int16_t benchClient::readEqual(std::int32_t id) {
  std::memcpy(m_key, &id, 4);
  // On the way in the length is the room in m_record, 256 bytes, not the record's size.
  std::uint32_t length = sizeof m_record;
  return BTRCALLID(5, m_block, m_record, &length, m_key, 4, 0, m_id.data());
}

std::int16_t benchClient::deleteByKey(std::int32_t id) {
  std::memcpy(m_key, &id, 4);
  std::uint32_t length = 0;
  return BTRCALLID(71, m_block, m_record, &length, m_key, 4, 0, m_id.data());
}

// No block, data or key goes along, so this suits only operations that need nothing but the client
// id, such as beginning or ending a transaction.
std::int16_t benchClient::whole(std::uint16_t op) {
  std::uint32_t length = 0;
  return BTRCALLID(op, nullptr, nullptr, &length, nullptr, 0, 0, m_id.data());
}

std::int16_t benchClient::bulkInsert(std::int32_t first, std::uint16_t count) {
  // Layout: a 2-byte count, then for each record a 2-byte length and its 45 bytes. A full batch of
  // 1373 records takes 2 + 1373 * 47 = 64533 bytes, just within bulkBufferSize.
  m_batch.resize(2 + count * (2 + recordLength));
  std::memcpy(&m_batch[0], &count, 2);
  char* at = &m_batch[2];
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t length = recordLength;
    std::memcpy(at, &length, 2);
    fillRecord(at + 2, first + i);
    at += 2 + recordLength;
  }
  std::uint32_t length = static_cast<std::uint32_t>(m_batch.size());
  return BTRCALLID(40, m_block, &m_batch[0], &length, m_key, sizeof m_key, 0, m_id.data());
}

std::int16_t benchClient::bulkInsertImages(const std::vector<std::string>& images) {
  // Starts again from the two count bytes, dropping what the last call left in the shared buffer.
  // The count and each image length are 16-bit fields, so both must stay below 65536.
  m_batch.assign(2, '\0');
  const auto count = static_cast<std::uint16_t>(images.size());
  std::memcpy(&m_batch[0], &count, 2);
  for (const std::string& image : images) {
    const auto length = static_cast<std::uint16_t>(image.size());
    m_batch.insert(m_batch.end(), reinterpret_cast<const char*>(&length),
                   reinterpret_cast<const char*>(&length) + 2);
    m_batch.insert(m_batch.end(), image.begin(), image.end());
  }
  std::uint32_t length = static_cast<std::uint32_t>(m_batch.size());
  return BTRCALLID(40, m_block, &m_batch[0], &length, m_key, sizeof m_key, 0, m_id.data());
}

std::int16_t benchClient::extendedFrom(std::int32_t id, const std::string& request,
                                       std::uint32_t& returned) {
  // Sized once: clearing 64 KB on every call would be timed with the call.
  if (m_batch.size() < std::max<std::size_t>(request.size(), bulkBufferSize))
    m_batch.resize(std::max<std::size_t>(request.size(), bulkBufferSize));
  std::memcpy(&m_batch[0], request.data(), request.size());
  std::memcpy(m_key, &id, 4);
  // The same buffer carries the request out and the rows back, so the length passed is its whole
  // size; the request states its own length in its first two bytes.
  returned = static_cast<std::uint32_t>(m_batch.size());
  return BTRCALLID(72, m_block, &m_batch[0], &returned, m_key, 4, 0, m_id.data());
}

// For 20000 records this sends 14 batches of 1373 and a last one of 778. A failed batch throws at
// once, and the batches before it are not taken back here; a count of 0 sends nothing.
void bulkLoad(benchClient& c, std::int32_t first, std::int32_t count) {
  for (std::int32_t done = 0; done < count;) {
    const std::uint16_t n =
        static_cast<std::uint16_t>(std::min<std::int32_t>(recordsPerBatch, count - done));
    if (c.bulkInsert(first + done, n) != 0) throw std::runtime_error("bulk insert failed");
    done += n;
  }
}

}  // namespace qlm::db::engine::bench
