#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine_fixture.h"
#include "qlm/db/protocol/nubo/field_types.h"

using namespace enginetest;
namespace nubo = qlm::db::protocol::nubo;

namespace {

enum : std::uint16_t { opNextExtended = 36, opPreviousExtended = 37, opStepNextExtended = 38,
                       opKeyedForward = 72, opKeyedBackward = 73, opMultiSeek = 95 };

// An extended-read request under construction.
struct requestBuilder {
  std::string type = "EG";
  std::uint16_t reject = 1;
  std::string terms;
  std::uint16_t termCount = 0;
  std::uint16_t maxRows = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> fields = {{45, 0}};

  static void put16(std::string& o, std::uint16_t v) { o.append(reinterpret_cast<const char*>(&v), 2); }
  requestBuilder& term(std::uint8_t fieldType, std::uint16_t length, std::uint16_t position,
                       std::uint8_t comparison, std::uint8_t connector, const std::string& data) {
    terms.push_back(static_cast<char>(fieldType));
    put16(terms, length);
    put16(terms, position);
    terms.push_back(static_cast<char>(comparison));
    terms.push_back(static_cast<char>(connector));
    terms += data;
    ++termCount;
    return *this;
  }
  std::string build() const {
    std::string r(2, '\0');
    r += type;
    put16(r, reject);
    put16(r, termCount);
    r += terms;
    put16(r, maxRows ? maxRows : static_cast<std::uint16_t>(57000 / 51));
    put16(r, static_cast<std::uint16_t>(fields.size()));
    for (const auto& f : fields) {
      put16(r, f.first);
      put16(r, f.second);
    }
    const auto length = static_cast<std::uint16_t>(r.size());
    std::memcpy(&r[0], &length, 2);
    return r;
  }
};

struct row {
  std::uint32_t bookmark;
  std::string image;
};

std::vector<row> rowsOf(const reply& r) {
  std::vector<row> rows;
  if (r.data.size() < 2) return rows;
  const auto* p = reinterpret_cast<const unsigned char*>(r.data.data());
  const unsigned count = p[0] | (p[1] << 8);
  std::size_t at = 2;
  for (unsigned i = 0; i < count && at + 6 <= r.data.size(); ++i) {
    const unsigned length = p[at] | (p[at + 1] << 8);
    row one;
    one.bookmark = little32(r.data, at + 2);
    one.image = r.data.substr(at + 6, length);
    rows.push_back(one);
    at += 6 + length;
  }
  return rows;
}

struct userRows : engineFixture {
  userRows() {
    c = createUserFile();
    BOOST_REQUIRE(c != 0);
    std::vector<std::string> batch;
    for (int id = 1; id <= 20002; ++id) {
      batch.push_back(userRecord(id, id == 1 ? "velmar" : std::to_string(id)));
      if (batch.size() == 1000 || id == 20002) {
        const std::string buffer = bulkBuffer(batch);
        BOOST_REQUIRE(call(opBulkInsert, 0, c, buffer, 4096).status == 0);
        batch.clear();
      }
    }
  }
  reply extended(std::uint16_t op, const requestBuilder& b, const std::string& key = "") {
    const std::string request = b.build();
    return call(op, 0, c, request, 60000, key, static_cast<std::uint16_t>(key.size()));
  }
  std::uint32_t c = 0;
};

requestBuilder idRange(std::int32_t from, std::int32_t below) {
  requestBuilder b;
  b.term(nubo::ft_integer, 4, 0, 5, 1, intKey(from)).term(nubo::ft_integer, 4, 0, 3, 0, intKey(below));
  return b;
}

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_extended, userRows)

// A filtered walk forward and backward, as the library's finds run it.
BOOST_AUTO_TEST_CASE(filtered_walks_end_at_the_first_reject) {
  const requestBuilder b = idRange(10, 20000);
  std::vector<std::int32_t> ids;
  // The first request from `key`, then `next` until one ends the walk;
  // every row's id goes to ids. The status that ended it.
  auto walk = [&](std::uint16_t first, std::uint16_t next, const std::string& key) {
    ids.clear();
    for (reply r = extended(first, b, key);; r = extended(next, b)) {
      for (const auto& one : rowsOf(r)) ids.push_back(userId(one.image));
      if (r.status != 0) return r.status;
    }
  };
  BOOST_TEST(walk(opKeyedForward, opNextExtended, intKey(10)) == 60);
  BOOST_REQUIRE(ids.size() == 19990u);
  bool inOrder = true;
  for (std::size_t i = 0; i < ids.size(); ++i) inOrder = inOrder && ids[i] == std::int32_t(10 + i);
  BOOST_TEST(inOrder);

  BOOST_TEST(walk(opKeyedBackward, opPreviousExtended, intKey(19999)) == 60);
  BOOST_REQUIRE(ids.size() == 19990u);
  BOOST_TEST(ids.front() == 19999);
  BOOST_TEST(ids.back() == 10);

  // Starting outside the range ends at once, without rows.
  const reply r = extended(opKeyedForward, b, intKey(20000));
  BOOST_TEST(r.status == 60);
  BOOST_TEST(rowsOf(r).empty());
  // The cursor stays on the last record examined.
  BOOST_TEST(userId(call(opGetNext, 0, c, "", 45, "", 255).data) == 20001);
}

// Two cursors walk one key in turns, each call going on where its last
// stopped, while a third cursor reads along the same key and another client
// deletes a record ahead of both: each gets every record once, in key order.
BOOST_AUTO_TEST_CASE(walks_in_turns_go_on_where_each_stopped) {
  auto open = [&] { return call(opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId; };
  const std::uint32_t walkers[2] = {c, open()};
  const std::uint32_t reader = open();
  BOOST_REQUIRE(reader != 0);
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  struct variant {
    const char* what;
    requestBuilder request;
  };
  // Without terms a call reads as many records as it returns rows; with
  // terms it reads ahead of its last row.
  variant variants[] = {{"no terms", requestBuilder()}, {"terms", idRange(1, 40000)}};
  for (variant& v : variants) {
    v.request.reject = 0;
    v.request.maxRows = 7;
  }
  for (const variant& v : variants) {
    BOOST_TEST_CONTEXT(v.what) {
      std::vector<std::int32_t> ids[2];
      auto collect = [&](int k, const reply& r) {
        BOOST_REQUIRE(r.status == 0);
        for (const auto& one : rowsOf(r)) ids[k].push_back(userId(one.image));
      };
      const std::string request = v.request.build();
      for (int k = 0; k < 2; ++k)
        collect(k, call(opKeyedForward, 0, walkers[k], request, 60000, intKey(1000), 4));
      BOOST_REQUIRE(call(opGetEqual, 0, reader, "", 45, intKey(1100), 4).status == 0);
      for (int turn = 0; turn < 40; ++turn) {
        if (turn % 3 == 0) BOOST_REQUIRE(call(opGetNext, 0, reader, "", 45, "", 255).status == 0);
        // Gone by the second variant's walk.
        if (turn == 10) callOn(*other, opDeleteByKey, 0, o, "", 0, intKey(1050), 4);
        collect(turn % 2, call(opNextExtended, 0, walkers[turn % 2], request, 60000));
      }
      for (int k = 0; k < 2; ++k) {
        std::vector<std::int32_t> expected;
        for (std::int32_t id = 1000; expected.size() < ids[k].size(); ++id)
          if (id != 1050) expected.push_back(id);
        BOOST_TEST((ids[k] == expected));
      }
    }
  }
}

// The records a walk along the key names are read in batches, stepped to
// or fetched: gaps left by deleted records, a record whose key moved it
// out of physical order, and a transaction's own bulk-inserted records
// must all come out as the key orders them.
BOOST_AUTO_TEST_CASE(walks_read_records_in_and_out_of_physical_order) {
  for (std::int32_t id : {105, 107, 108})
    BOOST_REQUIRE(call(opDeleteByKey, 0, c, "", 0, intKey(id), 4).status == 0);
  for (std::int32_t id = 200; id <= 230; ++id)
    BOOST_REQUIRE(call(opDeleteByKey, 0, c, "", 0, intKey(id), 4).status == 0);
  BOOST_REQUIRE(call(opUpdateByKey, 0, c, userRecord(25000, "moved"), 45, intKey(150), 4).status == 0);
  BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
  std::vector<std::string> added;
  for (std::int32_t id = 30009; id >= 30000; --id) added.push_back(userRecord(id, "new"));
  BOOST_REQUIRE(call(opBulkInsert, 0, c, bulkBuffer(added), 4096).status == 0);

  std::vector<std::int32_t> expected;
  for (std::int32_t id = 100; id <= 20002; ++id)
    if (id != 105 && id != 107 && id != 108 && id != 150 && (id < 200 || id > 230))
      expected.push_back(id);
  expected.push_back(25000);
  for (std::int32_t id = 30000; id <= 30009; ++id) expected.push_back(id);
  for (const auto& direction : {std::make_pair(opKeyedForward, opNextExtended),
                                std::make_pair(opKeyedBackward, opPreviousExtended)}) {
    const bool forward = direction.first == opKeyedForward;
    BOOST_TEST_CONTEXT((forward ? "forward" : "backward")) {
      requestBuilder b = idRange(100, 40000);
      b.reject = 0;
      b.maxRows = 300;
      std::vector<std::int32_t> ids;
      reply r = extended(direction.first, b, intKey(forward ? 100 : 39999));
      while (r.status == 0) {
        for (const auto& one : rowsOf(r)) ids.push_back(userId(one.image));
        r = extended(direction.second, b);
      }
      for (const auto& one : rowsOf(r)) ids.push_back(userId(one.image));
      BOOST_TEST(r.status == 9);
      if (!forward) std::reverse(ids.begin(), ids.end());
      BOOST_TEST((ids == expected));
    }
  }
  BOOST_REQUIRE(call(opAbort, 0, 0).status == 0);
}

// Rows come in their key's order and hold the key value they were found
// under while another client moves a record from one value to another and
// back: the index is walked a moment before its records are read.
BOOST_AUTO_TEST_CASE(rows_hold_the_key_they_were_found_under) {
  auto other = engine->openSession();
  const std::uint32_t theirs =
      callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  BOOST_REQUIRE(theirs != 0);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done) {
      callOn(*other, opUpdateByKey, 0, theirs, userRecord(50000, "moved"), 45, intKey(10), 4);
      callOn(*other, opUpdateByKey, 0, theirs, userRecord(10, "back"), 45, intKey(50000), 4);
    }
  });
  requestBuilder walk;
  walk.reject = 0;
  walk.maxRows = 20;
  requestBuilder seek;
  seek.reject = 0;
  seek.term(0, 4, 0, 1, 0, intKey(10));
  int wrongRows = 0, wrongSeeks = 0, rows = 0;
  for (int i = 0; i < 3000; ++i) {
    std::int32_t previous = 0;
    for (const auto& one : rowsOf(extended(opKeyedForward, walk, intKey(1)))) {
      const std::int32_t id = userId(one.image);
      wrongRows += id <= previous || id > 40;
      previous = id;
      ++rows;
    }
    for (const auto& one : rowsOf(extended(opMultiSeek, seek)))
      wrongSeeks += !one.image.empty() && userId(one.image) != 10;
  }
  done = true;
  mover.join();
  BOOST_TEST(wrongRows == 0);
  BOOST_TEST(wrongSeeks == 0);
  BOOST_TEST(rows > 0);
}

BOOST_AUTO_TEST_CASE(rows_limits_fields_and_counts) {
  requestBuilder b = idRange(100, 200);
  b.maxRows = 7;
  b.fields = {{4, 0}};
  reply r = extended(opKeyedForward, b, intKey(100));
  BOOST_TEST(r.status == 0);
  auto rows = rowsOf(r);
  BOOST_REQUIRE(rows.size() == 7u);
  BOOST_TEST(rows[6].image == intKey(106));
  // The bookmark of a row reads the record back.
  BOOST_TEST(userId(call(opGetDirect, 0, c, little32(rows[3].bookmark), 45).data) == 103);
  // "UC" examines the cursor's record again; "EG" starts after it.
  BOOST_REQUIRE(userId(call(opGetEqual, 0, c, "", 45, intKey(150), 4).data) == 150);
  b.maxRows = 1;
  b.type = "UC";
  BOOST_TEST(rowsOf(extended(opNextExtended, b))[0].image == intKey(150));
  BOOST_TEST(rowsOf(extended(opNextExtended, b))[0].image == intKey(150));
  b.type = "EG";
  BOOST_TEST(rowsOf(extended(opNextExtended, b))[0].image == intKey(151));
  // Count only: rows are bookmarks.
  b.fields.clear();
  b.maxRows = 0;
  r = extended(opKeyedForward, b, intKey(100));
  BOOST_TEST(r.status == 60);
  rows = rowsOf(r);
  BOOST_TEST(rows.size() == 100u);
  BOOST_TEST(rows[0].image.empty());
  // Never more than the caller's data length.
  b = idRange(1, 30000);
  r = call(opKeyedForward, 0, c, b.build(), 2 + 3 * 51 + 10, intKey(1), 4);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(rowsOf(r).size() == 3u);
  BOOST_TEST(r.data.size() <= 2u + 3 * 51 + 10);
}

BOOST_AUTO_TEST_CASE(typed_comparisons) {
  auto count = [&](const requestBuilder& b, std::uint16_t op = opStepNextExtended) {
    BOOST_REQUIRE(call(opStepFirst, 0, c, "", 45).status == 0);
    requestBuilder first = b;
    first.type = "UC";
    first.reject = 0;
    first.fields.clear();
    std::size_t n = 0;
    reply r = extended(op, first);
    while (true) {
      n += rowsOf(r).size();
      if (r.status != 0) break;
      first.type = "EG";
      r = extended(op, first);
    }
    BOOST_TEST(r.status == 9);
    return n;
  };
  std::string velmar(33, '\0');
  std::memcpy(&velmar[0], "velmar", 6);
  BOOST_TEST(count(requestBuilder().term(nubo::ft_zstring, 33, 4, 1, 0, velmar)) == 1u);
  // A prefix of a zstring: the names 2000, 20000, 20001, 20002.
  BOOST_TEST(count(requestBuilder().term(nubo::ft_zstring, 4, 4, 1, 0, "2000")) == 4u);
  // Or: either end of the file.
  BOOST_TEST(count(requestBuilder().term(nubo::ft_integer, 4, 0, 6, 2, intKey(5))
                       .term(nubo::ft_integer, 4, 0, 2, 0, intKey(19995))) == 12u);
  // Signed order: nothing is below 1.
  BOOST_TEST(count(requestBuilder().term(nubo::ft_integer, 4, 0, 3, 0, intKey(1))) == 0u);
  // Field against field: "select" equals "in" everywhere.
  BOOST_TEST(count(requestBuilder().term(nubo::ft_integer, 4, 37, 0x41, 0, std::string("\x03\x00", 2))) == 20002u);
  BOOST_TEST(count(requestBuilder().term(nubo::ft_integer, 4, 37, 0x44, 0, std::string("\x03\x00", 2))) == 0u);
}

BOOST_AUTO_TEST_CASE(multi_seek_answers_each_key) {
  requestBuilder b;
  b.reject = 0;
  for (std::int32_t id : {10, 300000, 50, -1, 80, 5000})
    b.term(0, 4, 0, 1, 2, intKey(id));
  reply r = extended(opMultiSeek, b);
  BOOST_TEST(r.status == 64);
  const auto rows = rowsOf(r);
  BOOST_REQUIRE(rows.size() == 6u);
  BOOST_TEST(userId(rows[0].image) == 10);
  BOOST_TEST(rows[1].image.empty());
  BOOST_TEST((rows[1].bookmark & 0xFFFF) == 4u);
  BOOST_TEST(userId(rows[2].image) == 50);
  BOOST_TEST((rows[3].bookmark & 0xFFFF) == 4u);
  BOOST_TEST(userId(rows[4].image) == 80);
  BOOST_TEST(userId(rows[5].image) == 5000);
}

BOOST_AUTO_TEST_CASE(bad_requests_give_a_status) {
  const std::string good = idRange(1, 5).build();
  BOOST_TEST(call(opKeyedForward, 0, c, good, 4096, intKey(1), 4).status == 60);
  std::string lying = good;
  lying[0] = static_cast<char>(good.size() + 10);
  BOOST_TEST(call(opKeyedForward, 0, c, lying, 4096, intKey(1), 4).status == 62);
  BOOST_TEST(call(opKeyedForward, 0, c, good.substr(0, 12), 4096, intKey(1), 4).status == 62);
  std::string letters = good;
  letters[2] = 'X';
  BOOST_TEST(call(opKeyedForward, 0, c, letters, 4096, intKey(1), 4).status == 62);
  // A term or a field outside the record.
  BOOST_TEST(extended(opKeyedForward, requestBuilder().term(nubo::ft_integer, 4, 44, 1, 0, intKey(0)), intKey(1)).status == 62);
  requestBuilder outside;
  outside.fields = {{4, 43}};
  BOOST_TEST(extended(opKeyedForward, outside, intKey(1)).status == 62);
  BOOST_TEST(extended(opKeyedForward, requestBuilder().term(nubo::ft_integer, 4, 0, 1, 0, std::string("\x09\x00", 2)).term(1, 4, 0, 0x41, 0, std::string("\x09\x00", 2)), intKey(1)).status == 62);
  // A multi-seek copies its result fields out of records too: none may
  // reach behind the record (nor memory behind it).
  requestBuilder seek;
  seek.term(0, 4, 0, 1, 0, intKey(10));
  for (const auto& f : {std::make_pair<std::uint16_t, std::uint16_t>(4, 4000),
                        std::make_pair<std::uint16_t, std::uint16_t>(60000, 0),
                        std::make_pair<std::uint16_t, std::uint16_t>(2, 44)}) {
    seek.fields = {{4, 0}, f};
    BOOST_TEST(extended(opMultiSeek, seek).status == 62);
  }
  BOOST_TEST(extended(opKeyedForward, idRange(1, 5), intKey(1).substr(0, 2)).status == 21);
  BOOST_TEST(call(opKeyedForward, 5, c, good, 4096, intKey(1), 4).status == 6);
  BOOST_TEST(call(opNextExtended, 0, 999, good, 4096).status == 3);
}

BOOST_AUTO_TEST_SUITE_END()
