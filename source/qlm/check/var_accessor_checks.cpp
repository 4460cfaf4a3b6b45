// The text accessors on the variable-length types, in the record image
// only: wide and narrow setters and getters, texts cut to the field's
// capacity at whole characters, and the field behind "name" never touched.

#include "qlm/check/var_field_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"
#include "qlm/check/text_compare.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace qlm::check {

namespace {

// Every store into "name" must leave "groupid" as row 1 set it.
void checkGroupWide(table* tb, const char* message) {
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVWstr(varGroupField), L"68"), message);
}

void checkGroupNarrow(table* tb, const char* message) {
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varGroupField), "68"), message);
}

// The Japanese texts: "0松本市" has no place in a Unicode-only check and
// "あいうえお𩸽" has no code page 932 form. The narrow literals of this file
// are code page 932 bytes.
const wchar_t wideCity[] = L"0松本市";
const char narrowCity[] = "0松本市";
const wchar_t wideCityCut[] = L"0松本";
const char narrowCityCut[] = "0松本";
const wchar_t wideKana[] = L"あいうえお𩸽";  // the last one is two UTF-16 units

// The cut a text of seven digits gets: three characters, or six bytes or
// UTF-16 units.
const wchar_t* wideDigitsCut(bool isVarChar) { return isVarChar ? L"123" : L"123456"; }
const char* narrowDigitsCut(bool isVarChar) { return isVarChar ? "123" : "123456"; }

// What "あいうえお𩸽" or "0松本市" keeps: the wide Unicode character type
// three characters, the UTF-16 binary type the five units before the
// surrogate pair it may not split, the code page 932 types "0松本".
const wchar_t* wideJapaneseCut(bool isUnicode, bool isVarChar) {
  if (!isUnicode) return wideCityCut;
  return isVarChar ? L"あいう" : L"あいうえお";
}
const char* narrowJapaneseCut(bool isUnicode, bool isVarChar) {
  if (!isUnicode) return narrowCityCut;
  return isVarChar ? "あいう" : "あいうえお";
}
const wchar_t* wideJapanese(bool isUnicode) { return isUnicode ? wideKana : wideCity; }

void checkWideGetter(table* tb, bool isUnicode, bool isVarChar) {
  tb->setFVW(varGroupField, L"68");
  tb->setFVW(varNameField, L"1234567");
  const bool digitsCut = textEquals(tb->getFVWstr(varNameField), wideDigitsCut(isVarChar));
  BOOST_CHECK_MESSAGE(digitsCut, "Get Set W1");
  if (isVarChar && !digitsCut) {
    const wchar_t* text = tb->getFVWstr(varNameField);
    // Seven bytes at most, and none past the terminator.
    if (text) {
      const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
      dumpBytes(reinterpret_cast<const unsigned char*>(text), bytes < 7 ? int(bytes) : 7);
    }
  }
  checkGroupWide(tb, "Orverrun 1");

  tb->setFVW(varNameField, L"12 ");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVWstr(varNameField), L"12 "), "Get Set W2");
  checkGroupWide(tb, "Orverrun 2");

  tb->setFVW(varNameField, wideJapanese(isUnicode));
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVWstr(varNameField), wideJapaneseCut(isUnicode, isVarChar)),
                      "Get Set W3");
  checkGroupWide(tb, "Orverrun 2");

  tb->setFVA(varNameField, "1234567");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), narrowDigitsCut(isVarChar)),
                      "Get Set A1");
  checkGroupWide(tb, "Orverrun 1");

  tb->setFVA(varNameField, "13 ");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), "13 "), "Get Set A2");
  checkGroupWide(tb, "Orverrun 2");

  if (!isUnicode) {
    tb->setFVA(varNameField, narrowCity);
    const bool cut = textEquals(tb->getFVAstr(varNameField), narrowCityCut);
    BOOST_CHECK_MESSAGE(cut, "Get Set A3");
    const char* text = tb->getFVAstr(varNameField);
    if (!cut && text) BOOST_TEST_MESSAGE(text);
  }
  checkGroupNarrow(tb, "Orverrun 2");
}

void checkNarrowGetter(table* tb, bool isUnicode, bool isVarChar) {
  tb->setFVW(varNameField, L"1234567");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), narrowDigitsCut(isVarChar)),
                      "GetA Set W1");
  checkGroupWide(tb, "Orverrun 1");

  tb->setFVW(varNameField, L"23 ");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), "23 "), "GetA Set W2");
  checkGroupWide(tb, "Orverrun 2");

  tb->setFVW(varNameField, wideJapanese(isUnicode));
  BOOST_CHECK_MESSAGE(
      textEquals(tb->getFVAstr(varNameField), narrowJapaneseCut(isUnicode, isVarChar)),
      "GetA Set W3");
  checkGroupWide(tb, "Orverrun 2");

  tb->setFVA(varNameField, "1234567");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), narrowDigitsCut(isVarChar)),
                      "GetA Set A1");
  checkGroupNarrow(tb, "Orverrun 1");

  tb->setFVA(varNameField, "13 ");
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), "13 "), "GetA Set A2");
  checkGroupNarrow(tb, "Orverrun 2");

  if (!isUnicode) {
    tb->setFVA(varNameField, narrowCity);
    BOOST_CHECK_MESSAGE(textEquals(tb->getFVAstr(varNameField), narrowCityCut), "GetA Set A3");
  }
  checkGroupNarrow(tb, "Orverrun 2");
}

void checkVarFieldGetSet(table* tb, bool isUnicode, bool isVarChar) {
  checkWideGetter(tb, isUnicode, isVarChar);
  checkNarrowGetter(tb, isUnicode, isVarChar);
}

}  // namespace

void dumpBytes(const unsigned char* bytes, int length) {
  std::string text;
  char cell[8];
  for (int row = 0; row < length; row += 16) {
    const int end = row + 16 < length ? row + 16 : length;
    for (int i = row; i < end; ++i) {
      std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
      text += cell;
    }
    text += ' ';
    for (int i = row; i < end; ++i) text += static_cast<char>(bytes[i]);
    text += '\n';
  }
  if (!text.empty()) BOOST_TEST_MESSAGE(text);
}

void checkVarFields(database* db) {
  // The tables are opened even when "testvar" did not open: each then
  // reports its own failure.
  openVarDatabase(db);

  for (const varTable& spec : varTablesInUse(db)) {
    table* tb = openTable(db, spec.name, plainMessage(spec.openMessage));
    if (!tb) continue;
    BOOST_TEST_MESSAGE(spec.startMessage);
    checkVarFieldGetSet(tb, spec.isUnicode, spec.isVarChar);
    tb->release();
  }
}

}  // namespace qlm::check
