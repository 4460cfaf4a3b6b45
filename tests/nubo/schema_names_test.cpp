// Tests how names and version texts pass between the records' stored bytes and the build's
// character type. With _UNICODE a name is converted through the record's schema code page when it
// is set and again when it is read; without it the stored bytes are used directly. Several checks
// compare pointers and not only text, because a wide name read without a caller's buffer lies in
// one that the thread's next such read overwrites. The macro has to be defined before the Boost
// header is included, since the header builds the test module from it.
#define BOOST_TEST_MODULE nubo_names
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <thread>

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/field_type_rules.h"
#include "qlm/db/protocol/nubo/schema_records.h"

using namespace qlm::db::protocol::nubo;

// Wrapping a result in this type makes == compare characters; two raw pointers would be compared
// by address.
typedef std::basic_string<_TCHAR> text;

namespace {

// The record is zeroed first and given its code page afterwards, as the other order would wipe the
// code page again.
fielddef blankField(std::uint32_t codePage) {
  fielddef fd;
  std::memset(&fd, 0, sizeof fd);
  fd.schemaCodePage = codePage;
  return fd;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(names_in_the_build_text)

BOOST_AUTO_TEST_CASE(type_names_and_version_texts) {
  BOOST_TEST((text(getTypeName(0)) == _T("String")));
  BOOST_TEST((text(getTypeName(22)) == _T("Unknown")));
  BOOST_TEST((text(getTypeName(255)) == _T("Nullindicator")));
  fielddef fd = blankField(0);
  fd.type = ft_mywvarchar;
  BOOST_TEST((text(fd.typeName()) == _T("myWVarChar")));

  // One module type has two texts: 'N' is "Reqster" in the short version string and "Requester" in
  // the type string.
  btrVersion v = {6, 15, 'N'};
  _TCHAR buffer[24];
  BOOST_TEST(static_cast<const void*>(v.moduleVersionShortString(buffer, 24)) == static_cast<const void*>(buffer));
  BOOST_TEST((text(buffer) == _T("Reqster 6.15")));
  BOOST_TEST((text(v.moduleTypeString()) == _T("Requester")));
  v = {-32768, -32768, 'O'};
  // This text has 23 characters, so with its terminator it fills the 24 elements exactly and must
  // not be cut.
  BOOST_TEST((text(v.moduleVersionShortString(buffer, 24)) == _T("OS/2Local -32768.-32768")));
  // A short buffer gets a cut, terminated text and nothing behind it.
  _TCHAR small[8];
  std::fill(small, small + 8, _T('#'));
  // The call is told of 6 elements out of 8. Five characters and the terminator take 0 to 5, which
  // makes small[6] the first one that must keep its '#'.
  v.moduleVersionShortString(small, 6);
  BOOST_TEST((text(small) == _T("OS/2L")));
  BOOST_TEST((small[6] == _T('#')));

  v.moduleType = 'F';
  std::fill(buffer, buffer + 24, _T('#'));
  BOOST_TEST((text(v.moduleVersionShortString(buffer, 24)) == _T("Unknown Type")));
  // Type 'F' has no short text, so the result is a fixed string and the buffer stays untouched.
  // Callers must use the returned pointer and not the buffer they passed.
  BOOST_TEST((buffer[0] == _T('#')));
  BOOST_TEST((text(v.moduleTypeString()) == _T("FileSharing WorkStation MicroKernel")));
  v.moduleType = 'x';
  BOOST_TEST((text(v.moduleTypeString()) == _T("Unknown Type")));
}

BOOST_AUTO_TEST_CASE(names_round_trip) {
  fielddef fd = blankField(0);
  fd.setName(_T("id"));
  BOOST_TEST(std::string(fd.nameA()) == "id");
  BOOST_TEST((text(fd.name()) == _T("id")));
  fd.setChainChar(_T("xy"));
  BOOST_TEST(std::string(fd.chainCharA()) == "x");
  BOOST_TEST((text(fd.chainChar()) == _T("x")));

  tabledef td;
  td.setTableName(_T("user"));
  td.setFileName(_T("user.dat"));
  BOOST_TEST((text(td.tableName()) == _T("user")));
  BOOST_TEST((text(td.fileName()) == _T("user.dat")));
  BOOST_TEST(std::string(td.tableNameA()) == "user");

  char bytes[4];
  BOOST_TEST(static_cast<const void*>(td.toChar(bytes, _T("abcdef"), 4)) == static_cast<const void*>(bytes));
  // The size counts the terminator, so 4 bytes leave room for three characters.
  BOOST_TEST(std::string(bytes) == "abc");
}

BOOST_AUTO_TEST_CASE(long_names_are_cut_and_terminated) {
  const text longName(300, _T('n'));
  fielddef fd = blankField(0);
  fd.setName(longName.c_str());
  // Each of these limits is one less than the bytes of its field, the last byte being kept for the
  // terminator.
  BOOST_TEST(std::strlen(fd.nameA()) == 63u);
  tabledef td;
  td.setFileName(longName.c_str());
  td.setTableName(longName.c_str());
  BOOST_TEST(std::strlen(td.fileNameA()) == 265u);
  BOOST_TEST(std::strlen(td.tableNameA()) == 31u);
  BOOST_TEST((text(td.fileName()) == longName.substr(0, 265)));
}

#ifdef _UNICODE

BOOST_AUTO_TEST_CASE(wide_names_use_the_schema_code_page) {
  struct {
    std::uint32_t codePage;
    // The same two characters take 4 bytes in code pages 932 and 51932 and 6 in 65001, so the
    // stored bytes show which code page was applied.
    const char* stored;
  } cases[] = {{932, "\x8A\xBF\x8E\x9A"},
               {65001, "\xE6\xBC\xA2\xE5\xAD\x97"},
               {51932, "\xB4\xC1\xBB\xFA"}};
  for (const auto& c : cases) {
    fielddef fd = blankField(c.codePage);
    fd.setName(L"\u6F22\u5B57");
    BOOST_TEST(std::string(fd.nameA()) == c.stored, "code page " << c.codePage);
    BOOST_TEST((std::wstring(fd.name()) == L"\u6F22\u5B57"));
  }
  // Code page 0 is the ANSI code page.
  fielddef acp = blankField(0);
  acp.setName(L"\u6F22");
  fielddef explicitAcp = blankField(QLM_ANSI_CODEPAGE);
  explicitAcp.setName(L"\u6F22");
  // The two results are compared with each other and not with fixed bytes, because the ANSI code
  // page depends on the machine.
  BOOST_TEST(std::string(acp.nameA()) == explicitAcp.nameA());

  tabledef td;
  td.schemaCodePage = 65001;
  td.setTableName(L"\u8868");
  BOOST_TEST(std::string(td.tableNameA()) == "\xE8\xA1\xA8");
  char bytes[8];
  // Each character takes 3 bytes, so two need 6 and a third would need 9. With the terminator only
  // 7 of the 8 bytes are usable, and the spare one stays unused.
  BOOST_TEST(std::string(td.toChar(bytes, L"\u8868\u8868\u8868", 8)) == "\xE8\xA1\xA8\xE8\xA1\xA8");
}

BOOST_AUTO_TEST_CASE(wide_names_are_cut_at_whole_characters) {
  // 40 two-byte characters into 64 bytes: 31 fit with the terminator.
  const std::wstring kanji(40, L'\u6F22');
  fielddef fd = blankField(932);
  fd.setName(kanji.c_str());
  // 31 × 2 is 62; the 63rd byte could hold only half a character and is left out.
  BOOST_TEST(std::strlen(fd.nameA()) == 62u);
  BOOST_TEST((std::wstring(fd.name()) == kanji.substr(0, 31)));
  // Three-byte characters into the 32-byte table name: 10 fit.
  tabledef td;
  td.schemaCodePage = 65001;
  td.setTableName(kanji.c_str());
  BOOST_TEST(std::strlen(td.tableNameA()) == 30u);
  // A two-byte character does not fit the chain character at all.
  fd.setChainChar(L"\u6F22");
  BOOST_TEST(std::string(fd.chainCharA()).empty());
  fd.setChainChar(L"a\u6F22");
  BOOST_TEST((std::wstring(fd.chainChar()) == L"a"));
}

BOOST_AUTO_TEST_CASE(names_share_one_buffer_per_thread) {
  fielddef a = blankField(0);
  fielddef b = blankField(0);
  a.setName(L"first");
  b.setName(L"second");
  const wchar_t* fromA = a.name();
  const wchar_t* fromB = b.name();
  // Both pointers lead to the same buffer, so reading b's name has replaced a's text. Copy a name
  // before reading the next one if both are needed.
  BOOST_TEST(static_cast<const void*>(fromA) == static_cast<const void*>(fromB));
  BOOST_TEST((std::wstring(fromA) == L"second"));
  tabledef td;
  td.setTableName(L"table");
  // Table names use this same buffer, so reading one also overwrites a field name.
  BOOST_TEST(static_cast<const void*>(td.tableName()) == static_cast<const void*>(fromA));

  // A caller's buffer is left to the caller.
  wchar_t own[64];
  BOOST_TEST(static_cast<const void*>(a.name(own)) == static_cast<const void*>(own));
  BOOST_TEST((std::wstring(own) == L"first"));
  BOOST_TEST((std::wstring(fromA) == L"table"));

  // Another thread has a buffer of its own.
  const wchar_t* other = nullptr;
  std::wstring otherName;
  std::thread([&] {
    other = a.name();
    // The text is copied while the thread still runs, since its buffer need not outlive it. After
    // the join only the address in `other` is used.
    otherName = other;
  }).join();
  BOOST_TEST(static_cast<const void*>(other) != static_cast<const void*>(fromA));
  BOOST_TEST((otherName == L"first"));
  BOOST_TEST((std::wstring(fromA) == L"table"));
}

BOOST_AUTO_TEST_CASE(unterminated_stored_names_never_run_past_their_field) {
  fielddef fd = blankField(0);
  // All 64 bytes are filled, leaving no terminator; the read has to stop by itself after 63.
  std::memset(fd.m_name, 'n', sizeof fd.m_name);
  fd.type = 0x41;  // the byte behind the name is not zero
  BOOST_TEST((std::wstring(fd.name()) == std::wstring(63, L'n')));
}

#else

BOOST_AUTO_TEST_CASE(narrow_names_are_the_stored_bytes) {
  fielddef fd = blankField(65001);
  fd.setName("\x8A\xBF\x8E\x9A");
  // The result is the stored field itself, so it changes with the next setName and must not be
  // used after the record is gone.
  BOOST_TEST(static_cast<const void*>(fd.name()) == static_cast<const void*>(fd.nameA()));
  BOOST_TEST(std::string(fd.nameA()) == "\x8A\xBF\x8E\x9A");  // no conversion
  tabledef td;
  td.schemaCodePage = 65001;
  td.setTableName("\x8A\xBF");
  BOOST_TEST(static_cast<const void*>(td.tableName()) == static_cast<const void*>(td.tableNameA()));
  BOOST_TEST(std::string(td.tableName()) == "\x8A\xBF");
}

#endif

BOOST_AUTO_TEST_SUITE_END()
