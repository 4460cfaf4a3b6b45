/*
 * Compares the field type rules with a table of expected values written out here. The first test
 * sweeps the byte codes 0 to 255 and finds the expected row for each, so the gaps between the
 * named types are tested too. The second takes its length limits from the same rows and adds
 * single lengths that limits alone cannot decide. The last two stand apart from the table and
 * cover byte lengths computed from character counts and the codes of comparison operators.
 */
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <cwchar>

#include "qlm/db/protocol/nubo/field_type_rules.h"

using namespace qlm::db::protocol::nubo;

namespace {

// The expected answers for one type code: str is compared with isStringType, align with
// getTypeAlign and key with isPassKey. The last four members belong to the four queries of
// fieldValidLength.
struct typeRow {
  int code;
  const char* name;
  bool str;
  int align;
  bool key;
  unsigned minLen, maxLen, defaultLen;
  std::uint32_t decimals;
};

// Marks a type that has no decimals. It has to differ from 0, which is a real default for Decimal
// and Numeric.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// Every named type with its rules; lengths of unlisted types are 0.
const typeRow typeRows[] = {
    {0, "String", true, 0, true, 1, 255, 1, none},
    {1, "Integer", false, 1, true, 1, 8, 2, none},
    {2, "Float", false, 1, true, 4, 8, 4, none},
    {3, "Date", false, 0, true, 4, 4, 4, none},
    {4, "Time", false, 0, true, 4, 4, 4, none},
    {5, "Decimal", false, 1, true, 1, 10, 6, 0},
    {6, "Money", false, 1, true, 1, 10, 6, 2},
    {7, "Logical", false, 1, true, 1, 2, 2, none},
    {8, "Numeric", false, 1, true, 1, 15, 6, 0},
    {9, "BFloat", false, 1, true, 4, 8, 4, none},
    {10, "LString", true, 0, true, 2, 255, 2, none},
    {11, "ZString", true, 0, true, 2, 255, 2, none},
    {12, "Note", true, 0, false, 2, 32761, 2, none},
    {13, "Lvar", false, 1, false, 5, 32761, 5, none},
    {14, "Unsigned Binary", false, 1, true, 1, 8, 2, none},
    {15, "AutoIncrement", false, 1, true, 2, 8, 4, none},
    {16, "Bit", false, 1, false, 1, 1, 1, none},
    {17, "Numericsts", false, 1, true, 2, 15, 6, 0},
    {18, "Numericsa", false, 1, false, 1, 15, 6, 0},
    {19, "Currency", false, 1, false, 8, 8, 8, none},
    {20, "TimeStamp", false, 0, false, 8, 8, 8, none},
    {21, "Blob", false, 1, false, 0, 0, 0, none},
    {25, "WString", true, 0, true, 2, 255, 2, none},
    {26, "WZstring", true, 0, true, 3, 255, 2, none},
    {27, "Guid", false, 1, false, 0, 0, 0, none},
    {30, "DateTime", false, 1, false, 0, 0, 0, none},
    {40, "myVarChar", true, 0, true, 1, 60000, 2, none},
    {41, "myVarBinary", true, 0, true, 1, 60000, 2, none},
    {42, "myWVarChar", true, 0, true, 1, 60000, 3, none},
    {43, "myWVarBinary", true, 0, true, 1, 60000, 3, none},
    {44, "myChar", true, 0, true, 1, 255, 1, none},
    {45, "myWChar", true, 0, true, 2, 255, 2, none},
    {46, "myDate", false, 0, true, 3, 3, 3, none},
    {47, "myTime", false, 0, true, 3, 6, 4, none},
    {48, "myDateTime", false, 0, true, 5, 8, 5, none},
    {49, "myTimeStamp", false, 0, false, 4, 7, 7, none},
    {50, "myText", true, 0, true, 9, 12, 1, none},
    {51, "myBlob", true, 0, true, 9, 12, 1, none},
    {52, "AutoIncUnsigned", false, 1, false, 2, 8, 4, none},
    {255, "Nullindicator", false, 1, false, 0, 0, 0, none},
};

// A null result is an expected outcome here: the sweep reads it as a code without a name and then
// expects "Unknown", alignment 1, lengths of 0 and `none` for the decimals.
const typeRow* rowOf(int code) {
  for (const typeRow& r : typeRows)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(field_type_rules)

BOOST_AUTO_TEST_CASE(every_code_has_its_name_and_rules) {
  for (int code = 0; code <= 255; ++code) {
    BOOST_TEST_CONTEXT("type " << code) {
      const typeRow* row = rowOf(code);
      const auto type = static_cast<unsigned char>(code);
      const char* name = row ? row->name : "Unknown";
      BOOST_TEST(getTypeNameA(static_cast<short>(code)) == name);
      // Widening char by char is enough because the names in the table are plain ASCII.
      std::wstring wide(name, name + std::strlen(name));
      // The second pair of parentheses makes Boost see a single bool, so it does not try to print
      // the wide strings.
      BOOST_TEST((getTypeNameW(static_cast<short>(code)) == wide));
      BOOST_TEST(isStringType(type) == (row ? row->str : false));
      BOOST_TEST(getTypeAlign(static_cast<short>(code)) == (row ? row->align : 1));
      BOOST_TEST(isPassKey(type) == (row ? row->key : false));
      BOOST_TEST(fieldValidLength(fieldMinLength, type) == (row ? row->minLen : 0u));
      BOOST_TEST(fieldValidLength(fieldMaxLength, type) == (row ? row->maxLen : 0u));
      BOOST_TEST(fieldValidLength(fieldDefaultLength, type) == (row ? row->defaultLen : 0u));
      BOOST_TEST(fieldValidLength(fieldDefaultDecimals, type) == (row ? row->decimals : none));
      // A query value outside the four above gives 0 for every type, also where the decimals query
      // would give `none`.
      BOOST_TEST(fieldValidLength(static_cast<eFieldQuery>(4), type) == 0u);
    }
  }
  // The code must be looked up as a short. Cut to a byte, -1 would become 255 and be called
  // "Nullindicator", and 256 would become 0 and be called "String".
  BOOST_TEST(getTypeNameA(-1) == "Unknown");
  BOOST_TEST(getTypeNameA(256) == "Unknown");
  BOOST_TEST(getTypeAlign(-1) == 1);
}

BOOST_AUTO_TEST_CASE(valid_lengths_follow_bounds_and_size_lists) {
  for (const typeRow& row : typeRows) {
    if (row.maxLen == 0 && row.code != 255) continue;  // unlisted lengths
    const auto type = static_cast<unsigned char>(row.code);
    BOOST_TEST_CONTEXT("type " << row.code) {
      // minLen is unsigned, so for a minimum of 0 the subtraction would wrap to the largest value;
      // type 255 reaches this line with such a minimum.
      if (row.minLen > 0) BOOST_TEST(!validLen(type, row.minLen - 1));
      BOOST_TEST(!validLen(type, row.maxLen + 1));
      BOOST_TEST(validLen(type, row.maxLen));
    }
  }
  struct {
    unsigned char type;
    unsigned len;
    // A length between the limits can still be invalid: Integer runs from 1 to 8 but refuses 3,
    // and Float runs from 4 to 8 but refuses 6. Guid takes 16 although its limits are reported as
    // 0.
    bool valid;
  } cases[] = {
      {1, 3, false},   {1, 8, true},    {1, 1, true},   {14, 6, false},  {2, 6, false},
      {9, 4, true},    {52, 1, false},  {52, 2, true},  {15, 3, false},  {0, 256, false},
      {12, 32761, true}, {50, 10, true}, {51, 13, false}, {255, 0, true}, {0, 0xFFFFFFFFu, false},
      {21, 8, false},  {27, 16, true},  {27, 8, false}, {30, 8, true},   {22, 1, false},
  };
  for (const auto& c : cases)
    BOOST_TEST(validLen(c.type, c.len) == c.valid,
               "validLen(" << int(c.type) << ", " << c.len << ")");
}

BOOST_AUTO_TEST_CASE(character_counts_become_byte_lengths) {
  struct {
    unsigned char type, charset;
    // Charset 22 has 3 bytes per character, so 85 characters of type 40 need 255 bytes and a
    // 1-byte prefix, 256 in all; 86 need 258 and a 2-byte prefix, 260. Type 44 has no prefix and
    // stops at its maximum: 100 × 3 is cut to 255. Types 41 and 43 take the count as bytes.
    unsigned short count, bytes;
  } cases[] = {
      {40, 22, 85, 256},   {40, 22, 86, 260},   {40, 22, 1, 4},     {44, 22, 100, 255},
      {44, 11, 10, 20},    {45, 33, 10, 40},    {42, 33, 10, 41},   {42, 33, 64, 258},
      {40, 0, 1000, 1000}, {0, 22, 77, 77},     {41, 22, 10, 10},   {43, 33, 10, 10},
      // Beyond 16 bits the length saturates instead of wrapping.
      {40, 30, 20000, 65535}, {42, 33, 65535, 65535}, {45, 33, 65535, 255},
  };
  for (const auto& c : cases)
    BOOST_TEST(lenByCharnum(c.type, c.charset, c.count) == c.bytes,
               "lenByCharnum(" << int(c.type) << ", " << int(c.charset) << ", " << c.count
                               << ")");
}

BOOST_AUTO_TEST_CASE(operator_texts_have_codes) {
  struct {
    const char* op;
    // The whole text has to match, so a trailing blank or an extra sign gives 255, the code for no
    // operator. The two-sign comparisons with "=" are accepted in either order.
    int code;
  } cases[] = {{"=", 1},  {">", 2},   {"<", 3},    {"<>", 4},  {">=", 5}, {"=>", 5},
               {"<=", 6}, {"=<", 6},  {"==", 255}, {"", 255},  {"><", 255}, {"<>=", 255},
               {"= ", 255}, {"!=", 255}};
  for (const auto& c : cases) {
    BOOST_TEST(getFilterLogicTypeCode(c.op) == c.code, "'" << c.op << "'");
    std::wstring wide(c.op, c.op + std::strlen(c.op));
    BOOST_TEST(getFilterLogicTypeCode(wide.c_str()) == c.code, "wide '" << c.op << "'");
  }
  // The cast selects the narrow form; a bare nullptr would not say which of the two text types is
  // meant.
  BOOST_TEST(getFilterLogicTypeCode(static_cast<const char*>(nullptr)) == 255);
}

BOOST_AUTO_TEST_SUITE_END()
