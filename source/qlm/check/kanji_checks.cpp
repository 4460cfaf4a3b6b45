#include "qlm/check/kanji_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"
#include "qlm/check/text_compare.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/platform/code_page.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qlm::check {

namespace {

const short kanjiTableId = 1;
const int kanjiNameSize = 50;

// Writable: the narrow build rewrites them as UTF-8 in place.
struct kanjiTestNames {
  _TCHAR database[kanjiNameSize] = _T("テスト");
  _TCHAR schemaFile[kanjiNameSize] = _T("構成.bdf");
  _TCHAR tableName[kanjiNameSize] = _T("漢字テーブル");
  _TCHAR numberField[kanjiNameSize] = _T("番号");
  _TCHAR nameField[kanjiNameSize] = _T("名前");
};

kanjiTestNames names;

// Two family names; the narrow build keeps them in code page 932.
const _TCHAR firstName[] = _T("佐藤");
const _TCHAR secondName[] = _T("鈴木");

const _TCHAR* kanjiUri() {
  return makeUri(uriScheme, hostName, names.database, names.schemaFile);
}

table* openKanjiTable(database* db) {
  openDatabase(db, kanjiUri(), openNormal, plainMessage("openKnajiTable 1"));
  return openTable(db, names.tableName, plainMessage("openKnajiTable 2"));
}

void insertKanjiRecord(table* tb, const _TCHAR* number, const _TCHAR* name, const char* message) {
  tb->clearBuffer();
  tb->setFV(names.numberField, number);
  tb->setFV(names.nameField, name);
  tb->insert(false);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, message);
}

// The get-equal's own status is not checked: the values show whether it
// found the record.
void readKanjiRecord(table* tb, int number, const _TCHAR* name, const char* numberMessage) {
  tb->setFV(static_cast<short>(0), number);
  tb->seek(0);
  BOOST_CHECK_MESSAGE(tb->getFVint(names.numberField) == number, numberMessage);
  const _TCHAR* stored = tb->getFVstr(names.nameField);
  BOOST_CHECK_MESSAGE(textEquals(stored, name), "GetEqual name 2");
}

}  // namespace

void convertKanjiNamesToUtf8() {
#ifndef _UNICODE
  static bool done = false;
  if (done) return;
  for (char* name : {names.database, names.schemaFile, names.tableName, names.numberField,
                     names.nameField}) {
    wchar_t wide[kanjiNameSize];
    if (platform::multiByteToWideChar(platform::CP_ACP, platform::MB_PRECOMPOSED, name, -1, wide,
                                      kanjiNameSize) == 0)
      continue;
    // A name whose UTF-8 form does not fit stays as it was rather than cut.
    char utf8[kanjiNameSize];
    if (platform::wideCharToMultiByte(platform::CP_UTF8, 0, wide, -1, utf8, kanjiNameSize,
                                      nullptr, nullptr) != 0)
      std::memcpy(name, utf8, kanjiNameSize);
  }
  done = true;
#endif
}

void createKanjiDatabase(database* db) {
  convertKanjiNamesToUtf8();
  dbdef* def = createSchema(db, kanjiUri, dropKanjiDatabase, "createKanjiDatabase stat = ",
                            "createKanjiDatabase 1 stat = ");
  if (!def) return;  // the open failed and said so
  // The table's file is named as the table, without an extension.
  nubo::tabledef header = tableHeader(kanjiTableId, names.tableName, names.tableName);
  insertTable(def, header, statusMessage("insertTable stat = "));
  // Each step is tried whatever the one before it gave.
  defineFixedField(def, kanjiTableId, 0,
                   {names.numberField, nubo::ft_integer, 4, "updateTableDef 1 stat = "});
  defineFixedField(def, kanjiTableId, 1,
                   {names.nameField, nubo::ft_zstring, 33, "updateTableDef 2 stat = "});
  if (defineOneSegmentKey(def, kanjiTableId, 0, 0, uniqueKeyFlags))
    checkStatus(def->stat(), statusMessage("updateTableDef 3 stat = "));
}

void insertKanjiRecords(database* db) {
  table* tb = openKanjiTable(db);
  if (!tb) return;
  insertKanjiRecord(tb, _T("1"), firstName, "insert 1");
  insertKanjiRecord(tb, _T("2"), secondName, "insert 2");
  tb->release();
}

void readKanjiRecords(database* db) {
  table* tb = openKanjiTable(db);
  if (!tb) return;
  tb->clearBuffer();
  readKanjiRecord(tb, 1, firstName, "GetEqual id 1");
  readKanjiRecord(tb, 2, secondName, "GetEqual id 2");
  tb->release();
}

void dropKanjiDatabase(database* db) {
  openAndDropDatabase(db, kanjiUri(), openReadOnly, plainMessage("DropDataBaseKanji 1"),
                      plainMessage("DropDataBaseKanji 2"));
}

}  // namespace qlm::check
