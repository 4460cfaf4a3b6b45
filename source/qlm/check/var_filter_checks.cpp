// Filtered reads of the variable-length tables: ten records on either side
// of a key position, forward and backward, and the filtered count.

#include "qlm/check/var_field_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <cwchar>
#include <string>

namespace qlm::check {

namespace {

typedef std::basic_string<_TCHAR> tstring;

// Rows per reply: the ten matching records come in one.
const unsigned short cacheCount = 10;
const int matchingRecords = 10;

// "id > s and id <= s + 10": the records s + 1 to s + 10, whose name is
// their id in decimal.
tstring filterText(int start) {
  _TCHAR text[120];
#ifdef _UNICODE
  std::swprintf(text, 120, L"id > %d and id <= %d", start, start + matchingRecords);
#else
  std::snprintf(text, 120, "id > %d and id <= %d", start, start + matchingRecords);
#endif
  return text;
}

void filterForward(table* tb, int start) {
  const tstring text = filterText(start);
  tb->setFilter(text.c_str(), 0, cacheCount);
  // Id s itself lies outside the filter: the first find must pass it.
  tb->setFV(varIdField, start);
  tb->seekGreater(true, 0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetGreater var stat");
  for (int id = start + 1; id <= start + matchingRecords; ++id) {
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetGreater var stat");
    BOOST_CHECK_MESSAGE(tb->getFVint(varNameField) == id, "findNext");
    BOOST_CHECK_MESSAGE(tb->getFVint(varGroupField) == id + 10, "GetEqual var field2");
  }
}

void filterBackward(table* tb, int start) {
  const tstring text = filterText(start);
  tb->setFilter(text.c_str(), 0, cacheCount);
  // Id s + 10 matches: the first find delivers it.
  tb->setFV(varIdField, start + matchingRecords);
  tb->seekLessThan(true, 0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetPrevious var stat");
  BOOST_CHECK_MESSAGE(tb->getFVint(varIdField) == start + matchingRecords, "GetPrevious");
  for (int id = start + matchingRecords; id > start; --id) {
    tb->findPrev(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "FindPrev var stat");
    BOOST_CHECK_MESSAGE(tb->getFVint(varNameField) == id, "FindPrev");
    BOOST_CHECK_MESSAGE(tb->getFVint(varGroupField) == id + 10, "FindPrev var field2");
  }
}

void filterVarRows(database* db, const tstring& tableName, const tstring& text, int start,
                   char keyNumber) {
  table* tb = openVarPassTable(db, tableName, text, start, keyNumber);
  if (!tb) return;
  // On key 1 only the key value is set: that pass reads nothing.
  if (keyNumber == 0) {
    filterForward(tb, start);
    filterBackward(tb, start);
    // Counted from the first record of the key, whatever the current one.
    const std::uint32_t count = tb->recordCount(true, false, nstable::findForward);
    BOOST_CHECK_MESSAGE(count == static_cast<std::uint32_t>(matchingRecords),
                        "GetEqual var field2");
  }
  tb->release();
}

}  // namespace

// Records s + 1 to s + 10 from s = 10 and from s = 11; on key 1 nothing is
// read.
void filterVarRecords(database* db) { runVarPasses(db, {10, 11, 120}, filterVarRows); }

}  // namespace qlm::check
