// The string-filter tables, their five rows and the keyed read-back.

#include "qlm/check/string_filter_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/text_compare.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <boost/test/unit_test.hpp>

#include <string>

namespace qlm::check {

namespace {

typedef std::basic_string<_TCHAR> tstring;

const std::uint8_t charsetUtf8mb4 = 30;
const std::uint16_t textLength = 44;
const int bulkBufferSize = 64535;

struct stringRow {
  int id;
  const _TCHAR* text;
};

// Exactly rows 1 and 3 begin with "あい"; the longest text fits every
// field of every table (33 bytes of UTF-8, 22 of UTF-16).
const stringRow rows[] = {
    {1, _T("あいうえおかきくこ")},
    {2, _T("A123456")},
    {3, _T("あいがあればOKです")},
    {4, _T("おはようございます")},
    {5, _T("おめでとうございます。")},
};

// 44 bytes of text: behind a length prefix for the length-prefixed types;
// a blob field holds four length bytes and the data's address instead.
// (blobLenBytes would not tell a blob here: it counts a slot wider than 12
// bytes as none.)
void setTextLength(nubo::fielddef* fd) {
  fd->len = textLength;
  if (fd->varLenBytes() != 0) fd->len = static_cast<std::uint16_t>(textLength + fd->varLenBytes());
  if (nubo::isBlobType(fd->type)) fd->len = 12;
  fd->keylen = fd->len;
}

void insertTextField(dbdef* def, short tableId, short number, const _TCHAR* name,
                     std::uint8_t type) {
  nubo::fielddef* fd = insertField(def, tableId, number, name, type);
  if (!fd) return;
  setTextLength(fd);
  def->updateTableDef(tableId, true);
}

}  // namespace

void createStringFilterTable(database* db, short tableId, const _TCHAR* tableName,
                             std::uint8_t nameType, std::uint8_t namewType) {
  dbdef* def = db->dbDef();
  if (!def) return;  // the open failed and said so
  nubo::tabledef td =
      tableHeader(tableId, tableName, (tstring(tableName) + _T(".dat")).c_str(), charsetUtf8mb4);
  insertTable(def, td, statusMessage("insertTable stat = "));

  if (nubo::fielddef* fd = def->insertField(tableId, 0)) {
    fd->setName(_T("id"));
    fd->type = nubo::ft_integer;
    fd->len = 4;
    def->updateTableDef(tableId, true);
  }
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 1 stat = " << def->stat());
  insertTextField(def, tableId, 1, _T("name"), nameType);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 2 stat = " << def->stat());
  insertTextField(def, tableId, 2, _T("namew"), namewType);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 3");

  // A key the schema does not give still leaves its check to report the
  // schema's status.
  defineOneSegmentKey(def, tableId, 0, 0, uniqueKeyFlags);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 4");
  defineOneSegmentKey(def, tableId, 1, 1, duplicateKeyFlags);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 5");
  defineOneSegmentKey(def, tableId, 2, 2, duplicateKeyFlags);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 6");
}

void insertStringFilterRows(table* tb) {
  tb->beginBulkInsert(bulkBufferSize);
  for (const stringRow& row : rows) {
    tb->clearBuffer();
    tb->setFV(_T("id"), row.id);
    tb->setFV(_T("name"), row.text);
    tb->setFV(_T("namew"), row.text);
    tb->insert(false);
  }
  tb->commitBulkInsert(false);
}

void readStringFilterRows(table* tb) {
  tb->setKeyNum(0);
  tb->clearBuffer();
  tb->setFV(_T("id"), 1);
  tb->seek(0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(static_cast<short>(1)), rows[0].text),
                      "doTestReadSF2");

  // Only the key field changes: the rest of the last record stays.
  tb->setFV(_T("id"), 3);
  tb->seek(0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF3");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(static_cast<short>(1)), rows[2].text),
                      "doTestReadSF4");

  const struct {
    char key;
    const _TCHAR* field;
    short number;
  } textKeys[] = {{1, _T("name"), 1}, {2, _T("namew"), 2}};
  for (const auto& k : textKeys) {
    tb->setKeyNum(k.key);
    tb->clearBuffer();
    tb->setFV(k.field, rows[1].text);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF5");
    BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(k.number), rows[1].text), "doTestReadSF6");
  }
}

}  // namespace qlm::check
