/*
 * Answers questions about field types: their names, permitted and default lengths, default
 * decimals, key use, and the codes of comparison operators. Most answers come from one constant
 * table, which ruleOf reaches through an index by type code, so a type without a row gets a common
 * "Unknown" row and callers need no null check. A few rules are not in the table but in switches,
 * some of which test ranges of type codes and so depend on the numeric order of those codes.
 * Nothing changes after the index is first built.
 */
#include "qlm/db/protocol/nubo/field_type_rules.h"

#include <cstring>
#include <cwchar>

#include "qlm/db/protocol/nubo/mysql/charset.h"

namespace qlm::db::protocol::nubo {

namespace {

// Marks a type that has no default number of decimals. It must differ from 0, which is a real
// default for Decimal and Numeric.
constexpr std::uint32_t noDecimals = 0xFFFFFFFFu;

// The members are filled by position from QLM_RULE, so a change of their order must be made in the
// macro as well.
struct typeRule {
  unsigned char type;
  const char* name;
  const wchar_t* wideName;
  bool listed;  // lengths known
  std::uint32_t minLen;
  std::uint32_t maxLen;
  std::uint32_t defaultLen;
  std::uint32_t defaultDecimals;
  bool passKey;
};

// The wide name is made from the same literal as the narrow one, so the two cannot drift apart.
#define QLM_RULE(code, text, listed, mn, mx, df, dec, key) \
  {code, text, L##text, listed, mn, mx, df, dec, key}

// One row per named type. Rows are looked up by code through ruleIndex.
const typeRule rules[] = {
    QLM_RULE(ft_string, "String", true, 1, 255, 1, noDecimals, true),
    QLM_RULE(ft_integer, "Integer", true, 1, 8, 2, noDecimals, true),
    QLM_RULE(ft_float, "Float", true, 4, 8, 4, noDecimals, true),
    QLM_RULE(ft_date, "Date", true, 4, 4, 4, noDecimals, true),
    QLM_RULE(ft_time, "Time", true, 4, 4, 4, noDecimals, true),
    QLM_RULE(ft_decimal, "Decimal", true, 1, 10, 6, 0, true),
    QLM_RULE(ft_money, "Money", true, 1, 10, 6, 2, true),
    QLM_RULE(ft_logical, "Logical", true, 1, 2, 2, noDecimals, true),
    QLM_RULE(ft_numeric, "Numeric", true, 1, 15, 6, 0, true),
    QLM_RULE(ft_bfloat, "BFloat", true, 4, 8, 4, noDecimals, true),
    QLM_RULE(ft_lstring, "LString", true, 2, 255, 2, noDecimals, true),
    QLM_RULE(ft_zstring, "ZString", true, 2, 255, 2, noDecimals, true),
    QLM_RULE(ft_note, "Note", true, 2, 32761, 2, noDecimals, false),
    QLM_RULE(ft_lvar, "Lvar", true, 5, 32761, 5, noDecimals, false),
    QLM_RULE(ft_uinteger, "Unsigned Binary", true, 1, 8, 2, noDecimals, true),
    QLM_RULE(ft_autoinc, "AutoIncrement", true, 2, 8, 4, noDecimals, true),
    QLM_RULE(ft_bit, "Bit", true, 1, 1, 1, noDecimals, false),
    QLM_RULE(ft_numericsts, "Numericsts", true, 2, 15, 6, 0, true),
    QLM_RULE(ft_numericsa, "Numericsa", true, 1, 15, 6, 0, false),
    QLM_RULE(ft_currency, "Currency", true, 8, 8, 8, noDecimals, false),
    QLM_RULE(ft_timestamp, "TimeStamp", true, 8, 8, 8, noDecimals, false),
    QLM_RULE(ft_blob, "Blob", false, 0, 0, 0, noDecimals, false),
    QLM_RULE(ft_wstring, "WString", true, 2, 255, 2, noDecimals, true),
    QLM_RULE(ft_wzstring, "WZstring", true, 3, 255, 2, noDecimals, true),
    QLM_RULE(ft_guid, "Guid", false, 0, 0, 0, noDecimals, false),
    QLM_RULE(ft_datetime, "DateTime", false, 0, 0, 0, noDecimals, false),
    QLM_RULE(ft_myvarchar, "myVarChar", true, 1, 60000, 2, noDecimals, true),
    QLM_RULE(ft_myvarbinary, "myVarBinary", true, 1, 60000, 2, noDecimals, true),
    QLM_RULE(ft_mywvarchar, "myWVarChar", true, 1, 60000, 3, noDecimals, true),
    QLM_RULE(ft_mywvarbinary, "myWVarBinary", true, 1, 60000, 3, noDecimals, true),
    QLM_RULE(ft_mychar, "myChar", true, 1, 255, 1, noDecimals, true),
    QLM_RULE(ft_mywchar, "myWChar", true, 2, 255, 2, noDecimals, true),
    QLM_RULE(ft_mydate, "myDate", true, 3, 3, 3, noDecimals, true),
    QLM_RULE(ft_mytime, "myTime", true, 3, 6, 4, noDecimals, true),
    QLM_RULE(ft_mydatetime, "myDateTime", true, 5, 8, 5, noDecimals, true),
    QLM_RULE(ft_mytimestamp, "myTimeStamp", true, 4, 7, 7, noDecimals, false),
    QLM_RULE(ft_mytext, "myText", true, 9, 12, 1, noDecimals, true),
    QLM_RULE(ft_myblob, "myBlob", true, 9, 12, 1, noDecimals, true),
    QLM_RULE(ft_autoIncUnsigned, "AutoIncUnsigned", true, 2, 8, 4, noDecimals, false),
    QLM_RULE(ft_nullindicator, "Nullindicator", true, 0, 0, 0, noDecimals, false),
};

#undef QLM_RULE

// Both names are real texts, so the name functions return something printable for a code without a
// row. With listed false, validLen refuses such a type at whatever length.
const typeRule unknownRule = {0, "Unknown", L"Unknown", false, 0, 0, 0, noDecimals, false};

// Code -> row, built once at compile time would need C++20; a 256-entry
// table filled on first use is as fast and still free of locks after the
// static initialisation that C++ guarantees thread-safe.
struct ruleIndex {
  const typeRule* byCode[256];
  ruleIndex() {
    // All 256 entries are set before the known rows are placed, so no code leads to a null
    // pointer. If two rows had the same code, the later one would win.
    for (auto& r : byCode) r = &unknownRule;
    for (const typeRule& r : rules) byCode[r.type] = &r;
  }
};

const typeRule& ruleOf(int type) {
  static const ruleIndex index;
  // The parameter is an int so that a negative short from the name functions arrives as it is and
  // is refused here, not wrapped into some other type's code.
  if (type < 0 || type > 255) return unknownRule;
  return *index.byCode[type];
}

bool isPowerOfTwoUpTo8(unsigned len) { return len == 1 || len == 2 || len == 4 || len == 8; }

// Returns 1 to 6 for a known operator and 255 for null, empty or other text. Both character types
// share it, as the operators are plain ASCII.
template <class C>
unsigned char logicCode(const C* op) {
  if (op == nullptr) return 255;
  // Compared exactly: at most two characters and the terminator.
  const C a = op[0];
  // Each character is read only when the one before it is not the terminator, so a short text is
  // not read past its end. For "<=>" c is '>', and the text is refused instead of being taken for
  // "<=".
  const C b = a ? op[1] : C(0);
  const C c = b ? op[2] : C(0);
  if (c != 0) return 255;
  if (b == 0) {
    if (a == '=') return 1;
    if (a == '>') return 2;
    if (a == '<') return 3;
    return 255;
  }
  if (a == '<' && b == '>') return 4;
  // Both spellings of a two-character operator give the same code: ">=" and "=>" are 5, "<=" and
  // "=<" are 6.
  if ((a == '>' && b == '=') || (a == '=' && b == '>')) return 5;
  if ((a == '<' && b == '=') || (a == '=' && b == '<')) return 6;
  return 255;
}

}  // namespace

const char* getTypeNameA(short type) { return ruleOf(type).name; }
const wchar_t* getTypeNameW(short type) { return ruleOf(type).wideName; }

bool isStringType(unsigned char type) {
  switch (type) {
    case ft_string:
    case ft_lstring:
    case ft_zstring:
    case ft_note:
    case ft_wstring:
    case ft_wzstring:
    case ft_mytext:
    case ft_myblob:
      return true;
    default:
      // Covers the codes from ft_myvarchar to ft_mywchar as a range, so a type numbered between
      // them counts as a string without being listed.
      return type >= ft_myvarchar && type <= ft_mywchar;
  }
}

int getTypeAlign(short type) {
  switch (type) {
    case ft_string:
    case ft_date:
    case ft_time:
    case ft_lstring:
    case ft_zstring:
    case ft_note:
    case ft_timestamp:
    case ft_wstring:
    case ft_wzstring:
      return 0;
    default:
      // The second range runs further than the one in isStringType, up to ft_myblob, and so takes
      // in the codes lying between ft_mywchar and ft_myblob. Types not named here, unknown ones
      // included, give 1.
      return (type >= ft_myvarchar && type <= ft_myblob) ? 0 : 1;
  }
}

unsigned short lenByCharnum(unsigned char type, unsigned char charsetIndex,
                            unsigned short charCount) {
  // Without a character set, or for a type other than these four, the count is returned as it
  // came, with no length bytes added.
  if (charsetIndex == 0 ||
      (type != ft_myvarchar && type != ft_mywvarchar && type != ft_mychar && type != ft_mywchar))
    return charCount;
  // Computed wide: a count times up to 4 bytes overflows 16 bits.
  unsigned long bytes = static_cast<unsigned long>(charCount) * mysql::charsize(charsetIndex);
  // Fixed-length types have no length bytes and stop at 255: 100 characters of 3 bytes make 300,
  // which becomes 255.
  if (type == ft_mychar || type == ft_mywchar)
    return static_cast<unsigned short>(bytes < 255 ? bytes : 255);
  // Room for the length in front of the data, one byte up to 255 and two above. With 4-byte
  // characters, 50 give 200 + 1 = 201 and 100 give 400 + 2 = 402.
  bytes += bytes > 255 ? 2 : 1;
  // Larger results stop at 65535 instead of wrapping: 30000 characters of 4 bytes would need
  // 120002.
  return bytes < 0xFFFF ? static_cast<unsigned short>(bytes) : 0xFFFF;
}

unsigned char getFilterLogicTypeCode(const char* op) { return logicCode(op); }
unsigned char getFilterLogicTypeCode(const wchar_t* op) { return logicCode(op); }

// Types whose row is not listed, such as ft_guid, answer 0 for the three lengths, even though
// validLen accepts a size for some of them.
std::uint32_t fieldValidLength(eFieldQuery query, unsigned char type) {
  const typeRule& rule = ruleOf(type);
  switch (query) {
    case fieldMinLength:
      return rule.minLen;
    case fieldMaxLength:
      return rule.maxLen;
    case fieldDefaultLength:
      return rule.defaultLen;
    case fieldDefaultDecimals:
      return rule.defaultDecimals;
  }
  // Reached only when query holds a value outside the four cases.
  return 0;
}

bool validLen(unsigned char type, unsigned int len) {
  const typeRule& rule = ruleOf(type);
  if (!rule.listed) {
    // No lengths are given for these: accept the size the type has where
    // there is one, nothing otherwise.
    if (type == ft_guid) return len == 16;
    if (type == ft_datetime) return len == 8;
    return false;
  }
  // The range is a first test only. An integer of 3 bytes lies within 1 to 8 and passes here, and
  // the switch below then refuses it because 3 is not a width an integer can have.
  if (len < rule.minLen || len > rule.maxLen) return false;
  switch (type) {
    case ft_integer:
    case ft_uinteger:
      return isPowerOfTwoUpTo8(len);
    case ft_autoinc:
    case ft_autoIncUnsigned:
      // The minimum of 2 has already ruled out a single byte, so this refuses the odd widths and
      // 6.
      return len == 2 || len == 4 || len == 8;
    case ft_float:
    case ft_bfloat:
      return len == 4 || len == 8;
    default:
      return true;
  }
}

bool isPassKey(unsigned char type) { return ruleOf(type).passKey; }

}  // namespace qlm::db::protocol::nubo
