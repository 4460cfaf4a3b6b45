// The database object against the fake engine: open and its statuses,
// tables by name, table URIs, dropping a database whose tables were never
// created, and clones that outlive the object they were made from.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fake_support.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::database;
using qlm::db::protocol::nubo::client::dbdef;
using qlm::db::protocol::nubo::client::table;

namespace {

typedef std::basic_string<_TCHAR> tstring;

const _TCHAR* const schemaUri = _T("btrv://h/d?dbfile=s.bdf");

struct databaseFixture : fakeTableFixture {
  // The calls made while the object was created are no part of a case.
  databaseFixture() { clearFakes(); }
  // The fake engine hands out replies in the order they were queued, so they must stand in the
  // order in which open makes its calls. Status 9 for get last gives a dictionary without tables,
  // which a test then fills with defineTable.
  void openEmpty() {
    fake().reply(0);  // open
    fake().reply(9);  // get last: no tables
    BOOST_REQUIRE(db->open(schemaUri));
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
  }
  std::size_t count(std::uint16_t operation) const {
    std::size_t n = 0;
    for (const fakeCall& c : btrieveFake()->calls) n += c.operation == operation;
    return n;
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(database_object)

BOOST_FIXTURE_TEST_CASE(open_sets_the_root_directory, databaseFixture) {
  openEmpty();
  BOOST_CHECK(tstring(db->rootDir()) == _T("btrv://h/d?dbfile="));
  BOOST_CHECK(db->isOpened());
  BOOST_REQUIRE(db->dbDef() != nullptr);
  // A second open of an open object only asks onOpenAfter.
  clearFakes();
  BOOST_CHECK(db->open(schemaUri));
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
}

BOOST_FIXTURE_TEST_CASE(a_wrong_schema_owner_name_is_a_version_mismatch, databaseFixture) {
  // With no reply queued, calls are answered with the default status. 51 is the engine's refusal
  // of an owner name; open turns it into -19 and leaves no dictionary behind.
  fake().defaultStatus = 51;
  BOOST_CHECK(!db->open(schemaUri));
  BOOST_CHECK_EQUAL(db->stat(), -19);
  BOOST_CHECK(db->dbDef() == nullptr);
  BOOST_CHECK(!db->isOpened());
}

BOOST_FIXTURE_TEST_CASE(tables_by_name, databaseFixture) {
  BOOST_CHECK(db->openTable(_T("user")) == nullptr);
  BOOST_CHECK_EQUAL(db->stat(), -17);
  openEmpty();
  BOOST_CHECK(db->openTable(_T("user")) == nullptr);
  BOOST_CHECK_EQUAL(db->stat(), -18);
  db->dropTable(_T("user"));
  BOOST_CHECK_EQUAL(db->stat(), -18);

  definitionImage user = userDefinition();
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), user), 0);
  clearFakes();
  table* tb = db->openTable(_T("user"));
  BOOST_REQUIRE(tb != nullptr);
  // openTable gives the caller one reference, which release hands back. The buffer length is the
  // sum of the field lengths in the user definition: 4 + 33 + 4 + 4 = 45.
  BOOST_CHECK_EQUAL(tb->refCount(), 1);
  BOOST_CHECK_EQUAL(tb->buflen(), 45u);
  BOOST_CHECK(tstring(tb->uri()) == _T("btrv://h/d?dbfile=\\user.dat"));
  tb->release();
  // Closing a table leaves the database and its dictionary as they were.
  BOOST_CHECK(db->dbDef() != nullptr);
  BOOST_CHECK(db->openTable(_T("user")) != nullptr);

  // A missing file without autoCreate.
  fake().reply(12);
  BOOST_CHECK(db->openTable(_T("user"), 0, false) == nullptr);
  BOOST_CHECK_EQUAL(db->stat(), 12);
}

BOOST_FIXTURE_TEST_CASE(a_missing_file_is_created_from_its_definition, databaseFixture) {
  openEmpty();
  // Key 0: an AutoIncrement and an Integer; key 1 (numbered 5): a string
  // with a null value.
  definitionImage image(1, "made", {{"a", 15, 4}, {"b", 1, 2}, {"s", 0, 10}},
                        {{{{0, 0x0112}, {1, 0x0102}}, 0}, {{{2, 0x010B}}, 5}}, 0x0400);
  image.def()->pageSize = 4096;
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), image), 0);
  // The null value goes straight into the dictionary, because defineTable copies only the name,
  // type and length of a field.
  db->dbDef()->tableDefs(1)->fieldDefs()[2].nullValue = 0x20;
  clearFakes();
  fake().reply(12);  // the first open: no file
  table* tb = db->openTable(_T("made"), 0, true);
  BOOST_REQUIRE_MESSAGE(tb != nullptr, "openTable " << db->stat() << ", calls " << operationsOf(fake()));
  tb->release();
  // The loop keeps the last create call. Its data buffer holds a fileSpec followed directly by one
  // keySpec for each key segment.
  const fakeCall* create = nullptr;
  for (const fakeCall& c : fake().calls)
    if (c.operation == 14) create = &c;
  BOOST_REQUIRE(create != nullptr);
  BOOST_CHECK_EQUAL(int(create->keyNumber), -1);
  qlm::db::protocol::nubo::fileSpec head;
  std::memcpy(&head, create->data.data(), sizeof head);
  // The record length is 4 + 2 + 10 = 16. The index count is 2, one for each key, though three
  // segments follow.
  BOOST_CHECK_EQUAL(int(head.recLen), 16);
  BOOST_CHECK_EQUAL(int(head.pageSize), 4096);
  BOOST_CHECK_EQUAL(int(head.indexCount), 2);
  BOOST_CHECK_EQUAL(int(head.flags), 0x0400);
  qlm::db::protocol::nubo::keySpec keys[3];
  std::memcpy(keys, create->data.data() + sizeof head, sizeof keys);
  // Key positions count from 1: the fields lie at offsets 0, 4 and 6, so they appear as 1, 5 and
  // 7.
  BOOST_CHECK_EQUAL(int(keys[0].keyPos), 1);
  BOOST_CHECK_EQUAL(int(keys[0].extendedType), 1);  // AutoIncrement in a key of two segments
  BOOST_CHECK_EQUAL(int(keys[1].keyPos), 5);
  BOOST_CHECK_EQUAL(int(keys[1].keyLen), 2);
  BOOST_CHECK_EQUAL(int(keys[2].keyPos), 7);
  BOOST_CHECK_EQUAL(int(keys[2].nullValue), 0x20);
  BOOST_CHECK_EQUAL(int(keys[2].keyNumber), 5);
  BOOST_CHECK_EQUAL(int(keys[0].keyNumber), 0);
}

BOOST_FIXTURE_TEST_CASE(table_uris_stay_in_the_root_directory, databaseFixture) {
  openEmpty();
  struct caseOf {
    const char* fileName;
    const _TCHAR* uri;  // null: refused with 11
  };
  // A plain name follows the root directory after a backslash. A relative name with a separator or
  // two dots is refused, and a name with its own drive is used as it stands, without the root
  // directory.
  const caseOf cases[] = {
      {"user.dat", _T("btrv://h/d?dbfile=\\user.dat")},
      {"../user.dat", nullptr},
      {"a/b.dat", nullptr},
      {"..", nullptr},
      {"c:\\data\\own.dat", _T("c:\\data\\own.dat")},
  };
  short id = 1;
  for (const caseOf& c : cases) {
    definitionImage image(id, ("t" + std::to_string(id)).c_str(), {{"a", 1, 4}});
    image.def()->setFileNameA(c.fileName);
    BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), image), 0);
    _TCHAR buffer[database::uriBufferSize];
    const _TCHAR* uri = db->getTableUri(buffer, id);
    if (c.uri == nullptr) {
      BOOST_CHECK_MESSAGE(uri == nullptr && db->stat() == 11, c.fileName);
    } else {
      BOOST_CHECK_MESSAGE(uri != nullptr && tstring(uri) == c.uri, c.fileName);
    }
    ++id;
  }
}

BOOST_FIXTURE_TEST_CASE(drop_goes_on_past_missing_files, databaseFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  definitionImage second(2, "second", {{"a", 1, 4}});
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), user), 0);
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), second), 0);

  struct caseOf {
    short first, second, schema;  // statuses of the three drops
    short expected;
  };
  // Status 12, a missing file, does not count as a failure. Another status does, and drop reports
  // it after trying the rest: in the third case 0, 80, 12 gives 80, since the later 12 does not
  // replace it.
  const caseOf cases[] = {{12, 0, 0, 0}, {12, 12, 0, 0}, {0, 80, 12, 80}, {12, 0, 85, 85}};
  for (const caseOf& c : cases) {
    // The first case uses the database opened above. When a drop has closed it, it is opened again
    // on a schema that already holds both tables.
    if (!db->isOpened()) {
      clearFakes();
      fake().reply(0);
      // The record for get last starts with the value 2, low byte first, for two tables. The
      // explicit length keeps the zero byte, which would otherwise end the string.
      fake().replies.push_back(dataReply(0, std::string("\x02\x00", 2) + std::string(386, '\0')));
      BOOST_REQUIRE(db->open(schemaUri));
      // The tableDefs calls read these two replies. With both definitions loaded here, drop has
      // none to read, and the six replies below match its calls one by one.
      fake().replies.push_back(dataReply(0, user.bytes()));
      fake().replies.push_back(dataReply(0, second.bytes()));
      BOOST_REQUIRE(db->dbDef()->tableDefs(1) != nullptr);
      BOOST_REQUIRE(db->dbDef()->tableDefs(2) != nullptr);
    }
    clearFakes();
    fake().reply(0);  // close of the schema file
    fake().reply(0);  // reset
    fake().reply(0);  // stop
    fake().reply(c.first);
    fake().reply(c.second);
    fake().reply(c.schema);
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == c.expected, "drop gives " << db->stat() << ", calls "
                                                               << operationsOf(fake()));
    // A failed drop does not stop the ones after it, so each case makes three.
    BOOST_CHECK_EQUAL(count(14), 3u);
  }
}

BOOST_FIXTURE_TEST_CASE(drop_deletes_no_file_outside_the_root_directory, databaseFixture) {
  openEmpty();
  definitionImage inside = userDefinition(1);
  definitionImage outside(2, "outside", {{"a", 1, 4}});
  outside.def()->setFileNameA("..\\other\\x.dat");
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), inside), 0);
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), outside), 0);
  clearFakes();
  db->dropTable(_T("outside"));
  BOOST_CHECK_EQUAL(db->stat(), 11);
  BOOST_CHECK_EQUAL(count(14), 0u);
  // The refused table does not end the whole drop, but its 11 remains the final status. No deletes
  // were recorded so far, so the two counted below come from this call.
  db->drop();
  // The user table and the schema file go; the other file stays.
  BOOST_CHECK_EQUAL(db->stat(), 11);
  BOOST_REQUIRE_EQUAL(count(14), 2u);
  for (const fakeCall& c : fake().calls)
    if (c.operation == 14) BOOST_CHECK(c.key.find("other") == std::string::npos);
}

BOOST_FIXTURE_TEST_CASE(a_clone_outlives_the_object_it_was_made_from, databaseFixture) {
  openEmpty();
  definitionImage user = userDefinition();
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), user), 0);
  database* copy = db->clone();
  BOOST_REQUIRE(copy != nullptr);
  // The dictionary is shared, not copied, so it has to stay alive until the last of the two
  // objects goes.
  BOOST_CHECK(copy->dbDef() == db->dbDef());
  BOOST_CHECK(copy->isOpened());
  table* tb = db->openTable(_T("user"));
  BOOST_REQUIRE(tb != nullptr);
  database::destroy(db);
  // The fixture's destructor destroys db, so it needs a new object here; the old pointer would be
  // destroyed twice.
  db = database::create();
  // The clone still reads the shared dictionary and opens tables through it.
  BOOST_CHECK_EQUAL(copy->dbDef()->tableNumByName(_T("user")), 1);
  table* again = copy->openTable(_T("user"));
  BOOST_CHECK(again != nullptr);
  if (again != nullptr) again->release();
  database::destroy(copy);
}

BOOST_FIXTURE_TEST_CASE(a_clone_of_an_object_never_opened, databaseFixture) {
  // Cloning alone gives both objects a common dictionary. It survives the end of the clone, and db
  // can still be opened in the normal way afterwards.
  database* copy = db->clone();
  BOOST_REQUIRE(copy != nullptr);
  BOOST_CHECK(db->dbDef() != nullptr);
  BOOST_CHECK(copy->dbDef() == db->dbDef());
  database::destroy(copy);
  BOOST_CHECK(db->dbDef() != nullptr);
  openEmpty();
}

BOOST_FIXTURE_TEST_CASE(continuous_operation_lists_every_file, databaseFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  definitionImage shared(2, "shared", {{"a", 1, 4}});
  shared.def()->setFileNameA("\\\\server\\share\\t2.dat");
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), user), 0);
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), shared), 0);
  clearFakes();
  BOOST_CHECK_EQUAL(db->continuous(1), 0);
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 1u);
  const fakeCall& call = fake().calls[0];
  // The table files come first, in the order of their ids, and the schema file last, separated by
  // commas. The share name loses its server part: \\server\share\t2.dat becomes \share\t2.dat.
  const std::string list = "btrv://h/d?dbfile=\\user.dat,\\share\\t2.dat,btrv://h/d?dbfile=s.bdf";
  BOOST_CHECK_EQUAL(call.operation, 42);
  BOOST_CHECK_EQUAL(int(call.keyNumber), 1);
  BOOST_CHECK_EQUAL(call.dataLength, list.size() + 1);
  BOOST_CHECK_EQUAL(call.data.substr(0, list.size()), list);
  BOOST_CHECK(call.positionBlockZero);
}

BOOST_FIXTURE_TEST_CASE(a_table_file_exists_also_behind_another_owner_name, databaseFixture) {
  openEmpty();
  definitionImage user = userDefinition(1);
  BOOST_REQUIRE_EQUAL(defineTable(db->dbDef(), user), 0);
  // A refused owner name, 51, still proves that the file is there; 12 says that there is none.
  const std::pair<short, bool> cases[] = {{0, true}, {51, true}, {12, false}};
  for (const auto& c : cases) {
    clearFakes();
    fake().reply(c.first);
    BOOST_CHECK_EQUAL(db->existsTableFile(1), c.second);
    // The answer lies in the return value alone: the status of the probe does not stay in the
    // database object, and no table stays open.
    BOOST_CHECK_EQUAL(db->stat(), 0);
    BOOST_CHECK_EQUAL(db->openTableCount(), 0);
  }
}

BOOST_AUTO_TEST_CASE(continuous_before_open) {
  database* db = database::create();
  BOOST_REQUIRE(db != nullptr);
  // The return value carries -17, while the status kept in the object stays 0.
  BOOST_CHECK_EQUAL(db->continuous(), -17);
  BOOST_CHECK_EQUAL(db->stat(), 0);
  database::destroy(db);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_CASE(create_gives_no_object_when_every_slot_is_taken) {
  std::vector<database*> live;
  for (database* db = database::create(); db != nullptr; db = database::create())
    live.push_back(db);
  BOOST_CHECK_EQUAL(database::createStatus(), -1);
  BOOST_CHECK(!live.empty());
  // This is only an upper bound, so the check also holds when other objects already take up slots.
  BOOST_CHECK_LE(live.size(), static_cast<std::size_t>(database::maxtables));

  // A freed slot serves the next object again.
  database::destroy(live.back());
  // Removed from the list so that the final loop does not destroy it a second time.
  live.pop_back();
  database* again = database::create();
  BOOST_CHECK(again != nullptr);
  BOOST_CHECK_EQUAL(database::createStatus(), 0);
  if (again != nullptr) live.push_back(again);
  for (database* db : live) database::destroy(db);
}

BOOST_AUTO_TEST_SUITE(copy_skipping)

// Physical order with skip mode -1: the record after A cannot be read; the
// records left, counted from the end, are C and D, and the copy goes on
// with C, the earliest of them.
BOOST_FIXTURE_TEST_CASE(the_earliest_record_counted_is_copied, databaseFixture) {
  definitionImage image = userDefinition();
  probeTable* src = new probeTable(db);
  probeTable* dest = new probeTable(db);
  for (probeTable* tb : {src, dest}) {
    tb->open(_T("btrv://h/d?dbfile=t.dat"));
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->init(image.def(), image.def()->id, false);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  // Opening the tables made calls of its own. With those cleared, the replies below start at the
  // first call of the copy.
  clearFakes();
  const auto record = [&](std::int32_t id) {
    std::string r(image.def()->maxRecordLen, '\0');
    std::memcpy(&r[0], &id, 4);
    return dataReply(0, r);
  };
  const auto bookmarkOf = [](std::uint32_t b) {
    return dataReply(0, std::string(reinterpret_cast<const char*>(&b), 4));
  };
  // The record count lies at offset 6 of the statistics. It is 4: A, the unreadable record, C and
  // D.
  std::string stats(16, '\0');
  const std::uint32_t total = 4;
  std::memcpy(&stats[6], &total, 4);
  fakeReply unreadable;
  unreadable.status = 2;
  // After the failed 24 the copy goes to the last record and steps back, taking the position of
  // each, until a 35 fails too. The last position taken, 300 for C, is where 23 returns to. Going
  // on with D, the first record met from the end, would lose C.
  std::deque<fakeReply>& r = fake().replies;
  r.push_back(dataReply(0, stats));  // 15: estimated count
  r.push_back(record(1));            // 33: A
  r.push_back(fakeReply{});          // 2: A inserted
  r.push_back(unreadable);           // 24
  r.push_back(record(4));            // 34: D
  r.push_back(bookmarkOf(400));      // 22
  r.push_back(record(3));            // 35: C
  r.push_back(bookmarkOf(300));      // 22
  r.push_back(unreadable);           // 35
  r.push_back(record(3));            // 23: back on C
  r.push_back(fakeReply{});          // 2: C inserted
  r.push_back(record(4));            // 24: D
  r.push_back(fakeReply{});          // 2: D inserted
  fake().defaultStatus = 9;          // 24: the end
  BOOST_CHECK_EQUAL(db->copyTableData(dest, src, true, 0, -1, -1), 0);
  BOOST_CHECK_EQUAL(operationsOf(fake()), "15 33 2 24 34 22 35 22 35 23 2 24 2 24 ");
  std::vector<std::int32_t> inserted;
  for (const fakeCall& c : fake().calls) {
    if (c.operation != 2) continue;
    std::int32_t id;
    std::memcpy(&id, c.data.data(), 4);
    inserted.push_back(id);
  }
  BOOST_CHECK(inserted == std::vector<std::int32_t>({1, 3, 4}));
  src->release();
  dest->release();
}

BOOST_AUTO_TEST_SUITE_END()
