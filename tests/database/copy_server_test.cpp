// Copying records between tables, converting a table's file after its
// definition changed and assigning a whole schema, on a server and in a
// local directory: by field name and by image, cancelled through the
// program's callback, conversions that keep every record or refuse and keep
// the old file, and schema assignments that are all or nothing.

#define BOOST_TEST_MODULE copy_server
#include <boost/test/unit_test.hpp>

#include "schema_helpers.h"

namespace nubo = qlm::db::protocol::nubo;
using namespace qlm::tests;

namespace {

databasePtr createDatabase(const std::string& name) {
  return createOpenDatabase(placeUri(name, "test.bdf"));
}

tablePtr openTable(database* db, const _TCHAR* name) {
  tablePtr tb(db->openTable(name, 0, true));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
  return tb;
}

void addRecords(table* tb, std::initializer_list<std::pair<int, const char*>> records) {
  for (const auto& r : records) {
    tb->clearBuffer();
    tb->setFV(_T("id"), r.first);
    tb->setFV(_T("name"), toText(r.second).c_str());
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
}

// "id:name" of every record in key order.
std::string listRecords(table* tb) {
  std::string out;
  tb->setKeyNum(0);
  for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
    out += std::to_string(tb->getFVlng(_T("id"))) + ":" + toAscii(tb->getFVstr(_T("name"))) + " ";
  BOOST_CHECK_EQUAL(tb->stat(), 9);
  return out;
}

// The program's progress callback: counts calls and cancels at call
// cancelAt (0: never).
int progressCalls = 0;
int cancelAt = 0;
void onProgress(database*, int, int, bool& cancel) {
  ++progressCalls;
  if (progressCalls == cancelAt) cancel = true;
}

struct progressFixture {
  progressFixture() { progressCalls = cancelAt = 0; }
};

const std::initializer_list<std::pair<int, const char*>> threeRecords = {
    {1, "one"}, {2, "two"}, {3, "three"}};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(copy_server, progressFixture)

BOOST_AUTO_TEST_CASE(copy_by_field_name_and_by_image_and_cancelled) {
  databasePtr db = createDatabase("copy");
  db->setOnCopyData(onProgress);
  dbdef* def = db->dbDef();
  defineTable(def, 1, "src", "src.dat", {{"id", 1, 4}, {"name", 11, 20}, {"only", 1, 4}});
  defineTable(def, 2, "byname", "byname.dat", {{"id", 1, 4}, {"other", 1, 4}, {"name", 11, 40}});
  defineTable(def, 3, "image", "image.dat", {{"id", 1, 4}, {"name", 11, 20}, {"only", 1, 4}});
  defineTable(def, 4, "small", "small.dat", {{"id", 1, 4}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  tablePtr src = openTable(db.get(), _T("src"));
  addRecords(src.get(), threeRecords);

  // By name: "name" changes length (through its text), "only" has no
  // destination, "other" stays empty; a duplicate key skips one record.
  tablePtr byName = openTable(db.get(), _T("byname"));
  addRecords(byName.get(), {{2, "kept"}});
  BOOST_CHECK_EQUAL(db->copyTableData(byName.get(), src.get(), false, 0, 0, 0), 0);
  BOOST_CHECK_EQUAL(listRecords(byName.get()), "1:one 2:kept 3:three ");
  BOOST_CHECK_EQUAL(progressCalls, 3);

  tablePtr image = openTable(db.get(), _T("image"));
  BOOST_CHECK_EQUAL(db->copyTableData(image.get(), src.get(), true, 0, -1, 0), 0);
  BOOST_CHECK_EQUAL(listRecords(image.get()), "1:one 2:two 3:three ");

  tablePtr small = openTable(db.get(), _T("small"));
  BOOST_CHECK_EQUAL(db->copyTableData(small.get(), src.get(), true, 0, -1, 0), -8);
  BOOST_CHECK_EQUAL(db->copyTableData(small.get(), src.get(), true, -1, -1, 0), -8);

  progressCalls = 0;
  cancelAt = 1;
  BOOST_CHECK_EQUAL(db->copyTableData(small.get(), src.get(), false, 0, 0, 0), -1);
  BOOST_CHECK_EQUAL(small->recordCount(false), 0u);
}

BOOST_AUTO_TEST_CASE(convert_keeps_every_record_or_refuses_and_keeps_the_old_file) {
  databasePtr db = createDatabase("convert");
  dbdef* def = db->dbDef();
  // Without a backup definition there is nothing to convert from.
  db->convertTable(1, false);
  BOOST_CHECK_EQUAL(db->stat(), -28);

  defineTable(def, 1, "conv", "conv.dat", {{"id", 1, 4}, {"name", 11, 20}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  {
    tablePtr tb = openTable(db.get(), _T("conv"));
    addRecords(tb.get(), {{1, "same"}, {2, "same"}, {3, "a longer name here"}});
  }
  def->pushBackup(1);
  def->tableDefs(1)->fieldDefs()[1].len = 40;
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  db->convertTable(1, false);
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  {
    tablePtr tb = openTable(db.get(), _T("conv"));
    BOOST_CHECK_EQUAL(listRecords(tb.get()), "1:same 2:same 3:a longer name here ");
    tb->clearBuffer();
    tb->setFV(_T("id"), 4);
    tb->setFV(_T("name"), _T("a name of more than twenty bytes"));
    tb->insert();
    BOOST_CHECK_EQUAL(tb->stat(), 0);
  }

  // A unique key on "name" would drop the second "same": refused, and the
  // file still holds all four records in the layout it had.
  def->pushBackup(1);
  nubo::keydef* key = def->insertKey(1, 1);
  BOOST_REQUIRE(key != nullptr);
  key->segmentCount = 1;
  key->segments[0].fieldNum = 1;
  key->segments[0].flags = 0x0002;
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  db->convertTable(1, false);
  BOOST_CHECK_EQUAL(db->stat(), 5);
  def->popBackup(1);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  {
    tablePtr tb = openTable(db.get(), _T("conv"));
    BOOST_CHECK_EQUAL(tb->recordCount(false), 4u);
  }
  // The work file went with the refused convert: a second try can run.
  db->convertTable(1, false);
  BOOST_CHECK_EQUAL(db->stat(), 0);
}

// The change every convert below makes: "name" grows from 20 to 40 bytes.
void widenName(dbdef* def) {
  def->pushBackup(1);
  def->tableDefs(1)->fieldDefs()[1].len = 40;
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

BOOST_AUTO_TEST_CASE(convert_keeps_the_owner_name_and_its_mode) {
  // Mode 0: nobody reads without the name; mode 1: everybody reads.
  for (char mode : {0, 1}) {
    BOOST_TEST_CONTEXT("owner mode " << int(mode)) {
      databasePtr db = createDatabase("convert_owner" + std::to_string(int(mode)));
      defineTable(db->dbDef(), 1, "prot", "prot.dat", {{"id", 1, 4}, {"name", 11, 20}});
      BOOST_REQUIRE_EQUAL(db->dbDef()->stat(), 0);
      {
        tablePtr tb = openTable(db.get(), _T("prot"));
        addRecords(tb.get(), threeRecords);
        tb->setOwnerName(_T("secret"), mode);
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      }
      widenName(db->dbDef());
      // Without the name the protection could not be given back: refused.
      db->convertTable(1, false);
      BOOST_CHECK_EQUAL(db->stat(), 51);
      db->convertTable(1, false, _T("secret"));
      BOOST_REQUIRE_EQUAL(db->stat(), 0);
      tablePtr anonymous(db->openTable(_T("prot"), 0, false));
      if (mode == 0) {
        BOOST_CHECK(!anonymous);
        BOOST_CHECK_EQUAL(db->stat(), 51);
      } else {
        BOOST_REQUIRE(anonymous);
        BOOST_CHECK_EQUAL(listRecords(anonymous.get()), "1:one 2:two 3:three ");
        anonymous->clearBuffer();
        anonymous->setFV(_T("id"), 9);
        anonymous->insert();
        BOOST_CHECK_EQUAL(anonymous->stat(), 46);
      }
      anonymous.reset();
      tablePtr owner(db->openTable(_T("prot"), 0, false, _T("secret")));
      BOOST_REQUIRE_MESSAGE(owner, "open with the owner name " << db->stat());
      addRecords(owner.get(), {{4, "a name of more than twenty"}});
      BOOST_CHECK_EQUAL(listRecords(owner.get()), "1:one 2:two 3:three 4:a name of more than twenty ");
    }
  }
}

BOOST_AUTO_TEST_CASE(convert_by_image_and_after_a_convert_that_died) {
  databasePtr db = createDatabase("convert_image");
  dbdef* def = db->dbDef();
  defineTable(def, 1, "conv", "conv.dat", {{"id", 1, 4}, {"name", 11, 20}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  {
    tablePtr tb = openTable(db.get(), _T("conv"));
    addRecords(tb.get(), threeRecords);
  }
  // A field added at the end: the old images fit the new layout as they are.
  def->pushBackup(1);
  nubo::fielddef* extra = def->insertField(1, 2);
  BOOST_REQUIRE(extra != nullptr);
  extra->setNameA("extra");
  extra->type = 1;
  extra->len = 4;
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  // What a convert killed after creating its work file leaves behind.
  _TCHAR uri[1024];
  BOOST_REQUIRE(db->getTableUri(uri, 1) != nullptr);
  tstring work = uri;
  work.replace(work.rfind(_T(".dat")), 4, _T("_conv_dest.tmp"));
  BOOST_REQUIRE(db->createTable(1, work.c_str()));
  db->convertTable(1, true);
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  tablePtr tb = openTable(db.get(), _T("conv"));
  BOOST_CHECK_EQUAL(listRecords(tb.get()), "1:one 2:two 3:three ");
  tb->setKeyNum(0);
  tb->seekFirst();
  BOOST_CHECK_EQUAL(tb->getFVlng(_T("extra")), 0);
  // The work file is gone again.
  BOOST_CHECK(db->createTable(1, work.c_str()));
  db->nubo::client::nsdatabase::dropTable(work.c_str());
}

BOOST_AUTO_TEST_CASE(copy_into_a_rep_dat_file_inserts_plain_images) {
  databasePtr db = createDatabase("copy_rep");
  db->setOnCopyData(onProgress);
  dbdef* def = db->dbDef();
  defineTable(def, 1, "src", "src.dat", {{"id", 1, 4}, {"name", 11, 20}});
  defineTable(def, 2, "rep", "rep.dat", {{"id", 1, 4}, {"name", 11, 20}});
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  tablePtr src = openTable(db.get(), _T("src"));
  addRecords(src.get(), threeRecords);
  tablePtr rep = openTable(db.get(), _T("rep"));
  BOOST_CHECK_EQUAL(db->copyTableData(rep.get(), src.get(), false, 0, 0, 0), 0);
  BOOST_CHECK_EQUAL(progressCalls, 3);
  BOOST_CHECK_EQUAL(listRecords(rep.get()), "1:one 2:two 3:three ");
}

BOOST_AUTO_TEST_CASE(assign_schema_is_all_or_nothing) {
  databasePtr source = createDatabase("assign_source");
  defineTable(source->dbDef(), 1, "first", "first.dat", {{"id", 1, 4}, {"name", 11, 20}});
  defineTable(source->dbDef(), 2, "second", "second.dat", {{"id", 1, 4}});
  BOOST_REQUIRE_EQUAL(source->dbDef()->stat(), 0);

  // Cancelled after "first" was copied, and refused at "second" (a name
  // the target already has under another id): nothing stays.
  databasePtr target = createDatabase("assign_target");
  target->setOnCopyData(onProgress);
  cancelAt = 2;
  BOOST_CHECK_EQUAL(target->assignSchemaData(source->dbDef()), -1);
  BOOST_CHECK(target->dbDef()->tableDefs(1) == nullptr);
  BOOST_CHECK_EQUAL(target->enableTrn(), 0);

  cancelAt = 0;
  defineTable(target->dbDef(), 5, "second", "other.dat", {{"id", 1, 4}});
  BOOST_REQUIRE_EQUAL(target->dbDef()->stat(), 0);
  BOOST_CHECK_EQUAL(target->assignSchemaData(source->dbDef()), 5);
  BOOST_CHECK(target->dbDef()->tableDefs(1) == nullptr);
  target->close();
  BOOST_REQUIRE(target->open(placeUri("assign_target", "test.bdf").c_str(), 0, 0));
  BOOST_CHECK(target->dbDef()->tableDefs(1) == nullptr);
  BOOST_CHECK(target->dbDef()->tableDefs(5) != nullptr);

  databasePtr fresh = createDatabase("assign_fresh");
  BOOST_CHECK_EQUAL(fresh->assignSchemaData(source->dbDef()), 0);
  fresh->close();
  BOOST_REQUIRE(fresh->open(placeUri("assign_fresh", "test.bdf").c_str(), 0, 0));
  BOOST_REQUIRE(fresh->dbDef()->tableDefs(2) != nullptr);
  BOOST_CHECK_EQUAL(toAscii(fresh->dbDef()->tableDefs(1)->tableName()), "first");
  BOOST_CHECK_EQUAL(int(fresh->dbDef()->tableDefs(1)->fieldCount), 2);
  tablePtr tb = openTable(fresh.get(), _T("first"));
  addRecords(tb.get(), {{1, "works"}});
}

BOOST_AUTO_TEST_SUITE_END()
