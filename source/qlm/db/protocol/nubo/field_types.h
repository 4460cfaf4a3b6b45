#ifndef QLM_DB_PROTOCOL_NUBO_FIELD_TYPES_H
#define QLM_DB_PROTOCOL_NUBO_FIELD_TYPES_H

// The one-byte field-type codes stored in a field definition, the key-segment
// flag bits and the table flag bits that the library and the engine both read.
// Constants only: no state, safe everywhere.

#include <cstdint>

namespace qlm::db::protocol::nubo {

// Field-type codes (the `type` byte of a field definition). The values are
// persisted and sent to the engine: never renumber.
enum fieldTypeCode : std::uint8_t {
  ft_string = 0,
  ft_integer = 1,
  ft_float = 2,
  ft_date = 3,
  ft_time = 4,
  ft_decimal = 5,
  ft_money = 6,
  ft_logical = 7,
  ft_numeric = 8,
  ft_bfloat = 9,
  ft_lstring = 10,
  ft_zstring = 11,
  ft_note = 12,
  ft_lvar = 13,
  ft_uinteger = 14,
  ft_autoinc = 15,
  ft_bit = 16,
  ft_numericsts = 17,
  ft_numericsa = 18,
  ft_currency = 19,
  ft_timestamp = 20,
  ft_blob = 21,
  ft_wstring = 25,
  ft_wzstring = 26,
  ft_guid = 27,
  ft_datetime = 30,
  ft_myvarchar = 40,
  ft_myvarbinary = 41,
  ft_mywvarchar = 42,
  ft_mywvarbinary = 43,
  ft_mychar = 44,
  ft_mywchar = 45,
  ft_mydate = 46,
  ft_mytime = 47,
  ft_mydatetime = 48,
  ft_mytimestamp = 49,
  ft_mytext = 50,
  ft_myblob = 51,
  ft_autoIncUnsigned = 52,
  ft_nullindicator = 255
};

// The question put to fieldValidLength. The underlying type is fixed so that
// any int may be passed; values other than these four are answered with 0.
enum eFieldQuery : int {
  fieldMinLength = 0,
  fieldMaxLength = 1,
  fieldDefaultLength = 2,
  fieldDefaultDecimals = 3
};

// Key-segment flags (Btrieve key flags, passed through to the engine).
enum keySegmentFlag : std::uint16_t {
  keyFlagDuplicates = 0x0001,
  keyFlagModifiable = 0x0002,
  keyFlagBinary = 0x0004,
  keyFlagNullKey = 0x0008,
  keyFlagSegmented = 0x0010,
  keyFlagAlternateSequence = 0x0020,
  keyFlagDescending = 0x0040,
  keyFlagSupplemental = 0x0080,
  keyFlagExtendedType = 0x0100,
  keyFlagManual = 0x0200,
  keyFlagNoCase = 0x0400
};

// Bits of tabledef::flags (file flags of the create layout).
enum tableFlag : std::uint16_t {
  tableFlagVariableLength = 0x0001,
  tableFlagExplicitKeyNumbers = 0x0400
};

// Bits of tabledef::optionFlags, derived from the field types.
enum tableOptionFlag : std::uint16_t {
  tableOptionVariableFormat = 0x0400,
  tableOptionHasBlob = 0x0800
};

// Charset index of every UTF-16 field type (utf16le).
constexpr std::uint8_t charsetIndexUtf16le = 33;

// True for the types whose record image is UTF-16LE.
constexpr bool isUtf16Type(unsigned type) {
  return type == ft_wstring || type == ft_wzstring || type == ft_mywvarchar ||
         type == ft_mywvarbinary || type == ft_mywchar;
}

// True for the types stored behind a 1- or 2-byte length prefix.
constexpr bool isLengthPrefixedType(unsigned type) {
  return type == ft_lstring || (type >= ft_myvarchar && type <= ft_mywvarbinary);
}

// True for the blob types whose record slot holds a length and an address.
constexpr bool isBlobType(unsigned type) {
  return type == ft_mytext || type == ft_myblob;
}

}  // namespace qlm::db::protocol::nubo

#endif
