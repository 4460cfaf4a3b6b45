#ifndef QLM_DB_ENGINE_BENCH_BENCH_CLIENT_H
#define QLM_DB_ENGINE_BENCH_BENCH_CLIENT_H

// One database object's view of the engine for the benchmark: a client id,
// one open file and the engine calls it times, made straight through
// BTRCALLID. The records are 45 bytes (an integer id at 0, then text) unless
// the caller sends images of its own. One thread uses an object.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qlm::db::engine::bench {

constexpr std::uint16_t recordLength = 45;
constexpr std::uint32_t bulkBufferSize = 64535;  // what the programs pass
// Records of one bulk buffer of 45-byte records, as the library packs them.
constexpr std::uint16_t recordsPerBatch = (bulkBufferSize - 2) / (2 + recordLength);

// The 45-byte record of an id; `variant` changes its text.
void fillRecord(char* at, std::int32_t id, int variant = 0);

class benchClient {
public:
  explicit benchClient(std::uint16_t slot);
  ~benchClient();
  benchClient(const benchClient&) = delete;
  benchClient& operator=(const benchClient&) = delete;

  // A file of 45-byte records with one unique integer key on the id.
  std::int16_t create(const std::string& uri);
  std::int16_t open(const std::string& uri);
  std::int16_t insert(std::int32_t id);
  std::int16_t insertImage(const std::string& image);
  std::int16_t updateByKey(std::int32_t id, int variant);
  std::int16_t updateImageByKey(const std::string& image, std::int32_t id);
  std::int16_t readEqual(std::int32_t id);
  std::int16_t deleteByKey(std::int32_t id);
  // Operations on the client as a whole (19, 20, 21, ...).
  std::int16_t whole(std::uint16_t op);
  // One operation 40 with the ids [first, first + count).
  std::int16_t bulkInsert(std::int32_t first, std::uint16_t count);
  // One operation 40 with the given images.
  std::int16_t bulkInsertImages(const std::vector<std::string>& images);
  // Operation 72 from `id` with an extended-read request; the reply's
  // data length goes to `returned`.
  std::int16_t extendedFrom(std::int32_t id, const std::string& request,
                            std::uint32_t& returned);

private:
  std::array<unsigned char, 16> m_id{};
  unsigned char m_block[128] = {};
  char m_record[256] = {};
  char m_key[255] = {};
  std::vector<char> m_batch;
};

// Loads ids [first, first + count) in full bulk buffers.
void bulkLoad(benchClient& c, std::int32_t first, std::int32_t count);

}  // namespace qlm::db::engine::bench

#endif
