// Bulk insert into the variable-length tables and keyed reads back: a text
// longer than "name" is cut to its capacity, in characters for the text
// types and in bytes for the binary ones, always at a whole character.

#include "qlm/check/var_field_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"
#include "qlm/check/text_compare.h"

#include <boost/test/unit_test.hpp>

#include <string>

namespace qlm::check {

namespace {

typedef std::basic_string<_TCHAR> tstring;

const int bulkBufferSize = 64535;
const int lastId = 1000;

tstring decimal(int value) {
#ifdef _UNICODE
  return std::to_wstring(value);
#else
  return std::to_string(value);
#endif
}

const _TCHAR longText[] = _T("漢字文字のテスト");
const _TCHAR firstThree[] = _T("漢字文");
const _TCHAR firstSix[] = _T("漢字文字のテ");

// "name" is the text followed by the id; groupid is the id + 10.
void insertVarRows(database* db, const tstring& tableName, const tstring& text, int first,
                   int last, bool bulk) {
  table* tb = openTable(db, tableName.c_str(), plainMessage("openTable"));
  if (!tb) return;
  if (bulk) tb->beginBulkInsert(bulkBufferSize);
  for (int id = first; id <= last; ++id) {
    tb->clearBuffer();
    tb->setFV(varIdField, id);
    tb->setFV(varNameField, (text + decimal(id)).c_str());
    tb->setFV(varGroupField, id + 10);
    tb->insert(false);
  }
  if (bulk) tb->commitBulkInsert(false);
  tb->release();
}

// A get-equal by id on key 0, or by name and groupid on key 1.
void readVarRow(database* db, const tstring& tableName, const tstring& expected, int value,
                char keyNumber) {
  table* tb = openVarPassTable(db, tableName, expected, value, keyNumber);
  if (!tb) return;
  tb->seek(0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual var stat");
  const _TCHAR* name = tb->getFVstr(varNameField);
  BOOST_CHECK_MESSAGE(textEquals(name, expected.c_str()), "GetEqual var field1");
  BOOST_CHECK_MESSAGE(tb->getFVint(varGroupField) == value + 10, "GetEqual var field2");
  tb->release();
}

}  // namespace

// The code page 932 binary type holds three characters in its six bytes.
const _TCHAR* keptLongText(const varTable& t) {
  return t.isUnicode && !t.isVarChar ? firstSix : firstThree;
}

const _TCHAR* keptDigits(const varTable& t) { return t.isVarChar ? _T("123") : _T("1232"); }

void insertVarRecords(database* db) {
  if (!openVarDatabase(db)) return;
  const std::vector<varTable> tables = varTablesInUse(db);
  for (const varTable& t : tables) insertVarRows(db, t.name, longText, 1, 1, false);
  for (const varTable& t : tables) insertVarRows(db, t.name, _T("123"), 2, 2, false);
  for (const varTable& t : tables) insertVarRows(db, t.name, _T(""), 3, lastId, true);
}

void runVarPasses(database* db, const int (&values)[3], varPass* pass) {
  if (!openVarDatabase(db)) return;
  const std::vector<varTable> tables = varTablesInUse(db);
  for (const varTable& t : tables) pass(db, t.name, keptLongText(t), values[0], 0);
  for (const varTable& t : tables) pass(db, t.name, keptDigits(t), values[1], 0);
  for (const varTable& t : tables) pass(db, t.name, _T("120"), values[2], 1);
}

table* openVarPassTable(database* db, const tstring& tableName, const tstring& text, int value,
                        char keyNumber) {
  table* tb = openTable(db, tableName.c_str(), plainMessage("openTable"));
  if (!tb) return nullptr;
  tb->clearBuffer();
  tb->setKeyNum(keyNumber);
  if (keyNumber == 0) {
    tb->setFV(varIdField, value);
  } else {
    tb->setFV(varNameField, text.c_str());
    tb->setFV(varGroupField, value + 10);
  }
  return tb;
}

void readVarRecords(database* db) { runVarPasses(db, {1, 2, 120}, readVarRow); }

}  // namespace qlm::check
