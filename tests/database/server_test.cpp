// The database object, its schema dictionary and its tables against a real
// server started for this program: databases created with a schema, the
// table "user" defined through the dictionary and created on first open,
// records written and read, definitions found again after a reopen, clones,
// dropping tables and databases, "ostrel_schema", bulk insert and keys.

#define BOOST_TEST_MODULE database_server
#include <boost/test/unit_test.hpp>

#include <boost/filesystem.hpp>

#include <cstring>
#include <string>

#include "schema_helpers.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::nstable;
using namespace qlm::tests;

namespace {

// Field values go in and come out through the table's accessors by name.
void setUser(table* tb, std::int32_t id, const std::string& name, std::int32_t select = 0) {
  tb->clearBuffer();
  tb->setFV(_T("id"), id);
  tb->setFV(_T("name"), toText(name).c_str());
  tb->setFV(_T("select"), select);
  tb->setFV(_T("in"), id % 7);
}

std::string nameOf(table* tb) {
  const tstring text = tb->getFVstr(_T("name"));
  return std::string(text.begin(), text.end());
}

// Defines the table "user" (id 1) the way the check program does: a
// zero-filled header, four fields added and written one by one, then key 0
// on "id".
void defineUser(dbdef* def) {
  const short id = 1;
  insertZeroedTableHeader(def, id, "user", "user.dat");
  const fieldSpec fields[] = {{"id", 1, 4}, {"name", 11, 33}, {"select", 1, 4}, {"in", 1, 4}};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    insertField(def, id, static_cast<short>(i), fields[i]);
    def->updateTableDef(id, true);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
  }
  insertUniqueKey(def, id, 0);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

// One server (or local directory) for the whole program; each case has
// databases of its own.
struct serverFixture {
  static tstring uri(const std::string& database, const std::string& file = "test.bdf") {
    return placeUri(database, file);
  }
  // A new database with its schema, open in mode 0.
  static databasePtr createDatabase(const std::string& name) {
    return createOpenDatabase(uri(name));
  }
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(database_server, serverFixture)

BOOST_AUTO_TEST_CASE(create_define_write_read_reopen_clone_and_drop) {
  const tstring u = uri("test");
  {
    databasePtr db = createDatabase("test");
    BOOST_CHECK(tstring(db->rootDir()) ==
                toText(qlm::tests::databasePlace::instance().rootOf("test")));
    defineUser(db->dbDef());
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
    BOOST_CHECK_EQUAL(tb->buflen(), 45u);
    const char* names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
      setUser(tb.get(), i + 1, names[i]);
      tb->insert();
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    }
    setUser(tb.get(), 2, "");
    tb->setKeyNum(0);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_CHECK_EQUAL(nameOf(tb.get()), "two");
    // Creating a database that exists reports 59.
    databasePtr other = newDatabase();
    other->create(u.c_str(), 0);
    BOOST_CHECK_EQUAL(other->stat(), 59);
  }
  {
    databasePtr db = newDatabase();
    BOOST_REQUIRE(db->open(u.c_str(), 0, 0));
    dbdef* def = db->dbDef();
    BOOST_CHECK_EQUAL(def->tableCount(), 1);
    BOOST_CHECK_EQUAL(def->version(), 0);
    BOOST_CHECK_EQUAL(def->tableNumByName(_T("user")), 1);
    const nubo::tabledef* td = def->tableDefs(1);
    BOOST_REQUIRE(td != nullptr);
    BOOST_CHECK_EQUAL(int(td->fieldCount), 4);
    BOOST_CHECK_EQUAL(int(td->keyCount), 1);
    BOOST_CHECK_EQUAL(std::string(td->fieldDefs()[2].nameA()), "select");
    BOOST_CHECK_EQUAL(def->fieldNumByName(1, _T("in")), 3);

    tablePtr tb(db->openTable(_T("user"), 0, false));
    BOOST_REQUIRE(tb);
    BOOST_CHECK_EQUAL(tb->recordCount(false), 3u);
    tb->seekFirst();
    BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), 1);
    tb.reset();

    // A clone shares the dictionary and outlives its original.
    databasePtr copy(db->clone());
    BOOST_REQUIRE(copy);
    BOOST_CHECK(copy->dbDef() == def);
    db.reset();
    tablePtr fromCopy(copy->openTable(_T("user"), 0, false));
    BOOST_REQUIRE_MESSAGE(fromCopy, "openTable on the clone " << copy->stat());
    fromCopy->seekLast();
    BOOST_CHECK_EQUAL(fromCopy->getFVlng(_T("id")), 3);
  }
  {
    databasePtr db = newDatabase();
    BOOST_REQUIRE(db->open(u.c_str(), 0, 0));
    db->dropTable(_T("user"));
    BOOST_CHECK_EQUAL(db->stat(), 0);
    BOOST_CHECK(db->openTable(_T("user"), 0, false) == nullptr);
    BOOST_CHECK_EQUAL(db->stat(), 12);
    db->close();
    BOOST_REQUIRE(db->open(u.c_str(), 0, -2));
    db->drop();
    BOOST_CHECK_EQUAL(db->stat(), 0);
    BOOST_CHECK(!db->open(u.c_str(), 0, 0));
  }
}

BOOST_AUTO_TEST_CASE(a_database_whose_table_was_never_created_can_be_dropped) {
  const tstring u = uri("never");
  {
    databasePtr db = createDatabase("never");
    defineUser(db->dbDef());
  }
  databasePtr db = newDatabase();
  BOOST_REQUIRE(db->open(u.c_str(), 0, -2));
  db->drop();
  BOOST_CHECK_EQUAL(db->stat(), 0);
  BOOST_CHECK(db->dbDef() == nullptr);
  BOOST_CHECK(!db->open(u.c_str(), 0, -2));
  // And it can be made again.
  databasePtr again = createDatabase("never");
  defineUser(again->dbDef());
}

BOOST_AUTO_TEST_CASE(a_missing_database_is_refused_and_a_mistyped_scheme_11) {
  // A database that is not there: a local path naming no file is not
  // accepted (11), a server answers that the file is missing (12); opening
  // makes nothing either way.
  const bool local = qlm::tests::databasePlace::instance().local();
  for (const int type : {0, 1}) {
    BOOST_TEST_CONTEXT("schema kind " << type) {
      databasePtr db = newDatabase();
      const tstring u = uri("missing", type == 1 ? "FILE.DDF" : "test.bdf");
      BOOST_TEST(!db->open(u.c_str(), static_cast<short>(type), 0));
      BOOST_TEST(db->stat() == (local ? 11 : 12));
      BOOST_TEST(db->dbDef() == nullptr);
    }
  }
  if (qlm::tests::databasePlace::instance().local())
    BOOST_TEST(!boost::filesystem::exists(qlm::tests::databasePlace::instance().rootOf("missing")));
  // A scheme we do not serve is no local path: refused, nothing made.
  databasePtr db = newDatabase();
  BOOST_TEST(!db->open(_T("nubp://127.0.0.1:8610/db?dbfile=test.bdf"), 0, 0));
  BOOST_TEST(db->stat() == 11);
  db->create(_T("nubp://127.0.0.1:8610/db?dbfile=test.bdf"), 0);
  BOOST_TEST(db->stat() == 11);
  BOOST_TEST(!boost::filesystem::exists("nubp:"));
}

BOOST_AUTO_TEST_CASE(the_schema_owner_name_decides_the_version) {
  databasePtr db = createDatabase("version");
  BOOST_CHECK_EQUAL(db->dbDef()->version(), 0);
  // Another owner name on the schema file: a schema of another version.
  db->dbDef()->clearOwnerName();
  db->dbDef()->setOwnerName(_T("7.315.43"), 0);
  BOOST_REQUIRE_EQUAL(db->dbDef()->stat(), 0);
  db->close();
  BOOST_REQUIRE(db->open(uri("version").c_str(), 0, 0));
  BOOST_CHECK_EQUAL(db->dbDef()->version(), 3);
  db->dbDef()->clearOwnerName();
  db->dbDef()->setOwnerName(_T("other"), 0);
  db->close();
  BOOST_CHECK(!db->open(uri("version").c_str(), 0, 0));
  BOOST_CHECK_EQUAL(db->stat(), -19);
}

BOOST_AUTO_TEST_CASE(ostrel_schema_is_made_from_the_tables,
                     *boost::unit_test::precondition(qlm::tests::onServerOnly)) {
  {
    databasePtr db = createDatabase("made");
    defineUser(db->dbDef());
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(tb);
    setUser(tb.get(), 7, "seven");
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  databasePtr db = newDatabase();
  const tstring generated = uri("made", "ostrel_schema");
  BOOST_REQUIRE_MESSAGE(db->open(generated.c_str(), 0, 0), "open " << db->stat());
  BOOST_CHECK_EQUAL(db->dbDef()->tableNumByName(_T("user")), 1);
  tablePtr tb(db->openTable(_T("user"), 0, false));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
  setUser(tb.get(), 7, "");
  tb->seek();
  BOOST_CHECK_EQUAL(tb->stat(), 0);
  BOOST_CHECK_EQUAL(nameOf(tb.get()), "seven");
}

BOOST_AUTO_TEST_CASE(bulk_insert_in_a_transaction_and_keyed_reads) {
  databasePtr db = createDatabase("bulk");
  defineUser(db->dbDef());
  // A second key of two segments: name, then select; duplicates allowed.
  nubo::keydef* key = db->dbDef()->insertKey(1, 1);
  BOOST_REQUIRE(key != nullptr);
  key->segmentCount = 2;
  key->segments[0].fieldNum = 1;
  key->segments[0].flags = 0x0100 | 0x0002 | 0x0001 | 0x0010;
  key->segments[1].fieldNum = 2;
  key->segments[1].flags = 0x0100 | 0x0002 | 0x0001;
  key->keyNumber = 1;
  db->dbDef()->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(db->dbDef()->stat(), 0);

  tablePtr tb(db->openTable(_T("user"), 0, true));
  BOOST_REQUIRE(tb);
  const int total = 20001;
  db->beginTrn();
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  tb->beginBulkInsert(64535);
  unsigned int counted = 0;
  for (int i = 1; i <= total; ++i) {
    setUser(tb.get(), i, "n" + std::to_string(i % 100), i % 13);
    counted += tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  counted += tb->commitBulkInsert();
  BOOST_CHECK_EQUAL(tb->stat(), 0);
  BOOST_CHECK(tb->bulkIns() == nullptr);
  db->endTrn();
  BOOST_CHECK_EQUAL(db->stat(), 0);
  BOOST_CHECK_EQUAL(counted, unsigned(total));
  BOOST_CHECK_EQUAL(tb->recordCount(false), unsigned(total));

  // Keyed reads by field values, key 0 and the two-segment key 1.
  for (int id : {1, 777, 12345, total}) {
    setUser(tb.get(), id, "");
    tb->setKeyNum(0);
    tb->seek();
    BOOST_CHECK_EQUAL(tb->stat(), 0);
    BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), id);
    BOOST_CHECK_EQUAL(nameOf(tb.get()), "n" + std::to_string(id % 100));
  }
  setUser(tb.get(), 0, "n45", 12345 % 13);
  tb->setKeyNum(1);
  tb->seek();
  BOOST_CHECK_EQUAL(tb->stat(), 0);
  BOOST_CHECK_EQUAL(nameOf(tb.get()), "n45");
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("select")), 12345 % 13);
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")) % 100, 45);

  // The key values of a failed read and of a duplicate.
  _TCHAR text[1024];
  setUser(tb.get(), 300000, "");
  tb->setKeyNum(0);
  tb->seek();
  BOOST_CHECK_EQUAL(tb->stat(), 4);
  tb->keyValueDescription(text, 1024);
  BOOST_CHECK(tstring(text) == _T("table:user\nstat:4\nid = 300000\n"));
  setUser(tb.get(), 5, "dup", 1);
  tb->insert();
  BOOST_CHECK_EQUAL(tb->stat(), 5);
  tb->keyValueDescription(text, 1024);
  BOOST_CHECK(tstring(text) ==
              _T("table:user\nstat:5\n[key0]\nid = 5\n[key1]\nname = dup\nselect = 1\n"));
}

BOOST_AUTO_TEST_CASE(variable_format_records_and_a_variable_key_part) {
  databasePtr db = createDatabase("varfmt");
  dbdef* def = db->dbDef();
  nubo::tabledef header;
  header.setTableName(_T("vt"));
  header.setFileName(_T("vt.dat"));
  header.id = 1;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  nubo::fielddef* f = def->insertField(1, 0);
  f->setName(_T("id"));
  f->type = nubo::ft_integer;
  f->len = 4;
  f = def->insertField(1, 1);
  f->setName(_T("name"));
  f->type = nubo::ft_myvarchar;
  f->len = 51;
  f = def->insertField(1, 2);
  f->setName(_T("note"));
  f->type = nubo::ft_myvarchar;
  f->len = 300;
  nubo::keydef* key = def->insertKey(1, 0);
  key->segmentCount = 1;
  key->segments[0].fieldNum = 0;
  key->segments[0].flags = 0x0102;
  key = def->insertKey(1, 1);
  key->segmentCount = 2;
  key->segments[0].fieldNum = 1;
  key->segments[0].flags = 0x0102 | 0x0010;
  key->segments[1].fieldNum = 0;
  key->segments[1].flags = 0x0102;
  key->keyNumber = 1;
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  BOOST_CHECK(def->tableDefs(1)->optionFlags & nubo::tableOptionVariableFormat);

  tablePtr tb(db->openTable(_T("vt"), 0, true));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
  const char* names[] = {"kiwi", "apple", "fig", "apple"};
  for (int i = 0; i < 4; ++i) {
    tb->clearBuffer();
    tb->setFV(_T("id"), i + 1);
    tb->setFV(_T("name"), toText(names[i]).c_str());
    tb->setFV(_T("note"), toText(std::string(10 * (i + 1), 'x')).c_str());
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    // The image is unpacked again after the write.
    BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), i + 1);
  }
  // Key 1: "apple" and id 4.
  tb->clearBuffer();
  tb->setFV(_T("name"), _T("apple"));
  tb->setFV(_T("id"), 4);
  tb->setKeyNum(1);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), 4);
  BOOST_CHECK(tstring(tb->getFVstr(_T("note"))) == toText(std::string(40, 'x')));
  tb->seekFirst();
  BOOST_CHECK(tstring(tb->getFVstr(_T("name"))) == _T("apple"));
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), 2);
  tb->seekNext();
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("id")), 4);
  tb->seekNext();
  BOOST_CHECK(tstring(tb->getFVstr(_T("name"))) == _T("fig"));
}

BOOST_AUTO_TEST_SUITE_END()
