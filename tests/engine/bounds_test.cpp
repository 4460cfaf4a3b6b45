// Replies, blob values and memory within bounds: an extended read whose
// rows (or their blob values) would pass the frame limit stops with the
// rows so far and goes on with the next request, inside a transaction that
// survives it; counts and lengths that 16 bits cannot hold are never sent;
// a blob slot's address is never stored; idle connections give back what
// they cached. Runs on a server and (with "-- --local") on a local
// directory.

#define BOOST_TEST_MODULE engine_bounds
#include <boost/test/unit_test.hpp>

#include "database_place.h"
#include "blob_file.h"
#include "engine_calls.h"
#include "server_process.h"

#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator statistics (gcc ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace qlm::tests {
namespace {

std::string fileUri(const std::string& database, const std::string& file) {
  return databasePlace::instance().fileUri(database, file);
}

// A file of records `length` bytes long whose first 4 bytes are a unique
// Integer key; opened on `t`.
void createWideFile(client& c, table& t, const std::string& database, std::uint16_t length) {
  const std::string uri = fileUri(database, "w.dat");
  BOOST_REQUIRE(c.createWith(uri, idFileSpec(length)) == 0);
  BOOST_REQUIRE(t.open(uri) == 0);
}

// Bulk-inserts records `first` to `last` of `length` bytes (the id first).
void fillWide(table& t, std::int32_t first, std::int32_t last, std::uint16_t length) {
  const std::int32_t perBatch = std::max(1, 4000000 / (length + 2));
  for (std::int32_t id = first; id <= last;) {
    const std::int32_t n = std::min(perBatch, last - id + 1);
    std::vector<char> batch(2 + std::size_t(n) * (2 + length), 0);
    std::memcpy(batch.data(), &n, 2);
    for (std::int32_t i = 0; i < n; ++i, ++id) {
      char* at = batch.data() + 2 + std::size_t(i) * (2 + length);
      std::memcpy(at, &length, 2);
      std::memcpy(at + 2, &id, 4);
      at[2 + length - 1] = static_cast<char>(id);
    }
    if (t.data.size() < batch.size()) t.data.resize(batch.size());
    std::memcpy(t.data.data(), batch.data(), batch.size());
    BOOST_REQUIRE_EQUAL(t.call(40, static_cast<std::uint32_t>(batch.size()), sizeof t.key), 0);
  }
}

// An extended-read request without conditions: type letters, max rows and
// result fields (length, position).
// With `negativeIds` one condition: the Integer at 0 is below 0.
std::vector<char> readRequest(const char* type, std::uint16_t maxRows,
                              const std::vector<std::pair<std::uint16_t, std::uint16_t>>& fields,
                              bool negativeIds = false) {
  const std::size_t terms = negativeIds ? 11 : 0;
  std::vector<char> r(12 + terms + 4 * fields.size(), 0);
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&r[at], &v, 2); };
  put16(0, static_cast<std::uint16_t>(r.size()));
  r[2] = type[0];
  r[3] = type[1];
  put16(6, negativeIds ? 1 : 0);
  if (negativeIds) {
    r[8] = static_cast<char>(nubo::ft_integer);
    put16(9, 4);  // length; position 0, then "<", no connector, the value 0
    r[13] = 3;
  }
  const std::size_t at = 8 + terms;
  put16(at, maxRows);
  put16(at + 2, static_cast<std::uint16_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    put16(at + 4 + 4 * i, fields[i].first);
    put16(at + 6 + 4 * i, fields[i].second);
  }
  return r;
}

struct replyRows {
  std::int16_t status = 0;
  std::uint16_t count = 0;
  std::vector<std::uint16_t> lengths;
  std::vector<std::uint32_t> bookmarks;
  std::vector<std::string> images;
  std::uint32_t dataLength = 0;
};

// Sends an extended read (operation `op`) with `request` and room for
// `capacity` bytes, and walks its rows within the returned length.
replyRows extendedRead(table& t, std::uint16_t op, const std::vector<char>& request,
                       std::uint32_t capacity) {
  if (t.data.size() < capacity) t.data.resize(capacity);
  std::memcpy(t.data.data(), request.data(), request.size());
  replyRows r;
  r.status = t.call(op, capacity, sizeof t.key);
  r.dataLength = t.dataLength;
  if ((r.status != 0 && r.status != 9) || t.dataLength < 2) return r;
  std::memcpy(&r.count, t.data.data(), 2);
  std::size_t at = 2;
  for (unsigned i = 0; i < r.count && at + 6 <= t.dataLength; ++i) {
    std::uint16_t length = 0;
    std::uint32_t bookmark = 0;
    std::memcpy(&length, &t.data[at], 2);
    std::memcpy(&bookmark, &t.data[at + 2], 4);
    r.lengths.push_back(length);
    r.bookmarks.push_back(bookmark);
    r.images.emplace_back(&t.data[at + 6], std::min<std::size_t>(length, t.dataLength - at - 6));
    at += 6 + length;
  }
  return r;
}

// The value record `id` gets: its id in the first bytes, then a pattern.
std::string blobValueOf(std::int32_t id, std::size_t size) {
  std::string v(size, static_cast<char>('a' + id % 26));
  std::memcpy(&v[0], &id, 4);
  return v;
}

// Inserts record `id` with `value` (operation 92, its row's end, then 2);
// the image's address bytes hold `address`.
void insertWithBlob(client& c, table& t, std::int32_t id, const std::string& value,
                    std::uint64_t address = 0) {
  BOOST_REQUIRE(sendBlobRow(c, t, value) == 0);
  std::memset(t.data.data(), 0, 14);
  std::memcpy(t.data.data(), &id, 4);
  const std::uint16_t valueLength = static_cast<std::uint16_t>(value.size());
  std::memcpy(t.data.data() + 4, &valueLength, 2);
  std::memcpy(t.data.data() + 6, &address, 8);
  BOOST_REQUIRE_EQUAL(t.call(2, 14, sizeof t.key), 0);
}

// Operation 93: every value of the last read, row by row ("status N" as the
// only entry when it fails).
std::vector<std::string> blobValues(client& c, table& t) {
  db::blobHeader* header = nullptr;
  std::uint32_t length = sizeof header;
  const std::int16_t status = BTRCALLID(93, t.block, &header, &length, nullptr, 0, 0, c.id.data());
  if (status != 0 || header == nullptr) return {"status " + std::to_string(status)};
  std::vector<std::string> values;
  const unsigned char* at = header->nextBlob;
  for (unsigned row = 0; row < header->rows; ++row) {
    for (unsigned f = 0; f < header->fieldCount; ++f) {
      std::uint32_t size = 0;
      std::memcpy(&size, at, 4);
      values.emplace_back(reinterpret_cast<const char*>(at) + 6, size);
      at += 8 + size;
    }
  }
  return values;
}

// Resident and virtual size of a process, in kB, from /proc.
long procStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Waits until the server's resident size has settled (sessions end, idle
// ones let go, and the storage flushes what was written, each on threads of
// their own): the same within 2 MB for a second. Returns it in MB.
long settledResidentMb(pid_t pid) {
  long low = procStatus(pid, "VmRSS"), high = low;
  int steady = 0;
  for (int i = 0; i < 100 && steady < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long now = procStatus(pid, "VmRSS");
    low = std::min(low, now);
    high = std::max(high, now);
    if (high - low < 2048) {
      ++steady;
    } else {
      steady = 0;
      low = high = now;
    }
  }
  return procStatus(pid, "VmRSS") / 1024;
}

// One bulk insert of `count` records of 60,000 bytes from `first` on
// (about 60 KB each); `buffer` is reused from call to call.
std::int16_t bulkWide(table& t, std::vector<char>& buffer, std::int32_t first, std::int32_t count) {
  constexpr std::uint16_t length = 60000;
  buffer.assign(2 + std::size_t(count) * (2 + length), 0);
  std::memcpy(buffer.data(), &count, 2);
  for (std::int32_t i = 0; i < count; ++i) {
    char* at = buffer.data() + 2 + std::size_t(i) * (2 + length);
    std::memcpy(at, &length, 2);
    const std::int32_t id = first + i;
    std::memcpy(at + 2, &id, 4);
    for (std::size_t b = 6; b < 2u + length; b += 64) at[b] = static_cast<char>(id + b);
  }
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  return BTRCALLID(40, t.block, buffer.data(), &size, t.key, sizeof t.key, 0, t.owner.id.data());
}

// A writer adds 24 times 12 MB to a fresh server; before each, one more
// reader (of `readers`) reads a few records and then stays idle. Returns
// how much the server's resident size grew, in MB.
long growthAfterWritesWithIdleReaders(int readers) {
  serverProcess server;
  const long fresh = settledResidentMb(server.pid());
  client writer(100);
  table w(writer);
  const std::string uri = server.uri("idle?dbfile=w.dat");
  BOOST_REQUIRE(writer.createWith(uri, idFileSpec(60000)) == 0);
  BOOST_REQUIRE(w.open(uri) == 0);
  std::vector<char> buffer;
  std::int32_t next = 1;
  BOOST_REQUIRE(bulkWide(w, buffer, next, 100) == 0);
  next += 100;
  std::vector<std::unique_ptr<client>> clients;
  std::vector<std::unique_ptr<table>> tables;
  for (int i = 0; i < 24; ++i) {
    if (i < readers) {
      clients.push_back(std::make_unique<client>(200 + i));
      tables.push_back(std::make_unique<table>(*clients.back()));
      table& r = *tables.back();
      r.data.resize(65536);
      BOOST_REQUIRE(r.open(uri) == 0);
      BOOST_REQUIRE(r.read(12, 0) == 0);
      for (int step = 0; step < 20; ++step) BOOST_REQUIRE(r.move(6) == 0);
    }
    BOOST_REQUIRE(bulkWide(w, buffer, next, 200) == 0);
    next += 200;
  }
  const long grown = settledResidentMb(server.pid()) - fresh;
  for (auto& c : clients) BOOST_REQUIRE(c->call(25) == 0);
  BOOST_REQUIRE(writer.call(25) == 0);
  return grown;
}

}  // namespace

BOOST_AUTO_TEST_CASE(idle_connections_hold_no_more_than_they_need,
                     *boost::unit_test::precondition(onServerOnly)) {
  // A writer's 24 x 12 MB make a fresh server no larger than the memory
  // tables the storage keeps of its latest writes, once the writer idles:
  // what its calls freed goes back. 24 readers that read and then stay idle
  // while a writer goes on cost the server no more than 50 MB over the same
  // writes without them; eight connections that each sent a 40 MB insert
  // and stay idle cost it no more than 50 MB over what it keeps once they
  // have left, and the large calls' buffers go back to the system: idle or
  // gone, they leave the server no more than 50 MB above its size before
  // them and the memory tables the storage keeps of its latest writes.
  const long withoutReaders = growthAfterWritesWithIdleReaders(0);
  const long withReaders = growthAfterWritesWithIdleReaders(24);

  const pid_t server = databasePlace::instance().serverPid();
  client writer(100);
  table w(writer);
  createWideFile(writer, w, "idle", 60000);
  const long beforeLargeCalls = settledResidentMb(server);
  std::vector<char> buffer;
  std::int32_t next = 1;
  std::vector<std::unique_ptr<client>> clients;
  std::vector<std::unique_ptr<table>> tables;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<client>(300 + i));
    tables.push_back(std::make_unique<table>(*clients.back()));
    BOOST_REQUIRE(tables.back()->open(fileUri("idle", "w.dat")) == 0);
    BOOST_REQUIRE(bulkWide(*tables.back(), buffer, next, 680) == 0);  // 40.8 MB
    next += 680;
  }
  buffer = std::vector<char>();
  const long insertersIdle = settledResidentMb(server);
  for (auto& c : clients) BOOST_REQUIRE(c->call(25) == 0);
  tables.clear();
  clients.clear();
  const long insertersGone = settledResidentMb(server);

  BOOST_TEST_MESSAGE("server resident memory grown by 24 x 12 MB of writes: " << withoutReaders
                     << " MB, with 24 idle readers " << withReaders
                     << " MB; before 8 connections each sent a 40 MB insert "
                     << beforeLargeCalls << " MB, while they stay idle " << insertersIdle
                     << " MB, once they left " << insertersGone << " MB");
#if defined(__SANITIZE_ADDRESS__)
  // A server built with AddressSanitizer keeps freed memory in quarantine
  // and maps shadow memory for what it touches: its resident size says
  // nothing about what a connection keeps. The plain build checks the bound;
  // here the same calls run for the sanitizer's sake alone.
  BOOST_TEST_MESSAGE("resident sizes not compared: the server is built with AddressSanitizer");
#else
  // The memory table being filled and the four written last, 32 MB each
  // (kept to check transactions for conflicts), with what they cost.
  constexpr long storageKeeps = 200;
  BOOST_TEST(withoutReaders <= storageKeeps);
  BOOST_TEST(withReaders - withoutReaders <= 50);
  BOOST_TEST(insertersIdle - insertersGone <= 50);
  BOOST_TEST(insertersIdle - beforeLargeCalls <= storageKeeps + 50);
  BOOST_TEST(insertersGone - beforeLargeCalls <= storageKeeps + 50);
#endif
}

BOOST_AUTO_TEST_CASE(a_reply_past_the_frame_limit_stops_and_the_transaction_lives) {
  // 1,600 rows of 1,000 copies of a 45-byte record (45,000 bytes each) are
  // 72 MB: more than one reply may carry, whatever data length the caller
  // names. The read stops with the rows that fit (status 0), goes on from
  // there, and the caller's transaction outlives it.
  client c(1);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri("bounds", "t.dat")) == 0);
  std::vector<testRecord> records;
  for (std::int32_t id = 1; id <= 1600; ++id) records.push_back(makeRecord(id, "n"));
  std::uint16_t inserted = 0;
  BOOST_REQUIRE(t.bulkInsert(records, inserted) == 0);

  BOOST_REQUIRE(c.call(19) == 0);
  BOOST_REQUIRE(t.insert(makeRecord(5000, "in the transaction")) == 0);
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> copies(1000, {recordLength, 0});
  const std::uint32_t capacity = 80u << 20;
  BOOST_REQUIRE(t.read(12, 0) == 0);
  std::vector<char> request = readRequest("UC", 0, copies);
  unsigned total = 0, replies = 0;
  std::int16_t status = 0;
  std::int32_t expected = 1;
  while (status == 0 && replies < 10) {
    const replyRows r = extendedRead(t, 36, request, capacity);
    status = r.status;
    ++replies;
    BOOST_REQUIRE_MESSAGE(status == 0 || status == 9, "status " << status);
    BOOST_TEST(r.dataLength <= (64u << 20));
    BOOST_REQUIRE(r.images.size() == r.count);
    for (std::size_t i = 0; i < r.images.size(); ++i, ++expected) {
      BOOST_REQUIRE(r.lengths[i] == 45000u);
      std::int32_t id = 0;
      std::memcpy(&id, r.images[i].data() + 999 * recordLength, 4);  // the last copy
      BOOST_REQUIRE(id == (expected > 1600 ? 5000 : expected));
    }
    total += r.count;
    request = readRequest("EG", 0, copies);
  }
  BOOST_TEST(status == 9);
  BOOST_TEST(replies >= 2u);
  BOOST_TEST(total == 1601u);
  BOOST_TEST(c.call(20) == 0);
  BOOST_TEST(t.read(5, 5000) == 0);
}

BOOST_AUTO_TEST_CASE(a_read_that_matches_nothing_reserves_nothing,
                     *boost::unit_test::precondition(onServerOnly)) {
  // Max rows 65535 of 45,000 bytes and a data length of 4 GB ask for room
  // that no row ever fills.
  client c(2);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri("bounds", "none.dat")) == 0);
  BOOST_REQUIRE(t.insert(makeRecord(1, "one")) == 0);
  const pid_t server = databasePlace::instance().serverPid();
  const long before = procStatus(server, "VmSize");
  BOOST_REQUIRE(t.read(12, 0) == 0);
  const std::vector<char> request = readRequest(
      "UC", 65535, std::vector<std::pair<std::uint16_t, std::uint16_t>>(1000, {recordLength, 0}),
      true);
  std::memcpy(t.data.data(), request.data(), request.size());
  std::uint32_t length = 0xFFFFFFF0u;  // far more than the buffer: no row may come back
  BOOST_TEST(BTRCALLID(36, t.block, t.data.data(), &length, t.key, sizeof t.key, 0,
                       c.id.data()) == 9);
  BOOST_TEST(length == 2u);
  const long after = procStatus(server, "VmSize");
  BOOST_TEST_MESSAGE("server address space " << before / 1024 << " MB, after the read "
                                             << after / 1024 << " MB");
  BOOST_TEST(after - before < 512L * 1024);
}

BOOST_AUTO_TEST_CASE(lengths_and_counts_that_16_bits_cannot_hold_are_never_sent) {
  client c(3);
  // Fields that add up to 80,000 bytes make rows no length word describes.
  table wide(c);
  createWideFile(c, wide, "wrap", 60000);
  fillWide(wide, 1, 2, 60000);
  BOOST_REQUIRE(wide.read(12, 0) == 0);
  replyRows r = extendedRead(wide, 36, readRequest("UC", 10, {{40000, 0}, {40000, 0}}), 1u << 20);
  BOOST_TEST(r.status == 62);
  // Whole rows of 60,000 bytes are fine.
  r = extendedRead(wide, 36, readRequest("UC", 10, {{60000, 0}}), 1u << 20);
  BOOST_TEST(r.status == 9);
  BOOST_TEST(r.count == 2u);

  // 70,000 rows without fields (6 bytes each) fit the buffer but not a
  // 16-bit count: 65,535 come first, the rest with the next request.
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri("wrap", "t.dat")) == 0);
  for (std::int32_t first = 1; first <= 70000; first += 10000) {
    std::vector<testRecord> records;
    for (std::int32_t id = first; id < first + 10000; ++id) records.push_back(makeRecord(id, "n"));
    std::uint16_t inserted = 0;
    BOOST_REQUIRE(t.bulkInsert(records, inserted) == 0);
  }
  BOOST_REQUIRE(t.read(12, 0) == 0);
  r = extendedRead(t, 36, readRequest("UC", 0, {}), 1u << 20);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.count == 65535u);
  BOOST_TEST(r.dataLength == 2u + 6u * 65535u);
  BOOST_REQUIRE(!r.bookmarks.empty());
  r = extendedRead(t, 36, readRequest("EG", 0, {}), 1u << 20);
  BOOST_TEST(r.status == 9);
  BOOST_TEST(r.count == 70000u - 65535u);
}

BOOST_AUTO_TEST_CASE(blob_values_past_the_frame_limit_come_in_several_replies) {
  // 1,300 values of 60 KB (78 MB) cannot come back in one answer of 93: the
  // extended read holds back the rows whose values would not fit, and every
  // value arrives; the transaction around the read commits.
  client c(4);
  table t(c);
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("blobs", "b.dat"), false) == 0);
  constexpr std::int32_t records = 1300;
  constexpr std::size_t valueSize = 60000;
  for (std::int32_t id = 1; id <= records; ++id) insertWithBlob(c, t, id, blobValueOf(id, valueSize));

  BOOST_REQUIRE(c.call(19) == 0);
  insertWithBlob(c, t, records + 1, blobValueOf(records + 1, valueSize));
  BOOST_REQUIRE_EQUAL(t.read(5, 1), 0);
  std::vector<char> request = readRequest("UC", 0, {{14, 0}});
  std::int32_t expected = 1;
  unsigned replies = 0;
  std::int16_t status = 0;
  while (status == 0 && replies < 10) {
    const replyRows r = extendedRead(t, 36, request, 1u << 20);
    status = r.status;
    ++replies;
    BOOST_REQUIRE_MESSAGE(status == 0 || status == 9, "status " << status);
    const std::vector<std::string> values = blobValues(c, t);
    BOOST_REQUIRE_MESSAGE(values.size() == r.count,
                          (values.empty() ? std::string() : values[0].substr(0, 20)));
    for (std::size_t i = 0; i < values.size(); ++i, ++expected)
      BOOST_REQUIRE(values[i] == blobValueOf(expected, valueSize));
    request = readRequest("EG", 0, {{14, 0}});
  }
  BOOST_TEST(status == 9);
  BOOST_TEST(replies >= 2u);
  BOOST_TEST(expected == records + 2);
  BOOST_TEST(c.call(20) == 0);
  BOOST_TEST(t.read(5, records + 1) == 0);
}

BOOST_AUTO_TEST_CASE(a_blob_slot_keeps_no_address) {
  // The writer's address in the slot means nothing to any reader: the
  // stored image has zeros there, read by key or by an extended read.
  client c(5);
  table t(c);
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("address", "b.dat"), false) == 0);
  insertWithBlob(c, t, 1, "the value", 0x1122334455667788ull);
  BOOST_REQUIRE(t.read(5, 1) == 0);
  std::uint64_t address = 1;
  std::memcpy(&address, t.data.data() + 6, 8);
  BOOST_TEST(address == 0u);
  std::uint16_t valueLength = 0;
  std::memcpy(&valueLength, t.data.data() + 4, 2);
  BOOST_TEST(valueLength == 9u);
  // An update stores no address either.
  std::memcpy(t.data.data() + 6, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  BOOST_REQUIRE(t.call(3, 14, sizeof t.key) == 0);
  BOOST_REQUIRE(t.read(12, 0) == 0);
  const replyRows r = extendedRead(t, 36, readRequest("UC", 1, {{14, 0}}), 4096);
  BOOST_REQUIRE(r.images.size() == 1u);
  BOOST_TEST(r.images[0].substr(6, 8) == std::string(8, '\0'));
}

BOOST_AUTO_TEST_CASE(a_write_refused_for_its_size_keeps_the_blob_values_sent) {
  // 97 comes before anything is sent: the values sent for the write wait
  // for the next one.
  client c(6);
  table t(c);
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("refused", "b.dat"), false) == 0);
  BOOST_REQUIRE(sendBlobRow(c, t, "kept!") == 0);
  std::vector<char> huge(65u << 20, 0);  // past the frame limit: never sent, never read
  std::int32_t id = 1;
  std::memcpy(huge.data(), &id, 4);
  std::uint32_t length = static_cast<std::uint32_t>(huge.size());
  BOOST_REQUIRE(BTRCALLID(2, t.block, huge.data(), &length, t.key, sizeof t.key, 0, c.id.data()) == 97);
  std::memset(t.data.data(), 0, 14);
  std::memcpy(t.data.data(), &id, 4);
  t.data[4] = 5;
  BOOST_REQUIRE(t.call(2, 14, sizeof t.key) == 0);
  BOOST_REQUIRE(t.read(5, 1) == 0);
  BOOST_TEST(blobValues(c, t) == std::vector<std::string>{"kept!"});
}

BOOST_AUTO_TEST_CASE(a_reset_lets_go_of_what_the_library_kept_for_the_cursors) {
  // The blob values of the last read stay in this process for the caller;
  // a reset closes every file of the client, and they go with them.
  client c(7);
  table t(c);
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("reset", "b.dat"), false) == 0);
  constexpr std::size_t valueSize = 1u << 20;
  for (std::int32_t id = 1; id <= 24; ++id) insertWithBlob(c, t, id, blobValueOf(id, valueSize));
  BOOST_REQUIRE(t.read(5, 1) == 0);
  const replyRows r = extendedRead(t, 36, readRequest("UC", 0, {{14, 0}}), 1u << 20);
  BOOST_REQUIRE(r.count == 24u);
  db::blobHeader* header = nullptr;
  std::uint32_t length = sizeof header;
  BOOST_REQUIRE(BTRCALLID(93, t.block, &header, &length, nullptr, 0, 0, c.id.data()) == 0);
  const auto heldBytes = [] {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer its own allocator serves malloc, and mallinfo2
    // knows nothing of it (it answers zeros).
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() >> 20);
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) >> 20);
#endif
  };
  const long before = heldBytes();
  BOOST_REQUIRE(c.call(28) == 0);
  const long after = heldBytes();
  BOOST_TEST_MESSAGE("client heap " << before << " MB, after the reset " << after << " MB");
  BOOST_TEST(before - after >= 20);
}

}  // namespace qlm::tests
