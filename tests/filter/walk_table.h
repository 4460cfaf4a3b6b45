#ifndef QLM_TESTS_FILTER_WALK_TABLE_H
#define QLM_TESTS_FILTER_WALK_TABLE_H

// The fixture of the filtered-walk tests: a database of its own holding the
// table "walk", whose rows carry blob values of very different sizes, and
// the steps every walk test takes (start a read, read a field, list ids).
//
// "walk": id Integer 4 @0 (unique key 0), qty Integer 4 @4 (unique key 1),
// name ZString 20 @8, note myText 11 @28 (3 length bytes). Ids `step` to
// `rows` × `step` in steps of `step`; qty is twice the id, name "n<id>",
// note noteOf(id).

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "schema_helpers.h"

namespace qlm::tests::walk {

const int rows = 300;
enum { fId, fQty, fName, fNote };

// Long values (the reply's blob values take room) except for ids 2 to 5;
// id 1, which the walks read in between, has one of 100,000 bytes.
inline std::string noteOf(int id) {
  if (id == 1) return std::string(100000, 'x');
  if (id <= 5) return "s" + std::to_string(id);
  std::string note;
  while (note.size() < 400) note += "note " + std::to_string(id) + "; ";
  return note;
}

inline std::string text(const _TCHAR* p) { return toAscii(p); }

inline void defineWalk(dbdef* def, bool withKeys) {
  db::protocol::nubo::tabledef header;
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  header.setTableNameA("walk");
  header.setFileNameA("walk.dat");
  header.id = 1;
  header.primaryKeyNum = header.parentKeyNum = header.replicaKeyNum = 255;
  header.pageSize = 4096;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  const fieldSpec fields[] = {{"id", db::protocol::nubo::ft_integer, 4},
                              {"qty", db::protocol::nubo::ft_integer, 4},
                              {"name", db::protocol::nubo::ft_zstring, 20},
                              {"note", db::protocol::nubo::ft_mytext, 11}};
  insertFields(def, 1, fields, std::size(fields));
  for (short k = 0; withKeys && k < 2; ++k) {
    db::protocol::nubo::keydef* key = def->insertKey(1, k);
    BOOST_REQUIRE(key != nullptr);
    key->segmentCount = 1;
    key->segments[0].fieldNum = static_cast<std::uint8_t>(k == 0 ? fId : fQty);
    key->segments[0].flags = 0x0102;
  }
  def->updateTableDef(1, true);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

// Fills the record buffer with the values record `id` is stored with.
inline void setWalkRecord(table& tb, int id) {
  tb.setFV(static_cast<short>(fId), id);
  tb.setFV(static_cast<short>(fQty), id * 2);
  tb.setFV(static_cast<short>(fName), toText("n" + std::to_string(id)).c_str());
  tb.setFV(static_cast<short>(fNote), toText(noteOf(id)).c_str());
}

// A database of its own holding "walk" filled with every id.
struct walkDatabase {
  tstring uri;
  databasePtr db;

  explicit walkDatabase(const std::string& name, bool withKeys = true, int step = 1)
      : uri(placeUri(name, "test.bdf")) {
    db = createOpenDatabase(uri);
    defineWalk(db->dbDef(), withKeys);
    tablePtr tb = open();
    for (int id = step; id <= rows * step; id += step) {
      tb->clearBuffer();
      setWalkRecord(*tb, id);
      tb->insert();
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    }
  }

  // Another client of the same database: a database object of its own.
  databasePtr openAnotherClient() const {
    databasePtr other = newDatabase();
    BOOST_REQUIRE_MESSAGE(other->open(uri.c_str(), 0, 0), "open " << other->stat());
    return other;
  }

  tablePtr open() { return openOn(*db); }

  static tablePtr openOn(database& on) {
    tablePtr tb(on.openTable(_T("walk"), 0, true));
    BOOST_REQUIRE_MESSAGE(tb, "openTable " << on.stat());
    tb->setKeyNum(0);
    tb->clearBuffer();
    return tb;
  }

  // "walk" opened as a table class of the test's own (one that overrides a
  // hook), on key 0 with a clear buffer.
  template <class Table>
  std::unique_ptr<Table, tableReleaser> openAs() {
    _TCHAR uri[1024];
    BOOST_REQUIRE(db->getTableUri(uri, 1) != nullptr);
    std::unique_ptr<Table, tableReleaser> tb(new Table(db.get()));
    tb->open(uri);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->init(db->dbDef()->tableDefs(1), 1, false);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->setKeyNum(0);
    tb->clearBuffer();
    return tb;
  }
};

inline int id(table& tb) { return tb.getFVint(static_cast<short>(fId)); }

// Removes record `key` through `tb` (it must be there).
inline void removeRecord(table& tb, int key) {
  tb.clearBuffer();
  tb.setFV(static_cast<short>(fId), key);
  tb.seek();
  BOOST_REQUIRE_EQUAL(tb.stat(), 0);
  tb.del();
  BOOST_REQUIRE_EQUAL(tb.stat(), 0);
}

// Stores record `key` as the fixture does, through `tb`.
inline void restoreRecord(table& tb, int key) {
  tb.clearBuffer();
  setWalkRecord(tb, key);
  tb.insert();
  BOOST_REQUIRE_EQUAL(tb.stat(), 0);
}

// The stored qty, name and note of record `key`, read through `check`.
inline std::string stored(table& check, int key) {
  check.clearBuffer();
  check.setFV(static_cast<short>(fId), key);
  check.seek();
  if (check.stat() != 0) return "status " + std::to_string(check.stat());
  return std::to_string(check.getFVint(static_cast<short>(fQty))) + " " +
         text(check.getFVstr(static_cast<short>(fName))) + " " +
         text(check.getFVstr(static_cast<short>(fNote)));
}

inline std::string storedAsWritten(int key) {
  return std::to_string(key * 2) + " n" + std::to_string(key) + " " + noteOf(key);
}

// Starts a forward (or backward) read of the filter at key value `from`.
inline void findFrom(table& tb, const _TCHAR* query, int from, unsigned short cache,
                     table::eFindType direction = table::findForward) {
  tb.setFilter(query, 1, cache);
  BOOST_REQUIRE_EQUAL(tb.stat(), 0);
  tb.setFV(static_cast<short>(fId), from);
  tb.find(direction);
}

inline std::vector<int> range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}

}  // namespace qlm::tests::walk

#endif
