/*
 * Runs an engine over a temporary directory and builds the byte images the tests send to it.
 * Requests funnel through callOn: call passes it the fixture's own session, and open and
 * createUserFile go through call. The storage fields are read only in restart, so a test sets them
 * first and then restarts; cursor ids from before must be opened again, since the session is new.
 */
#include "engine_fixture.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace enginetest {

namespace nubo = qlm::db::protocol::nubo;
namespace core = qlm::db::engine::core;

tempDirectory::tempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "engcore.XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer, and m_path is
  // copied only afterwards.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

tempDirectory::~tempDirectory() {
  // With an error code, a failed removal is dropped instead of thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

engineFixture::engineFixture() { restart(); }

engineFixture::~engineFixture() {
  // The session goes before its engine, and both before the directory member removes the files
  // under them.
  session.reset();
  engine.reset();
}

void engineFixture::restart() {
  session.reset();
  // Emptied here because reset(new ...) further down would build the new engine while the old one
  // still had the same data directory open.
  engine.reset();
  core::options settings;
  settings.dataDirectory = directory.path() + "/data";
  settings.storageEnv = storageEnv;
  settings.closedForReopen = closedForReopen;
  settings.storageNews = storageNews;
  settings.storageReopen = storageReopen;
  engine.reset(new core::engine(settings));
  session = engine->openSession();
}

reply engineFixture::callOn(core::session& s, std::uint16_t operation, int keyNumber,
                            std::uint32_t cursor, const std::string& data,
                            std::uint32_t dataCapacity, const std::string& key,
                            std::uint16_t keyCapacity) {
  request r;
  r.operation = operation;
  r.keyNumber = static_cast<std::int8_t>(keyNumber);
  r.cursorId = cursor;
  r.data = data;
  r.dataCapacity = dataCapacity;
  r.key = key;
  r.keyCapacity = keyCapacity;
  return s.execute(r);
}

reply engineFixture::call(std::uint16_t operation, int keyNumber, std::uint32_t cursor,
                          const std::string& data, std::uint32_t dataCapacity,
                          const std::string& key, std::uint16_t keyCapacity) {
  return callOn(*session, operation, keyNumber, cursor, data, dataCapacity, key, keyCapacity);
}

std::uint32_t engineFixture::open(const std::string& file, int mode, const std::string& owner) {
  const reply r = call(opOpen, mode, 0, owner.empty() ? std::string() : owner + '\0', 0,
                       uri(file) + '\0');
  // 0 stands for any failed open; a test that needs the status sends opOpen through call.
  return r.status == 0 ? r.cursorId : 0;
}

std::uint32_t engineFixture::createUserFile() {
  if (call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status != 0) return 0;
  return open("user.dat");
}

std::string uri(const std::string& file, const std::string& database) {
  return "nubo://localhost/" + database + "?dbfile=" + file;
}

std::string userDefinition() {
  std::string image = qlm::tests::definitionOf(
      {{nubo::ft_integer, 4}, {nubo::ft_zstring, 33}, {nubo::ft_integer, 4}, {nubo::ft_integer, 4}},
      {{0, nubo::keyFlagExtendedType | nubo::keyFlagModifiable}});
  // Edits the image in place, so the string must not be resized while def is in use.
  auto* def = reinterpret_cast<nubo::tabledef*>(&image[0]);
  def->id = 1;
  def->pageSize = 2048;
  def->setTableNameA("user");
  def->setFileNameA("user.dat");
  // The field lengths added up: 4 + 33 + 4 + 4.
  def->fixedRecordLen = def->maxRecordLen = 45;
  return image;
}

std::string userRecord(std::int32_t id, const std::string& name) {
  std::string r(45, '\0');
  std::memcpy(&r[0], &id, 4);
  // At most 32 bytes are copied, so byte 36, the last of the name field, stays zero: a
  // 40-character name is cut to 32 and still terminated.
  std::memcpy(&r[4], name.data(), std::min<std::size_t>(name.size(), 32));
  return r;
}

std::int32_t userId(const std::string& record) {
  std::int32_t id = 0;
  if (record.size() >= 4) std::memcpy(&id, record.data(), 4);
  return id;
}

std::string userName(const std::string& record) {
  // The name field ends at 4 + 33 = 37; a shorter image, such as the data of a failed read, gives
  // an empty name.
  if (record.size() < 37) return std::string();
  const std::string field = record.substr(4, 33);
  return field.substr(0, field.find('\0'));
}

std::string intKey(std::int32_t id) { return std::string(reinterpret_cast<char*>(&id), 4); }

std::string little32(std::uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Too few bytes give 0, not an error: at 6, the offset of the record count in a stat reply, at
  // least 10 are needed.
  if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

std::string bulkBuffer(const std::vector<std::string>& records) {
  std::string out(2, '\0');
  // Count and lengths are 16-bit words, so neither may pass 65535. Two 45-byte records make 2 + 2
  // * (2 + 45) = 96 bytes.
  const auto count = static_cast<std::uint16_t>(records.size());
  std::memcpy(&out[0], &count, 2);
  for (const auto& r : records) {
    const auto length = static_cast<std::uint16_t>(r.size());
    out.append(reinterpret_cast<const char*>(&length), 2);
    out += r;
  }
  return out;
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once, even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace enginetest
