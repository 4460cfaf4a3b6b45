// Schemas kept in DDF dictionary files (FILE.DDF, FIELD.DDF, INDEX.DDF),
// on a server and in a local directory: definitions written and read back
// by a fresh database object, rows written by other programs (gaps, filler
// and trailing field types, damaged key rows), and failures that must
// neither be hidden nor end the caller's transaction.

#define BOOST_TEST_MODULE ddf_server
#include <boost/test/unit_test.hpp>

#include "qlm/db/protocol/nubo/client/ddf_files.h"
#include "schema_helpers.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::fieldDDF;
using nubo::client::fileDDF;
using nubo::client::indexDDF;
using namespace qlm::tests;

namespace {

tstring ddfUri(const std::string& name) { return placeUri(name, "FILE.DDF"); }

databasePtr createDdfDatabase(const std::string& name) {
  return createOpenDatabase(ddfUri(name), 1);
}

// Returns the object after a failed open as well, so a test can look at what the failure left
// behind. The result of open must agree with the status: true goes with 0 only.
databasePtr openDdfDatabase(const std::string& name, short expectedStatus = 0) {
  databasePtr db = newDatabase();
  BOOST_CHECK_EQUAL(db->open(ddfUri(name).c_str(), 1, 0), expectedStatus == 0);
  BOOST_CHECK_EQUAL(db->stat(), expectedStatus);
  return db;
}

// Writes one row through a dictionary-file handle of the database's
// directory.
template <class Handle, class Fill>
void writeRow(database* db, Fill fill) {
  // The row goes straight into the file without passing through the dictionary object, which lets
  // the tests store gaps, odd types and key numbers out of range. The handle is given up with
  // release.
  Handle* h = new Handle(db);
  h->open(db->rootDir(), 0, nullptr);
  BOOST_REQUIRE_EQUAL(h->stat(), 0);
  fill(*h);
  h->insert();
  BOOST_CHECK_EQUAL(h->stat(), 0);
  h->release();
}

void fileRow(database* db, std::uint16_t id, const char* name) {
  writeRow<fileDDF>(db, [&](fileDDF& f) {
    f.id = id;
    std::strcpy(f.name, name);
    std::strcpy(f.location, "raw.dat");
  });
}

void fieldRow(database* db, std::uint16_t id, std::uint16_t fileId, const char* name,
              std::uint8_t type, std::uint16_t offset, std::uint16_t size) {
  writeRow<fieldDDF>(db, [&](fieldDDF& f) {
    f.id = id, f.fileId = fileId, f.dataType = type, f.offset = offset, f.size = size;
    std::strcpy(f.name, name);
  });
}

// fieldId is the id of a FIELD.DDF row, not the place of the field in its table. The flags are the
// same for every row.
void indexRow(database* db, std::uint16_t fileId, std::uint16_t fieldId, std::uint16_t keyNumber,
              std::uint16_t segment) {
  writeRow<indexDDF>(db, [&](indexDDF& x) {
    x.fileId = fileId, x.fieldId = fieldId, x.keyNumber = keyNumber, x.segment = segment;
    x.flags = 0x0102;
  });
}

// Six bytes longer than the name that comes back from FILE.DDF, so the round trip shows the cut at
// 20.
const char longName[] = "a_table_name_of_twenty_six";  // 26 bytes

}  // namespace

BOOST_AUTO_TEST_SUITE(ddf_server)

BOOST_AUTO_TEST_CASE(a_schema_is_written_to_the_files_and_read_back_in_name_order) {
  {
    // The enclosing block destroys this object before the schema is opened again, so the checks
    // after it see what reached the files.
    databasePtr db = createDdfDatabase("ddf_roundtrip");
    nubo::client::dbdef* def = db->dbDef();
    defineTable(def, 1, "zeta", "zeta.dat", {{"id", 1, 4}, {"on", 7, 1}, {"name", 0, 10}});
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    defineTable(def, 2, "alpha", "alpha.dat", {{"code", 1, 2}});
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    defineTable(def, 3, longName, "long.dat", {{"id", 1, 4}});
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    def->tableDefs(3)->flags = 0x0040;  // not kept: written with ddfCompat
    def->updateTableDef(3, true);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);

    // The last argument lets openTable create zeta.dat from the definition. The open further down
    // passes false and needs the file to be there.
    tablePtr tb(db->openTable(_T("zeta"), 0, true));
    BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
    tb->clearBuffer();
    tb->setFV(_T("id"), 7);
    tb->setFV(_T("name"), _T("seven"));
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  databasePtr db = openDdfDatabase("ddf_roundtrip");
  nubo::client::dbdef* def = db->dbDef();
  BOOST_REQUIRE(def != nullptr);
  BOOST_REQUIRE_EQUAL(def->tableCount(), 3);
  // Ids follow the names' order (case-insensitive), not the order of
  // definition.
  BOOST_CHECK_EQUAL(toAscii(def->tableDefs(1)->tableName()), "alpha");
  // Compared without case, l counts as L (0x4C) and comes before the underscore (0x5F), so alpha
  // is 1 and this table 2. As a lower-case letter (0x6C) it would sort after the underscore.
  BOOST_CHECK_EQUAL(toAscii(def->tableDefs(2)->tableName()), std::string(longName, 20));
  BOOST_CHECK_EQUAL(int(def->tableDefs(2)->flags), 0);
  const nubo::tabledef* zeta = def->tableDefs(3);
  BOOST_REQUIRE(zeta != nullptr);
  BOOST_CHECK_EQUAL(toAscii(zeta->tableName()), "zeta");
  BOOST_CHECK_EQUAL(toAscii(zeta->fileName()), "zeta.dat");
  BOOST_REQUIRE_EQUAL(int(zeta->fieldCount), 3);
  BOOST_CHECK_EQUAL(int(zeta->fieldDefs()[1].type), 14);  // Logical is stored as Unsigned Binary
  BOOST_CHECK_EQUAL(int(zeta->fieldDefs()[2].len), 10);
  BOOST_REQUIRE_EQUAL(int(zeta->keyCount), 1);
  BOOST_CHECK_EQUAL(int(zeta->keyDefs()[0].segments[0].fieldNum), 0);
  BOOST_CHECK_EQUAL(int(zeta->keyDefs()[0].segments[0].flags), 0x0102);

  tablePtr tb(db->openTable(_T("zeta"), 0, false));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
  tb->clearBuffer();
  tb->setFV(_T("id"), 7);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_CHECK_EQUAL(toAscii(tb->getFVstr(_T("name"))), "seven");

  // Field ids go on from the highest one in the schema.
  const unsigned short next = def->getDDFNewFieldIndex();
  BOOST_CHECK_EQUAL(def->getDDFNewFieldIndex(), next + 1);
  BOOST_CHECK_EQUAL(def->getDDFNewTableIndex(), 4);
}

BOOST_AUTO_TEST_CASE(an_owner_name_given_at_open_guards_every_later_write) {
  {
    databasePtr db = createDdfDatabase("ddf_owner");
    // The three files get an owner name of their own instead of the built-in ones.
    const auto protect = [&](nubo::client::nstable* h) {
      h->open(db->rootDir(), 0, nullptr);
      BOOST_REQUIRE_EQUAL(h->stat(), 0);
      // The built-in name has to go first, as the engine refuses to set an owner name on a file
      // that has one.
      h->clearOwnerName();
      BOOST_REQUIRE_EQUAL(h->stat(), 0);
      h->setOwnerName(_T("ddfpw"), 0);
      BOOST_REQUIRE_EQUAL(h->stat(), 0);
      h->release();
    };
    protect(new fileDDF(db.get()));
    protect(new fieldDDF(db.get()));
    protect(new indexDDF(db.get()));
  }
  {
    // Without the name the files do not open; with it the definitions
    // written later reach all three files.
    openDdfDatabase("ddf_owner", 51);
    databasePtr db = newDatabase();
    BOOST_REQUIRE_MESSAGE(db->open(ddfUri("ddf_owner").c_str(), 1, 0, nullptr, _T("ddfpw")),
                          "open " << db->stat());
    defineTable(db->dbDef(), 1, "guarded", "guarded.dat", {{"id", 1, 4}, {"name", 0, 10}});
    BOOST_REQUIRE_EQUAL(db->dbDef()->stat(), 0);
  }
  databasePtr db = newDatabase();
  BOOST_REQUIRE_MESSAGE(db->open(ddfUri("ddf_owner").c_str(), 1, 0, nullptr, _T("ddfpw")),
                        "open " << db->stat());
  const nubo::tabledef* guarded = db->dbDef()->tableDefs(1);
  BOOST_REQUIRE(guarded != nullptr);
  BOOST_CHECK_EQUAL(toAscii(guarded->tableName()), "guarded");
  // Two fields and one key show that FIELD.DDF and INDEX.DDF took their rows as well as FILE.DDF.
  BOOST_CHECK_EQUAL(guarded->fieldCount, 2);
  BOOST_CHECK_EQUAL(guarded->keyCount, 1);
}

BOOST_AUTO_TEST_CASE(rows_of_other_programs_get_fillers_and_trailing_types) {
  {
    databasePtr db = createDdfDatabase("ddf_rows");
    fileRow(db.get(), 7, "raw");
    // The field a fills bytes 0 to 3 and b starts at 5, so byte 4 belongs to no field. Reading the
    // schema puts a one-byte filler there.
    fieldRow(db.get(), 30, 7, "a", 1, 0, 4);
    fieldRow(db.get(), 31, 7, "b", 0, 5, 10);
    // This row has type 255, the one fillers carry in memory, and is left out when the definition
    // is read: the four fields checked below do not include it.
    fieldRow(db.get(), 32, 7, "gone", 255, 15, 1);
    // Its offset is 0 like that of a, yet the field comes last: the order does not follow the
    // offset alone.
    fieldRow(db.get(), 33, 7, "late", 240, 0, 0);
    indexRow(db.get(), 7, 31, 0, 0);
  }
  databasePtr db = openDdfDatabase("ddf_rows");
  const nubo::tabledef* raw = db->dbDef()->tableDefs(1);
  BOOST_REQUIRE(raw != nullptr);
  // The id of the FILE.DDF row is kept apart from the table id: the table is number 1 here, while
  // its row says 7.
  BOOST_CHECK_EQUAL(int(raw->ddfid), 7);
  BOOST_REQUIRE_EQUAL(int(raw->fieldCount), 4);
  const nubo::fielddef* f = raw->fieldDefs();
  const char* names[] = {"a", "NIS2", "b", "late"};
  const int types[] = {1, 255, 0, 240};
  for (int i = 0; i < 4; ++i) {
    BOOST_CHECK_EQUAL(std::string(f[i].nameA()), names[i]);
    BOOST_CHECK_EQUAL(int(f[i].type), types[i]);
  }
  BOOST_CHECK_EQUAL(int(f[1].len), 1);
  BOOST_CHECK_EQUAL(int(f[1].pos), 4);
  // The key row named "b", which the filler moved to index 2.
  BOOST_REQUIRE_EQUAL(int(raw->keyCount), 1);
  BOOST_CHECK_EQUAL(int(raw->keyDefs()[0].segments[0].fieldNum), 2);
  BOOST_CHECK_EQUAL(db->dbDef()->getDDFNewFieldIndex(), 34);
}

BOOST_AUTO_TEST_CASE(a_key_row_out_of_range_fails_the_open) {
  struct row {
    std::uint16_t keyNumber, segment;
  };
  // Key number 300 would become 44 if cut to one byte, and segment 65535 would become -1 as a
  // signed 16-bit value, which a check of the upper limit alone lets through. Segments count from
  // 0, so 8 would be the ninth.
  const row rows[] = {{300, 0}, {0, 8}, {0, 65535}};
  int n = 0;
  for (const row& r : rows) {
    const std::string name = "ddf_badkey" + std::to_string(n++);
    {
      databasePtr db = createDdfDatabase(name);
      fileRow(db.get(), 1, "t");
      fieldRow(db.get(), 1, 1, "id", 1, 0, 4);
      indexRow(db.get(), 1, 1, r.keyNumber, r.segment);
    }
    databasePtr db = openDdfDatabase(name, -19);
    BOOST_CHECK(db->dbDef() == nullptr);
  }
}

BOOST_AUTO_TEST_CASE(failures_are_reported_first_and_leave_the_callers_transaction) {
  databasePtr db = createDdfDatabase("ddf_failures");
  nubo::client::dbdef* def = db->dbDef();
  defineTable(def, 1, "one", "one.dat", {{"id", 1, 4}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  tablePtr tb(db->openTable(_T("one"), 0, true));
  BOOST_REQUIRE(tb);

  db->beginTrn();
  tb->clearBuffer();
  tb->setFV(_T("id"), 1);
  tb->insert();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  // A field id another table's field holds: FIELD.DDF refuses the row.
  defineTable(def, 2, "two", "two.dat", {{"id", 1, 4}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  // The id is changed in the dictionary's copy, and updateTableDef then tries to write it. Status
  // 5 is the engine's duplicate key.
  def->tableDefs(2)->fieldDefs()[0].ddfid = def->tableDefs(1)->fieldDefs()[0].ddfid;
  def->updateTableDef(2, true);
  BOOST_CHECK_EQUAL(def->stat(), 5);
  // The count is still 1 after the failed update, so the caller's transaction is open and endTrn
  // can commit the row inserted above.
  BOOST_CHECK_EQUAL(db->enableTrn(), 1);
  db->endTrn();
  BOOST_CHECK_EQUAL(db->stat(), 0);
  // Finding the row after the commit shows that the failure did not roll it back.
  tb->setFV(_T("id"), 1);
  tb->seek();
  BOOST_CHECK_EQUAL(tb->stat(), 0);

  // Creating over existing files reports the first create's status.
  databasePtr again(database::create());
  again->create(ddfUri("ddf_failures").c_str(), 1);
  BOOST_CHECK_EQUAL(again->stat(), 59);
}

BOOST_AUTO_TEST_SUITE_END()
