// The table object against the fake engine: initialisation, key images,
// key specs, the field-name index, the key description, smart
// update, update by key, the delete callback, bookmarks and the record hash.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>

#include "fake_support.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::database;
using qlm::db::protocol::nubo::client::nstable;
using qlm::db::protocol::nubo::client::table;

namespace {

// The two flag words differ in bit 0 alone: set, it lets a segment repeat, so a key that carries
// it is reported as not unique.
const std::uint16_t unique = 0x0102;
const std::uint16_t duplicates = 0x0103;

// The helpers go through `tb`, so they address the table opened last. record() asks for data() at
// each call and therefore follows a change of buffer.
struct tableFixture : fakeTableFixture {
  probeTable& open(const definitionImage& image) { return openProbe(image); }
  unsigned char* record() { return static_cast<unsigned char*>(tb->data()); }
  // Copies four bytes in host order to the field's offset. Neither the index nor the field's width
  // is checked, so the field must exist and be 4 bytes long.
  void setInt(int field, std::int32_t v) {
    std::memcpy(record() + tb->tableDef()->fieldDefs()[field].pos, &v, 4);
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(table_object)

BOOST_FIXTURE_TEST_CASE(init_sizes_the_buffer_and_maps_key_numbers, tableFixture) {
  // The number after each segment list is the key number: definitions 0, 1 and 2 answer to key
  // numbers 0, 3 and 5. Each key covers a different field, so the value in the key image tells
  // which definition was used.
  definitionImage image(1, "t", {{"a", 1, 4}, {"b", 1, 4}, {"c", 1, 4}},
                        {{{{0, unique}}, 0}, {{{1, unique}}, 3}, {{{2, unique}}, 5}}, 0x0400);
  probeTable& t = open(image);
  BOOST_CHECK_EQUAL(t.buflen(), 12u);
  BOOST_CHECK_EQUAL(t.datalen(), 12u);
  BOOST_CHECK(t.trimPadChar() && t.usePadChar() && t.myDateTimeValueByBtrv());
  BOOST_CHECK(!t.logicalToString());
  for (std::size_t i = 0; i < 12; ++i) BOOST_CHECK_EQUAL(record()[i], 0);
  setInt(0, 10);
  setInt(1, 11);
  setInt(2, 12);
  // Key number 5 selects the third definition, 1 (unmapped) the first, and
  // a number beyond the map (200) the first too.
  const std::pair<char, std::int32_t> cases[] = {{0, 10}, {3, 11}, {5, 12}, {1, 10}, {char(200), 10}};
  for (const auto& c : cases) {
    // Where char is signed, char(200) arrives as -56, so this row covers a negative key number as
    // well as a large one.
    t.setKeyNum(c.first);
    BOOST_CHECK_EQUAL(t.writeKeyData(), 4);
    std::int32_t v;
    std::memcpy(&v, t.keyBytes(), 4);
    BOOST_CHECK_EQUAL(v, c.second);
  }
  // isUniqeKey takes the number as an index of the key definitions.
  BOOST_CHECK(t.isUniqeKey(0) && t.isUniqeKey(2));
  // 5 is a valid key number but no index, since the three definitions have indexes 0 to 2; 3 is
  // the first index past the end.
  BOOST_CHECK(!t.isUniqeKey(5) && !t.isUniqeKey(3) && !t.isUniqeKey(-1));
}

BOOST_FIXTURE_TEST_CASE(multi_segment_key_images, tableFixture) {
  // A myVarChar of length 11 (1 prefix byte, 10 data bytes) and an Integer:
  // the key is 2 + 10 + 4 bytes.
  definitionImage image(1, "t", {{"name", 40, 11}, {"id", 1, 4}}, {{{{0, unique}, {1, unique}}, 0}});
  probeTable& t = open(image);
  record()[0] = 3;
  std::memcpy(record() + 1, "abc", 3);
  setInt(1, 7);
  BOOST_REQUIRE_EQUAL(t.writeKeyData(), 16);
  // The record's one-byte prefix becomes a two-byte length, low byte first. Bytes 2 to 11 hold the
  // text padded with zeros, and the id starts at byte 12, although it sits at offset 11 in the
  // record.
  const unsigned char expected[16] = {3, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
  BOOST_CHECK(std::memcmp(t.keyBytes(), expected, 16) == 0);
}

BOOST_FIXTURE_TEST_CASE(a_key_image_stays_in_the_key_buffer, tableFixture) {
  // Eight segments of 200-byte strings need 1600 bytes; the buffer has 1023.
  definitionImage image(1, "t",
                        {{"a", 0, 200}, {"b", 0, 200}, {"c", 0, 200}, {"d", 0, 200},
                         {"e", 0, 200}, {"f", 0, 200}, {"g", 0, 200}, {"h", 0, 200}},
                        {{{{0, unique}, {1, unique}, {2, unique}, {3, unique},
                           {4, unique}, {5, unique}, {6, unique}, {7, unique}}, 0}});
  probeTable& t = open(image);
  // Filling the record makes each segment use its full width: five segments take 1000 bytes, and
  // the sixth would end at 1200, past the buffer.
  std::memset(record(), 'x', t.buflen());
  // Guard bytes behind the key buffer are part of the table object; a write
  // past 1023 would show in what the key image reports.
  BOOST_CHECK_EQUAL(t.writeKeyData(), 1023);
}

BOOST_FIXTURE_TEST_CASE(table_without_keys_has_no_key_image, tableFixture) {
  definitionImage image(1, "t", {{"a", 1, 4}});
  probeTable& t = open(image);
  BOOST_CHECK_EQUAL(t.writeKeyData(), 0);
}

BOOST_FIXTURE_TEST_CASE(create_index_sends_the_key_spec, tableFixture) {
  definitionImage image(1, "t", {{"a", 1, 4}, {"b", 0, 10}, {"c", 15, 4}},
                        {{{{0, duplicates}, {1, unique}, {2, unique}}, 0}});
  probeTable& t = open(image);
  t.createIndex(false);
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 1u);
  const fakeCall& call = fake().calls[0];
  BOOST_CHECK_EQUAL(call.operation, 31);
  // Three segments give three specs of 16 bytes each.
  BOOST_CHECK_EQUAL(call.dataLength, 48u);
  qlm::db::protocol::nubo::keySpec specs[3];
  std::memcpy(specs, call.data.data(), 48);
  // Key positions count from 1: field b follows the 4-byte a, so its offset 4 is sent as 5.
  BOOST_CHECK_EQUAL(int(specs[1].keyPos), 5);
  BOOST_CHECK_EQUAL(int(specs[1].keyLen), 10);
  BOOST_CHECK_EQUAL(int(specs[2].extendedType), 15);  // AutoIncrement unchanged
  BOOST_CHECK_EQUAL(int(specs[0].flags), duplicates);
  BOOST_CHECK_EQUAL(int(specs[0].keyNumber), 0);
  BOOST_CHECK(t.data() == t.dataBak());
  // The data length keeps the size of the spec after the call, though a record has 4 + 10 + 4 = 18
  // bytes.
  BOOST_CHECK_EQUAL(t.datalen(), 48u);
  // A key of duplicates in its first segment is not unique.
  BOOST_CHECK(!t.isUniqeKey(0));
  // The definition has key 0 alone. Asking for key 4 fails with status 6 in the table itself, so
  // the engine's call count stays at 1.
  t.setKeyNum(4);
  t.createIndex(true);
  BOOST_CHECK_EQUAL(t.stat(), 6);
  BOOST_CHECK_EQUAL(fake().calls.size(), 1u);
}

BOOST_FIXTURE_TEST_CASE(field_names_are_found_exactly, tableFixture) {
  // "id2" stands before "id" so that a lookup matching on a prefix would return 0 for "id" and
  // fail the test.
  definitionImage image(1, "t", {{"id2", 1, 4}, {"id", 1, 4}, {"Name", 0, 5}});
  probeTable& t = open(image);
  // A null name gives 0, the same answer as the first field, while an unknown name gives -1.
  BOOST_CHECK_EQUAL(t.fieldNumByName(nullptr), 0);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("id")), 1);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("id2")), 0);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("i")), -1);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("name")), -1);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("Name")), 2);
  BOOST_CHECK_EQUAL(t.fieldNumByName(_T("Name ")), -1);
}

BOOST_FIXTURE_TEST_CASE(key_value_description_texts, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  setInt(0, 300000);
  _TCHAR buffer[1024];
  // The description reads the table's status, so setting it stands in for a failed operation.
  t.setStat(4);
  t.keyValueDescription(buffer, 1024);
  BOOST_CHECK(std::basic_string<_TCHAR>(buffer) == _T("table:user\nstat:4\nid = 300000\n"));

  definitionImage two(1, "two", {{"id", 1, 4}, {"name", 11, 8}},
                      {{{{0, unique}}, 0}, {{{1, duplicates}, {0, unique}}, 1}});
  probeTable& t2 = open(two);
  setInt(0, 5);
  std::memcpy(record() + 4, "bob", 3);
  t2.setStat(5);
  t2.keyValueDescription(buffer, 1024);
  // With status 5 both keys are listed, each under its own heading, with the fields in segment
  // order: key 1 shows name before id.
  BOOST_CHECK(std::basic_string<_TCHAR>(buffer) ==
              _T("table:two\nstat:5\n[key0]\nid = 5\n[key1]\nname = bob\nid = 5\n"));
  t2.setStat(80);
  t2.keyValueDescription(buffer, 1024);
  BOOST_CHECK(std::basic_string<_TCHAR>(buffer) == _T("table:two\nstat:80\n"));
  // Ten characters cannot hold the text. The result is then an empty string, not a cut one, and
  // the 'x' proves that the terminator was written.
  buffer[0] = _T('x');
  t2.keyValueDescription(buffer, 10);
  BOOST_CHECK_EQUAL(buffer[0], 0);
}

BOOST_FIXTURE_TEST_CASE(smart_update_skips_unchanged_records, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  setInt(0, 1);
  // smartUpdate() comes after the id is set, so update() finds nothing changed since then and
  // reports success without calling the engine.
  t.smartUpdate();
  t.update();
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
  t.smartUpdate();
  setInt(2, 9);
  t.update();
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 1u);
  BOOST_CHECK_EQUAL(fake().calls[0].operation, 3);
}

BOOST_FIXTURE_TEST_CASE(update_by_key_writes_the_whole_new_image, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  setInt(0, 42);
  std::memcpy(record() + 4, "a longer new name", 17);
  // The stored record comes back shorter than the new one.
  fake().replies.push_back(dataReply(0, std::string("\x2a\0\0\0old", 7)));
  t.update(nstable::updateByKey);
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 2u);
  BOOST_CHECK_EQUAL(fake().calls[0].operation, 5);
  BOOST_CHECK_EQUAL(fake().calls[1].operation, 3);
  // The read that precedes the write returns 7 bytes, yet the write must carry the full buffer
  // with the new name. Taking over the reply's length or bytes would cut or lose the update.
  BOOST_CHECK_EQUAL(fake().calls[1].dataLength, t.buflen());
  BOOST_CHECK_EQUAL(fake().calls[1].data.substr(4, 17), "a longer new name");

  // No record with that key: status 4 and no write.
  clearFakes();
  fake().reply(4);
  t.update(nstable::updateByKey);
  BOOST_CHECK_EQUAL(t.stat(), 4);
  BOOST_CHECK_EQUAL(fake().calls.size(), 1u);
}

namespace {
bool allowDelete(database*, table*, bool) { return true; }
bool vetoDelete(database*, table*, bool) { return false; }
}  // namespace

BOOST_FIXTURE_TEST_CASE(the_delete_callback_vetoes_with_false, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  db->setOnDeleteRecord(vetoDelete);
  t.del();
  // The veto leaves status -33 and nothing reaches the engine. The allowed delete below must also
  // replace that status with 0.
  BOOST_CHECK_EQUAL(t.stat(), -33);
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
  db->setOnDeleteRecord(allowDelete);
  t.del();
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 1u);
  BOOST_CHECK_EQUAL(fake().calls[0].operation, 4);
}

BOOST_FIXTURE_TEST_CASE(bookmarks_by_id, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  unsigned char entries[60] = {};
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t bookmark = 1000 + i;
    // An entry is 6 bytes long, with the bookmark in its last four; the first two stay zero here.
    std::memcpy(entries + i * 6 + 2, &bookmark, 4);
  }
  t.setBookMarks(1, entries, 10);
  BOOST_CHECK_EQUAL(t.bookMarksCount(), 10);
  t.moveBookmarksId(10);
  BOOST_REQUIRE(!fake().calls.empty());
  std::uint32_t sent;
  std::memcpy(&sent, fake().calls.back().data.data(), 4);
  // Ids count from 1, so id 10 is the entry with i = 9, whose bookmark is 1000 + 9.
  BOOST_CHECK_EQUAL(sent, 1009u);
  t.setBookMarks(0, entries, 10);  // ids start at 1
  BOOST_CHECK_EQUAL(t.bookMarksCount(), 10);
}

BOOST_FIXTURE_TEST_CASE(record_hash, tableFixture) {
  definitionImage image(1, "t", {{"s", 0, 8}});
  probeTable& t = open(image);
  std::memcpy(record(), "abc", 3);
  // The hash covers the current data length, not the 8-byte field, so the length must be set
  // first.
  t.setDatalen(3);
  BOOST_CHECK_EQUAL(t.getRecordHash(), 117u);
  // A byte above 0x7F has different values as signed and unsigned char, so the expected number
  // pins down how the hash reads it.
  record()[0] = 0xFF;
  t.setDatalen(1);
  BOOST_CHECK_EQUAL(t.getRecordHash(), 1224u);
  t.setDatalen(0);
  BOOST_CHECK_EQUAL(t.getRecordHash(), 0u);
}

BOOST_FIXTURE_TEST_CASE(a_short_read_clears_the_rest_of_the_buffer, tableFixture) {
  definitionImage image(1, "t", {{"s", 0, 8}, {"n", 1, 4}});
  probeTable& t = open(image);
  // Old bytes other than zero make any part the read fails to clear visible: with a 3-byte reply,
  // bytes 3 to 11 must become zero.
  std::memset(record(), 'x', t.buflen());
  fake().replies.push_back(dataReply(0, "abc"));
  t.seekFirst();
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_CHECK_EQUAL(t.datalen(), 3u);
  BOOST_CHECK_EQUAL(std::string(reinterpret_cast<char*>(record()), 3), "abc");
  for (std::uint32_t i = 3; i < t.buflen(); ++i) BOOST_CHECK_EQUAL(record()[i], 0);
}

BOOST_FIXTURE_TEST_CASE(lent_buffers_return_to_the_own_one, tableFixture) {
  definitionImage image = userDefinition();
  probeTable& t = open(image);
  unsigned char a[64], b[64];
  void* own = t.data();
  BOOST_CHECK(t.attachBuffer(a) == own);
  // Attaching returns the buffer used until now, but lent buffers do not stack: one detach after
  // two attaches goes straight back to the table's own buffer, not to `a`.
  BOOST_CHECK(t.attachBuffer(b) == a);
  // The arrays end with this test while the table belongs to the fixture, so the table must let go
  // of them here.
  t.dettachBuffer();
  BOOST_CHECK(t.data() == own);
}

BOOST_AUTO_TEST_SUITE_END()
