// The schema dictionary against the fake engine: the owner-name versions,
// loading and checking stored definitions, validated edits, the store
// refused while read-only, and the bounds of table ids.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <functional>
#include <string>

#include "fake_support.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::dbdef;
using qlm::db::protocol::nubo::client::nsdatabase;

namespace {

// Owns the database and, once a test has made one, the dictionary. The fake engine is shared by
// all the tests, so its record and scripted replies are cleared on the way in and again on the way
// out.
struct schemaFixture {
  nsdatabase* db;
  dbdef* def = nullptr;

  schemaFixture() {
    clearFakes();
    db = new nsdatabase;
    // Creating the database may itself reach the fake, so a second clear lets the tests count
    // calls and index fake().calls from zero.
    clearFakes();
  }
  ~schemaFixture() {
    // The dictionary was constructed on db, so it goes first. Tests that set def to null after
    // their own release are skipped here.
    if (def != nullptr) def->release();
    db->release();
    clearFakes();
  }
  fakeEngine& fake() { return *btrieveFake(); }
  // Mode -2 gives a read-only schema. A failure to open ends the test here, before def is edited.
  void openEmpty(char mode = 0) {
    def = openEmptySchema(db, mode);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
  }
};

// The id as its two bytes in memory, as a schema record begins. With the 386 zero bytes the
// callers append it makes 388 bytes, the length of a definition without fields or keys.
std::string idBytes(short id) { return std::string(reinterpret_cast<const char*>(&id), 2); }

}  // namespace

BOOST_AUTO_TEST_SUITE(schema_dictionary)

BOOST_FIXTURE_TEST_CASE(owner_name_digits_are_tried_in_turn, schemaFixture) {
  // Digits 0, 1 and 2 are refused with 51 and digit 3 is accepted, which is where version 3 comes
  // from.
  for (int i = 0; i < 3; ++i) fake().reply(51);
  fake().reply(0);
  // The last schema record names the highest table id.
  fake().replies.push_back(dataReply(0, idBytes(7) + std::string(386, '\0')));
  def = new dbdef(db, 0);
  def->open(_T("btrv://h/d?dbfile=s.bdf"), 0);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  BOOST_CHECK_EQUAL(int(def->version()), 3);
  BOOST_CHECK_EQUAL(int(def->tableCount()), 7);
  // Four opens and one read of the last record. A sixth call would mean that trying went on after
  // the accepted digit.
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    BOOST_CHECK_EQUAL(fake().calls[i].operation, 0);
    BOOST_CHECK_EQUAL(fake().calls[i].data.substr(0, 8), "7.315.4" + std::to_string(i));
  }
  BOOST_CHECK_EQUAL(fake().calls[4].operation, 13);
}

BOOST_FIXTURE_TEST_CASE(another_owner_name_gives_51_after_ten_tries, schemaFixture) {
  // No replies are queued, so each open gets 51 until the digits 0 to 9 are used up.
  fake().defaultStatus = 51;
  def = new dbdef(db, 0);
  def->open(_T("btrv://h/d?dbfile=s.bdf"), 0);
  BOOST_CHECK_EQUAL(int(def->stat()), 51);
  BOOST_CHECK_EQUAL(fake().calls.size(), 10u);
  // Nothing opened: edits stay in memory and storing reports 46.
  definitionImage user = userDefinition();
  // The engine would now accept everything, so the 46 below comes from the dictionary having no
  // open file and not from a failed call.
  fake().defaultStatus = 0;
  BOOST_CHECK_EQUAL(defineTable(def, user), 46);
}

BOOST_FIXTURE_TEST_CASE(definitions_are_loaded_once_and_checked, schemaFixture) {
  fake().reply(0);
  fake().replies.push_back(dataReply(0, idBytes(3) + std::string(386, '\0')));
  def = new dbdef(db, 0);
  def->open(_T("btrv://h/d?dbfile=s.bdf"), 0);
  BOOST_REQUIRE_EQUAL(def->tableCount(), 3);

  definitionImage user = userDefinition(1);
  std::string good = user.bytes();
  // Cut to exactly what four fields and one key take, 388 + 4 * 124 + 26 = 910 bytes, so the reply
  // has no spare bytes that could hide a wrong length check.
  good.resize(qlm::db::protocol::nubo::definitionLength(4, 1));
  fake().replies.push_back(dataReply(0, good));
  const auto* loaded = def->tableDefs(1);
  BOOST_REQUIRE(loaded != nullptr);
  BOOST_CHECK_EQUAL(std::string(loaded->fieldDefs()[1].nameA()), "name");
  BOOST_CHECK(def->tableDefs(1) == loaded);  // no second read
  // The open, the read of the last record and one read of definition 1.
  BOOST_CHECK_EQUAL(fake().calls.size(), 3u);

  // A record shorter than its counts say, or with a key of nine segments,
  // is not used.
  std::string shortRecord = good.substr(0, 388 + 124);
  // 512 bytes hold the header and one field, while the header still counts four fields and a key.
  fake().replies.push_back(dataReply(0, shortRecord));
  BOOST_CHECK(def->tableDefs(2) == nullptr);
  BOOST_CHECK_EQUAL(int(def->stat()), -19);
  std::string badKey = good;
  // Byte 884, just behind the four fields, is the segment count of the first key. A refused
  // definition is not kept, so the same id 2 is read again for this reply.
  badKey[388 + 4 * 124] = 9;
  fake().replies.push_back(dataReply(0, badKey));
  BOOST_CHECK(def->tableDefs(2) == nullptr);
  BOOST_CHECK_EQUAL(int(def->stat()), -19);

  // No record for the id: null, status 0, read again next time.
  fake().reply(4);
  BOOST_CHECK(def->tableDefs(3) == nullptr);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  // 0 and 513 are no table ids, and 4 is above the highest id, 3, that the last schema record
  // gave.
  BOOST_CHECK(def->tableDefs(0) == nullptr);
  BOOST_CHECK(def->tableDefs(4) == nullptr);
  BOOST_CHECK(def->tableDefs(513) == nullptr);
}

BOOST_FIXTURE_TEST_CASE(old_80_byte_field_definitions_are_converted, schemaFixture) {
  fake().reply(0);
  fake().replies.push_back(dataReply(0, idBytes(1) + std::string(386, '\0')));
  def = new dbdef(db, 0);
  def->open(_T("btrv://h/d?dbfile=s.bdf"), 0);

  std::string record(388 + 80, '\0');
  qlm::db::protocol::nubo::tabledef header;
  header.id = 1;
  header.fieldCount = 1;
  // Format 0 marks the 80-byte field layout; the loaded definition must say 1, or its fields would
  // be taken for old ones again.
  header.formatVersion = 0;
  header.setTableNameA("old");
  std::memcpy(&record[0], &header, sizeof header);
  std::memcpy(&record[388], "code", 4);
  record[388 + 20] = 1;  // type Integer
  record[388 + 21] = 4;  // length 4
  fake().replies.push_back(dataReply(0, record));
  const auto* loaded = def->tableDefs(1);
  BOOST_REQUIRE(loaded != nullptr);
  BOOST_CHECK_EQUAL(int(loaded->formatVersion), 1);
  BOOST_CHECK_EQUAL(std::string(loaded->fieldDefs()[0].nameA()), "code");
  BOOST_CHECK_EQUAL(int(loaded->fieldDefs()[0].type), 1);
  BOOST_CHECK_EQUAL(int(loaded->fieldDefs()[0].len), 4);
}

BOOST_FIXTURE_TEST_CASE(table_ids_run_1_to_511, schemaFixture) {
  openEmpty();
  qlm::db::protocol::nubo::tabledef header;
  header.setTableNameA("t");
  // Both sides of the range: 512 is the first id too high, and -1 must not pass as a large
  // unsigned number.
  for (short id : {0, 512, 513, -1}) {
    header.id = id;
    def->insertTable(&header);
    BOOST_CHECK_MESSAGE(def->stat() == -10, "id " << id << " gives " << def->stat());
  }
  header.id = 511;
  def->insertTable(&header);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  // A refused renumbering leaves the table under its old id, which the next check relies on.
  def->renumberTable(511, 512);
  BOOST_CHECK_EQUAL(int(def->stat()), -10);
  BOOST_CHECK(def->tableDefs(511) != nullptr);
  def->pushBackup(511);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  BOOST_CHECK(!def->compAsBackup(511));
}

BOOST_FIXTURE_TEST_CASE(insert_table_refuses_duplicates, schemaFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  BOOST_REQUIRE_EQUAL(defineTable(def, user), 0);
  qlm::db::protocol::nubo::tabledef header;
  header.id = 1;
  header.setTableNameA("other");
  // The id is taken though the name is free; the next insert has a free id and a taken name. Both
  // give 5.
  def->insertTable(&header);
  BOOST_CHECK_EQUAL(int(def->stat()), 5);
  header.id = 2;
  header.setTableNameA("user");
  def->insertTable(&header);
  BOOST_CHECK_EQUAL(int(def->stat()), 5);
  // Id and name are both free now, so -23 can only come from the 513 fields.
  header.setTableNameA("wide");
  header.fieldCount = 513;
  def->insertTable(&header);
  BOOST_CHECK_EQUAL(int(def->stat()), -23);
  BOOST_CHECK_EQUAL(def->tableNumByName(_T("user")), 1);
  // A name has to match whole; the beginning of one finds nothing.
  BOOST_CHECK_EQUAL(def->tableNumByName(_T("use")), -1);
  BOOST_CHECK_EQUAL(def->fieldNumByName(1, _T("select")), 2);
  BOOST_CHECK_EQUAL(int(def->findKeynumByFieldNum(1, 0)), 0);
}

BOOST_FIXTURE_TEST_CASE(stored_definitions_are_validated, schemaFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  BOOST_REQUIRE_EQUAL(defineTable(def, user), 0);
  definitionImage second(2, "second", {{"a", 1, 4}});
  BOOST_REQUIRE_EQUAL(defineTable(def, second), 0);

  // One change that makes a valid definition invalid, and the status that storing it must give.
  struct edit {
    const char* what;
    std::function<void(qlm::db::protocol::nubo::tabledef*)> change;
    short expected;
  };
  const edit edits[] = {
      {"duplicate field name", [](auto* t) { t->fieldDefs()[2].setNameA("id"); }, -20},
      {"Integer of length 3", [](auto* t) { t->fieldDefs()[2].len = 3; }, -25},
      {"Note before another field", [](auto* t) { t->fieldDefs()[1].type = 12; }, -27},
      {"key on a Bit field", [](auto* t) { t->fieldDefs()[0].type = 16; t->fieldDefs()[0].len = 1; }, -26},
      {"name of another table", [](auto* t) { t->setTableNameA("user"); }, 5},
  };
  for (const edit& e : edits) {
    // The clash needs table 2, since table 1 is already named "user" and would keep its own name.
    const short id = std::strcmp(e.what, "name of another table") == 0 ? 2 : 1;
    dbdef* d = def;
    // The backup has to be taken before the change: popBackup puts the valid definition back, so
    // each edit is judged alone and not together with the faults before it.
    d->pushBackup(id);
    e.change(d->tableDefs(id));
    d->updateTableDef(id, true);
    BOOST_CHECK_MESSAGE(d->stat() == e.expected, e.what << ": " << d->stat());
    d->popBackup(id);
    BOOST_CHECK_MESSAGE(d->stat() == 0, e.what << " restored: " << d->stat());
  }
}

BOOST_FIXTURE_TEST_CASE(read_only_schema_keeps_edits_in_memory, schemaFixture) {
  openEmpty(-2);
  qlm::db::protocol::nubo::tabledef header;
  header.id = 1;
  header.setTableNameA("t");
  def->insertTable(&header);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  auto* f = def->insertField(1, 0);
  BOOST_REQUIRE(f != nullptr);
  f->setNameA("v");
  f->type = 40;  // myVarChar
  f->len = 300;
  f = def->insertField(1, 1);
  f->setNameA("n");
  f->type = 1;
  f->len = 4;
  // Taken just before the store, so that an equal count afterwards shows the 46 was given without
  // asking the engine.
  const std::size_t callsBefore = fake().calls.size();
  def->updateTableDef(1, true);
  BOOST_CHECK_EQUAL(int(def->stat()), 46);
  BOOST_CHECK_EQUAL(fake().calls.size(), callsBefore);
  BOOST_CHECK_EQUAL(def->getRecordLen(1), 306u);
  BOOST_CHECK_EQUAL(dbdef::getFieldPosition(def->tableDefs(1), 1), 301u);
  BOOST_CHECK_EQUAL(def->tableDefs(1)->optionFlags & 0x0400, 0x0400);
}

BOOST_FIXTURE_TEST_CASE(deleting_a_key_renumbers_key_references, schemaFixture) {
  // Deleting one of three keys leaves numbers 0 and 1, so primary key 2 becomes 255, none. Of four
  // keys 0 to 2 remain, and the 2 is kept.
  for (int keys : {3, 4}) {
    openEmpty();
    definitionImage t(1, "t", {{"a", 1, 4}, {"b", 1, 4}, {"c", 1, 4}, {"d", 1, 4}});
    BOOST_REQUIRE_EQUAL(defineTable(def, t), 0);
    for (int k = 0; k < keys; ++k) {
      auto* key = def->insertKey(1, static_cast<short>(k));
      key->segmentCount = 1;
      key->segments[0].fieldNum = static_cast<std::uint8_t>(k);
    }
    def->tableDefs(1)->primaryKeyNum = 2;
    // Key k lies on field k, so after this key 0 is the one on field 1, and that field cannot be
    // deleted.
    def->deleteKey(1, 0);
    BOOST_CHECK_EQUAL(int(def->stat()), 0);
    BOOST_CHECK_EQUAL(int(def->tableDefs(1)->primaryKeyNum), keys == 3 ? 255 : 2);
    // A field used by a key cannot go; others can.
    def->deleteField(1, 1);
    BOOST_CHECK_EQUAL(int(def->stat()), -9);
    def->release();
    // The next round opens a schema of its own, and the fixture must not release this one a second
    // time.
    def = nullptr;
  }
}

BOOST_FIXTURE_TEST_CASE(inserting_a_field_moves_key_segments, schemaFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  BOOST_REQUIRE_EQUAL(defineTable(def, user), 0);
  // Every field moves up by one, so the key on "id" must follow from field 0 to 1, and "id" then
  // starts at byte 2, behind the new two-byte field.
  auto* f = def->insertField(1, 0);
  BOOST_REQUIRE(f != nullptr);
  f->setNameA("first");
  f->type = 1;
  f->len = 2;
  def->updateTableDef(1, true);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  const auto* t = def->tableDefs(1);
  BOOST_CHECK_EQUAL(int(t->keyDefs()[0].segments[0].fieldNum), 1);
  BOOST_CHECK_EQUAL(int(t->fieldDefs()[1].pos), 2);
  def->deleteField(1, 0);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  BOOST_CHECK_EQUAL(int(def->tableDefs(1)->keyDefs()[0].segments[0].fieldNum), 0);
  BOOST_CHECK_EQUAL(int(def->totalDefLength(1)), 388 + 4 * 124 + 26);
}

BOOST_FIXTURE_TEST_CASE(a_key_on_the_last_field_number_a_segment_holds_stays_on_its_field,
                        schemaFixture) {
  openEmpty();
  definitionImage t(1, "t", {{"a", 1, 4}});
  BOOST_REQUIRE_EQUAL(defineTable(def, t), 0);
  // With "a" as field 0 this makes 256 fields, numbered 0 to 255; 255 is the highest number the
  // one-byte fieldNum can hold.
  for (int i = 1; i < 256; ++i) {
    auto* f = def->insertField(1, static_cast<short>(i));
    BOOST_REQUIRE(f != nullptr);
    f->type = 1;
    f->len = 1;
  }
  auto* key = def->insertKey(1, 0);
  key->segmentCount = 1;
  key->segments[0].fieldNum = 255;
  // A field behind the keyed one is fine; one before it would need number 256.
  BOOST_CHECK(def->insertField(1, 256) != nullptr);
  BOOST_CHECK_EQUAL(int(def->stat()), 0);
  BOOST_CHECK(def->insertField(1, 10) == nullptr);
  BOOST_CHECK_EQUAL(int(def->stat()), -14);
  // 256 fields and the one added at the end: the refused insert has changed neither the count nor
  // the key.
  BOOST_CHECK_EQUAL(int(def->tableDefs(1)->fieldCount), 257);
  BOOST_CHECK_EQUAL(int(def->tableDefs(1)->keyDefs()[0].segments[0].fieldNum), 255);
}

BOOST_FIXTURE_TEST_CASE(version_digit_can_be_set, schemaFixture) {
  def = new dbdef(db, 0);
  // Takes the digit as a character, as it stands in the owner name, and needs no open schema.
  def->setVersion('5');
  BOOST_CHECK_EQUAL(int(def->version()), 5);
}

BOOST_AUTO_TEST_SUITE_END()
