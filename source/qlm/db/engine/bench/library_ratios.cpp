/*
 * Times three kinds of write (single inserts, updates by key and bulk inserts) once through the
 * client library's table object and once as ready-made record images sent by a benchClient, and
 * prints the ratio of the two. Both sides write to the same table file, so they meet the same
 * schema and key. Setup goes from database to schema to open table; the direct client then opens
 * the URI the library reports for that table. Each pass times the two sides back to back and adds
 * one ratio per kind.
 */
#include "qlm/db/engine/bench/library_ratios.h"

#include "qlm/db/engine/bench/bench_client.h"
#include "qlm/db/engine/bench/ratio_report.h"
#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/field_types.h"

#include <cstring>
#include <memory>
#include <vector>

namespace qlm::db::engine::bench {

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::database;
using nubo::client::dbdef;
using nubo::client::nstable;
using nubo::client::table;

namespace {

constexpr short userTable = 1;
constexpr int writesPerPass = 2000;
constexpr int bulkGroup = 20;
constexpr int bulkGroupsPerPass = 100;

// Widens each char on its own, with no decoding, so the text has to be ASCII.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The table "user": field 0 "id" (Integer, 4 bytes) with the unique key 0
// on it, field 1 "name" (myVarChar, 100 bytes: one length byte), in
// character set 1. packedImage builds its records.
void defineUserTable(dbdef* def) {
  nubo::tabledef header;
  header.setTableName(L"user");
  header.setFileName(L"user");
  header.id = userTable;
  header.m_charsetIndex = 1;
  def->insertTable(&header);
  require(def->stat() == 0, "insert tabledef user");
  const struct {
    const wchar_t* name;
    std::uint8_t type;
    std::uint16_t length;
  } fields[] = {{L"id", nubo::ft_integer, 4}, {L"name", nubo::ft_myvarchar, 100}};
  for (short i = 0; i < 2; ++i) {
    nubo::fielddef* field = def->insertField(userTable, i);
    require(def->stat() == 0 && field != nullptr, "insert fielddef");
    field->setName(fields[i].name);
    field->type = fields[i].type;
    field->len = fields[i].length;
  }
  nubo::keydef* key = def->insertKey(userTable, 0);
  require(def->stat() == 0 && key != nullptr, "insert keydef");
  key->segmentCount = 1;
  key->segments[0].fieldNum = 0;
  key->segments[0].flags = 0x0102;  // modifiable, extended type; no duplicates
  // Comes after the fields and the key, because those are filled in through the returned pointers
  // once they have been inserted.
  def->updateTableDef(userTable, true);
  require(def->stat() == 0, "update tabledef user");
}

// The packed image the library sends for (id, name).
std::string packedImage(std::int32_t id, const std::string& name) {
  // The id goes in as its bytes lie in memory, then the length byte, then the name without
  // padding: id 12 with name "12" gives 4 + 1 + 2 = 7 bytes. One length byte limits the name to
  // 255 bytes, and the field's own length of 100 is tighter still.
  std::string image(4, '\0');
  std::memcpy(&image[0], &id, 4);
  image.push_back(static_cast<char>(name.size()));
  image += name;
  return image;
}

// Lets unique_ptr hand the object back through database::destroy, the counterpart of
// database::create, also when a failed require throws out of the measurement.
struct databaseCloser {
  void operator()(database* db) const { database::destroy(db); }
};

}  // namespace

void libraryRatios(const std::string& host, const std::string& databaseName, int passes) {
  const std::wstring uri =
      wide("nubo://" + host + "/" + databaseName + "?dbfile=" + databaseName + ".bdf");
  std::unique_ptr<database, databaseCloser> db(database::create());
  require(db != nullptr, "no client library database object");
  db->create(uri.c_str(), 0);
  require(db->stat() == 0, "create database");
  require(db->open(uri.c_str(), 0, -4, nullptr, nullptr), "open database");
  require(db->dbDef() != nullptr, "no schema");
  defineUserTable(db->dbDef());
  table* tb = db->openTable(L"user", 0, true, nullptr, nullptr);
  require(tb != nullptr, "open table user");
  wchar_t fileUri[database::uriBufferSize] = {};
  require(db->getTableUri(fileUri, userTable) != nullptr, "table uri");
  benchClient direct(7);
  require(direct.open(std::string(fileUri, fileUri + std::wcslen(fileUri))) == 0,
          "open user directly");

  ratioSeries inserts, updates, bulks;
  std::int32_t nextId = 1;
  for (int pass = 0; pass < passes; ++pass) {
    // No id is used twice, since key 0 is unique and both sides share the file. Pass 0 gives the
    // library 1 to 2000 and the direct client 2001 to 4000; the bulk inserts below take 4001 to
    // 6000 and 6001 to 8000, and pass 1 starts at 8001.
    const std::int32_t libraryFirst = nextId, directFirst = nextId + writesPerPass;
    nextId += 2 * writesPerPass;
    const double viaLibrary = timed([&] {
      for (std::int32_t i = libraryFirst; i < libraryFirst + writesPerPass; ++i) {
        tb->clearBuffer();
        tb->setFV(static_cast<short>(0), static_cast<int>(i));
        // The name is set from the number itself, so whatever conversion it needs counts as
        // library time; the direct side likewise builds its text and image inside its own timing.
        tb->setFV(static_cast<short>(1), static_cast<int>(i));
        tb->insert(true);
        require(tb->stat() == 0, "library insert");
      }
    });
    const double viaCall = timed([&] {
      for (std::int32_t i = directFirst; i < directFirst + writesPerPass; ++i)
        require(direct.insertImage(packedImage(i, std::to_string(i))) == 0, "insert");
    });
    inserts.add(viaLibrary, viaCall, writesPerPass);

    // Each side updates the rows it has just inserted in this pass. The new name is the id plus
    // one, so row 7 goes from "7" to "8" and every update really changes the record.
    const double updateLibrary = timed([&] {
      for (std::int32_t i = libraryFirst; i < libraryFirst + writesPerPass; ++i) {
        tb->setFV(static_cast<short>(0), static_cast<int>(i));
        tb->setFV(static_cast<short>(1), std::to_wstring(i + 1).c_str());
        tb->setKeyNum(0);
        tb->update(nstable::updateByKey);
        require(tb->stat() == 0, "library update");
      }
    });
    const double updateCall = timed([&] {
      for (std::int32_t i = directFirst; i < directFirst + writesPerPass; ++i)
        require(direct.updateImageByKey(packedImage(i, std::to_string(i + 1)), i) == 0,
                "update by key");
    });
    updates.add(updateLibrary, updateCall, writesPerPass);

    const std::int32_t bulkLibrary = nextId, bulkDirect = nextId + bulkGroup * bulkGroupsPerPass;
    nextId += 2 * bulkGroup * bulkGroupsPerPass;
    const double bulkViaLibrary = timed([&] {
      for (int g = 0; g < bulkGroupsPerPass; ++g) {
        tb->beginBulkInsert(static_cast<int>(bulkBufferSize));
        for (int k = 0; k < bulkGroup; ++k) {
          const int id = bulkLibrary + g * bulkGroup + k;
          tb->clearBuffer();
          tb->setFV(static_cast<short>(0), id);
          tb->setFV(static_cast<short>(1), id);
          tb->insert(true);
        }
        tb->commitBulkInsert(false);
        // Checked once for the group, after the commit; the 20 inserts before it are not checked
        // one by one.
        require(tb->stat() == 0, "library bulk insert");
      }
    });
    std::vector<std::string> images(bulkGroup);
    const double bulkViaCall = timed([&] {
      for (int g = 0; g < bulkGroupsPerPass; ++g) {
        for (int k = 0; k < bulkGroup; ++k) {
          const int id = bulkDirect + g * bulkGroup + k;
          images[k] = packedImage(id, std::to_string(id));
        }
        require(direct.bulkInsertImages(images) == 0, "bulk insert");
      }
    });
    // Counted in groups, not records: the printed time is for one bulk insert of 20, while a pass
    // writes 100 * 20 = 2000 records on each side.
    bulks.add(bulkViaLibrary, bulkViaCall, bulkGroupsPerPass);
  }
  inserts.print("library insert (user)", "BTRCALLID", "target <= 1.15");
  updates.print("library update by key (user)", "BTRCALLID", "target <= 1.15");
  bulks.print("library bulk insert of 20 (user)", "BTRCALLID", "target <= 1.15");
  tb->release();
  db->drop();
}

}  // namespace qlm::db::engine::bench
