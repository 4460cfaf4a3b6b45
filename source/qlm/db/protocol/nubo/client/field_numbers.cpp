// The numeric and byte-block side of fieldValue.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/client/field_encodings.h"
#include "qlm/db/protocol/nubo/client/field_value.h"
#include "qlm/db/protocol/nubo/client/number_text.h"
#include "qlm/db/protocol/nubo/date_time.h"
#include "qlm/platform/code_page.h"
#include "qlm/rtl/ascii_text.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Number setters and getters treat these types, and the wide ones below, as decimal text: setters
// format the number and pass it to storeText, getters parse what textA returns. The binary
// variants are in the lists too, so a number put in one is stored as digits, not as its integer
// bytes.
bool isNarrowTextType(unsigned type) {
  return type == ft_string || type == ft_zstring || type == ft_note || type == ft_myvarchar ||
         type == ft_myvarbinary || type == ft_mychar;
}

bool isWideTextType(unsigned type) {
  return type == ft_wstring || type == ft_wzstring || type == ft_mywvarchar ||
         type == ft_mywvarbinary || type == ft_mywchar;
}

// Currency must stay out of this list. setInt64 sends real types to setDouble, and setDouble sends
// Currency back to setInt64 as a scaled integer, so listing it here would make the two call each
// other without end.
bool isRealType(unsigned type) {  // stored as a double-valued encoding
  switch (type) {
    case ft_float: case ft_bfloat: case ft_decimal: case ft_money:
    case ft_numeric: case ft_numericsts: case ft_numericsa:
      return true;
    default:
      return false;
  }
}

// Integer types read zero-extended.
bool isUnsignedIntegerType(unsigned type) {
  switch (type) {
    case ft_date: case ft_time: case ft_logical: case ft_uinteger: case ft_bit:
    case ft_timestamp: case ft_mydatetime: case ft_mytimestamp: case ft_autoIncUnsigned:
      return true;
    default:
      return false;
  }
}

// Types whose 8-byte form is a plain 64-bit integer.
bool isRaw64Type(unsigned type) {
  switch (type) {
    case ft_integer: case ft_logical: case ft_uinteger: case ft_autoinc: case ft_bit:
    case ft_currency: case ft_mydatetime: case ft_mytimestamp: case ft_autoIncUnsigned:
      return true;
    default:
      return false;
  }
}

// Lengths 5 to 7 are left out because setInt64 and getInt64 handle them on their own, and only for
// the MySQL time types.
bool isIntegerLength(unsigned len) { return (len >= 1 && len <= 4) || len == 8; }

// double to integer conversions of NaN or of values out of range are
// undefined in C++: NaN gives 0, the rest saturates.
std::int64_t truncateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, which a double holds exactly, while INT64_MAX would round up to it. Hence
  // >= here, and < on the next line, where -2^63 itself is still a valid result.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

int clampToInt(std::int64_t v) {
  return static_cast<int>(std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, v)));
}

int truncateToInt(double v) { return clampToInt(truncateToInt64(v)); }

// A myTime fraction of digits digits from hundredths of a second, and back.
std::uint32_t fractionOfHundredths(unsigned hundredths, unsigned digits) {
  // digits comes from fractionDigits, two per fraction byte. 78 hundredths become 78, 7800 or
  // 780000 for 2, 4 or 6 digits; a field without fraction bytes gets 0.
  switch (digits) {
    case 2: return hundredths;
    case 4: return hundredths * 100;
    case 6: return hundredths * 10000;
    default: return 0;
  }
}

unsigned hundredthsOfFraction(std::uint32_t fraction, unsigned digits) {
  std::uint32_t h = 0;
  switch (digits) {
    case 2: h = fraction; break;
    case 4: h = fraction / 100; break;
    case 6: h = fraction / 10000; break;
    default: break;
  }
  // A fraction byte can hold more than its digits allow, such as 255 in a 2-digit field. The cap
  // keeps the result inside the low 8 bits that getLong gives it, so it cannot spill into the
  // seconds.
  return h > 99 ? 99 : h;
}

const unsigned asciiCodePage = platform::CP_UTF8;  // decimal texts are ASCII

}  // namespace

// The three number setters hand a value to one another by field type: setInt sends real and
// Currency fields to setDouble, setDouble sends integer and time fields to setInt64, and setInt64
// falls back to setInt for short fields. When changing a case, check that the chain still ends. A
// type that takes no number is left unchanged and still returns 0, so 0 does not prove that
// something was stored.
short fieldValue::setInt(int value) {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  switch (type) {
    case ft_integer: case ft_date: case ft_time: case ft_logical: case ft_uinteger:
    case ft_autoinc: case ft_bit: case ft_mydatetime: case ft_autoIncUnsigned:
      // The value is sign-extended to 64 bits first, so -1 fills an 8-byte field with 0xFF bytes.
      // Shorter fields keep only the low bytes: 300 in a 1-byte field is stored as 44.
      if (isIntegerLength(len))
        writeLittleEndian(m_bytes, len, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
      return 0;
    case ft_float: case ft_decimal: case ft_money: case ft_numeric: case ft_bfloat:
    case ft_numericsts: case ft_numericsa: case ft_currency:
      return setDouble(value);
    // The argument has no effect here: setInt64 stores the current time in a TimeStamp whatever
    // value it is given.
    case ft_timestamp:
      return setInt64(0);
    // The int packs a date as year × 65536 + month × 256 + day, the form getLong returns.
    // 0x07E8030F is 2024-03-15: 0x07E8 is 2024, then 3 and 15.
    case ft_mydate: {
      if (len < 3) return 0;
      const std::uint32_t v = static_cast<std::uint32_t>(value);
      mysqlTimeParts t;
      t.year = v / 65536;
      t.month = (v >> 8) & 15u;
      t.day = v & 31u;
      writeMyDate(m_bytes, t);
      return 0;
    }
    // The int holds hour, minute, second and hundredths, one byte each from the top. 0x0C22384E is
    // 12:34:56.78; a 5-byte field has 4 fraction digits, so its fraction is stored as 7800.
    case ft_mytime: {
      const std::uint32_t v = static_cast<std::uint32_t>(value);
      mysqlTimeParts t;
      t.hour = v >> 24;
      t.minute = (v >> 16) & 63u;
      t.second = (v >> 8) & 63u;
      t.fraction = fractionOfHundredths(v & 0xFFu, fractionDigits(ft_mytime, len));
      writeMyTime(m_bytes, len, t);
      return 0;
    }
    default:
      if (isNarrowTextType(type) || isWideTextType(type)) {
        // The number 0 is stored as the empty text.
        const std::string text = value ? std::to_string(value) : std::string();
        return storeText({text.c_str(), text.size(), asciiCodePage});
      }
      return 0;  // LString, Lvar, blobs and the other types take no number
  }
}

short fieldValue::setInt64(std::int64_t value) {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  // Currency and TimeStamp exist only as 8-byte values; every number setter
  // of theirs ends here, so a stored definition of another length is
  // refused here once.
  if ((type == ft_currency || type == ft_timestamp) && len != 8) return fieldStatusValueNotRight;
  // Text and real-valued fields take the whole value, whatever their length.
  if (isNarrowTextType(type) || isWideTextType(type)) {
    const std::string text = value ? std::to_string(value) : std::string();
    return storeText({text.c_str(), text.size(), asciiCodePage});
  }
  // This has to come before the length tests: a 5-byte Decimal would otherwise enter the 5 to 7
  // branch and return without being written.
  if (isRealType(type)) return setDouble(static_cast<double>(value));
  if (len >= 5 && len <= 7) {
    if (type == ft_mytime || type == ft_mydatetime || type == ft_mytimestamp)
      writeLittleEndian(m_bytes, len, static_cast<std::uint64_t>(value));
    return 0;
  }
  if (len == 8) {
    if (isRaw64Type(type)) {
      // Currency is stored here as raw ten-thousandths, without scaling. setInt64(5) therefore
      // means 0.0005, while setInt(5) goes through setDouble and stores 50000.
      writeLittleEndian(m_bytes, 8, static_cast<std::uint64_t>(value));
    } else if (type == ft_timestamp) {
      // A time stamp is always stamped with the current local time.
      writeLittleEndian(m_bytes, 8, btrTimeStamp(getNowDate(), getNowTime()).ticks);
    }
    return 0;
  }
  // Only the low 32 bits go on, which is enough for fields of up to 4 bytes: 4294967295 becomes
  // -1, and setInt writes that as four 0xFF bytes, the same unsigned value.
  return setInt(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value))));
}

short fieldValue::setDouble(double value) {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  switch (type) {
    case ft_float: case ft_bfloat:
      if (len == 4) {
        const float f = static_cast<float>(value);
        std::memcpy(m_bytes, &f, 4);
      } else if (len == 8) {
        std::memcpy(m_bytes, &value, 8);
      }
      return 0;
    case ft_decimal: case ft_money:
      return setDecimal(value);
    case ft_numeric: case ft_numericsts: case ft_numericsa:
      return setNumeric(value);
    case ft_currency:
      // Rounded to the nearest 1/10000, half away from zero, for negative
      // values too.
      return setInt64(truncateToInt64(std::round(value * 10000)));
    case ft_integer: case ft_date: case ft_time: case ft_logical: case ft_uinteger:
    case ft_autoinc: case ft_bit: case ft_timestamp: case ft_mydate: case ft_mytime:
    case ft_mydatetime: case ft_mytimestamp: case ft_autoIncUnsigned:
      return setInt64(truncateToInt64(value));
    default:
      if (isNarrowTextType(type) || isWideTextType(type)) {
        // Zero, negative zero included, becomes the empty text, as in the integer setters. NaN
        // compares unequal to 0.0 and so goes to fixedText.
        const std::string text = value != 0.0 ? fixedText(value, 6) : std::string();
        return storeText({text.c_str(), text.size(), asciiCodePage});
      }
      return 0;
  }
}

// Takes a block for length-prefixed and blob fields only. Data that is too long is cut without an
// error: an 11-byte field with a 1-byte prefix keeps the first 10 bytes of 15 and returns 0. Null
// data stores an empty value.
short fieldValue::setBytes(const void* data, unsigned size) {
  const unsigned type = m_field.type;
  if (isLengthPrefixedType(type)) {
    const unsigned prefix = static_cast<unsigned>(m_field.varLenBytes());
    if (m_field.len < prefix) return 0;  // no room even for the prefix
    const unsigned capacity = m_field.len - prefix;
    if (!data) size = 0;
    size = std::min(size, capacity);
    // Clearing comes before the length is set, as it covers the prefix too; it also leaves no
    // bytes of an older, longer value behind the new one.
    std::memset(m_bytes, 0, m_field.len);
    m_field.setDataLen(m_bytes, size);
    if (size) std::memcpy(m_bytes + prefix, data, size);
    return 0;
  }
  if (isBlobType(type)) {
    if (m_field.blobLenBytes() == 0) return 0;
    std::memset(m_bytes, 0, m_field.len);
    // A size the length bytes cannot hold is cut to their largest value, not
    // to its low bytes.
    const std::uint64_t limit = m_field.maxBlobDataLen();
    const std::uint64_t stored = data ? std::min<std::uint64_t>(size, limit) : 0;
    m_field.setBlobDataLen(m_bytes, stored);
    // No blob bytes are copied in this method; the field is given the caller's address, which has
    // to stay valid for as long as the field's pointer is used.
    m_field.setBlobDataPtr(m_bytes, static_cast<const unsigned char*>(data));
    return 0;
  }
  return fieldStatusTypeNotSupported;
}

int fieldValue::getLong() {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  switch (type) {
    case ft_integer: case ft_autoinc:
      switch (len) {
        case 1: return static_cast<std::int8_t>(m_bytes[0]);
        case 2: return static_cast<std::int16_t>(readLittleEndian(m_bytes, 2));
        case 3: {
          const std::uint32_t v = static_cast<std::uint32_t>(readLittleEndian(m_bytes, 3));
          // Bit 23 is the sign of a 3-byte integer and is spread over the top byte by hand:
          // 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
          return static_cast<int>(v & 0x800000u ? v | 0xFF000000u : v);
        }
        // An 8-byte integer is cut to its low 4 bytes, not clamped: 4294967297 reads as 1.
        // Currency, reals and text saturate instead.
        case 4: case 8: return static_cast<std::int32_t>(readLittleEndian(m_bytes, 4));
        default: return 0;
      }
    case ft_date: case ft_time: case ft_logical: case ft_uinteger: case ft_bit:
    case ft_timestamp: case ft_mydatetime: case ft_mytimestamp: case ft_autoIncUnsigned:
      if (!isIntegerLength(len)) return 0;
      // Short values are zero-extended, so 0xFFFF in 2 bytes reads as 65535. A 4-byte value above
      // INT32_MAX comes out negative, and getInt64 turns it back by casting to uint32.
      return static_cast<int>(static_cast<std::uint32_t>(readLittleEndian(m_bytes, len > 4 ? 4 : len)));
    case ft_float: case ft_bfloat:
      return truncateToInt(getDouble());
    case ft_decimal: case ft_money:
      return truncateToInt(getDecimal());
    case ft_numeric: case ft_numericsts: case ft_numericsa:
      return truncateToInt(getNumeric());
    case ft_currency:
      // The division drops the fraction toward zero: a stored -12345, which is -1.2345, gives -1.
      return len == 8 ? clampToInt(static_cast<std::int64_t>(readLittleEndian(m_bytes, 8)) / 10000) : 0;
    case ft_mydate: {
      if (len < 3) return 0;
      const mysqlTimeParts t = readMyDate(m_bytes);
      return static_cast<int>((t.year << 16) | (t.month << 8) | t.day);
    }
    case ft_mytime: {
      if (len < 3) return 0;
      const mysqlTimeParts t = readMyTime(m_bytes, len);
      return static_cast<int>(((t.hour & 0xFFu) << 24) | (t.minute << 16) | (t.second << 8) |
                              hundredthsOfFraction(t.fraction, fractionDigits(ft_mytime, len)));
    }
    default:
      if (isNarrowTextType(type) || isWideTextType(type)) {
        const char* text = textA();
        return text ? clampToInt(rtl::decimalAt(text, 0)) : 0;
      }
      return 0;
  }
}

std::int64_t fieldValue::getInt64() {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  // TimeStamp is named apart because isRaw64Type leaves it out, so that setInt64 stamps the clock
  // instead of storing its argument. Currency returns its raw ten-thousandths here: 1.2345 gives
  // 12345, where getLong gives 1.
  if (len == 8 && (isRaw64Type(type) || type == ft_timestamp))
    return static_cast<std::int64_t>(readLittleEndian(m_bytes, 8));
  if (len >= 5 && len <= 7 && (type == ft_mytime || type == ft_mydatetime || type == ft_mytimestamp))
    return static_cast<std::int64_t>(readLittleEndian(m_bytes, len));
  // A 4-byte Unsigned Binary holding 4294967295 is not -1.
  if (isUnsignedIntegerType(type)) return static_cast<std::uint32_t>(getLong());
  if (type == ft_float || type == ft_bfloat) return truncateToInt64(getDouble());
  if (type == ft_decimal || type == ft_money) return truncateToInt64(getDecimal());
  if (type == ft_numeric || type == ft_numericsts || type == ft_numericsa)
    return truncateToInt64(getNumeric());
  if (isNarrowTextType(type) || isWideTextType(type)) {
    const char* text = textA();
    return text ? static_cast<std::int64_t>(rtl::decimalAt(text, 0)) : 0;
  }
  // What remains is signed integers of up to 4 bytes, which widen with their sign, the packed
  // myDate and short myTime forms, and 0 for types that hold no number.
  return getLong();
}

double fieldValue::getDouble() {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  switch (type) {
    case ft_float: case ft_bfloat:
      if (len == 4) {
        float f;
        // The bytes are copied out because a field can start at any offset in a record, and a
        // direct double or float access could be misaligned.
        std::memcpy(&f, m_bytes, 4);
        return f;
      }
      if (len == 8 || len == 10) {
        double d;
        std::memcpy(&d, m_bytes, 8);
        return d;
      }
      return 0;
    case ft_timestamp:
      return static_cast<double>(getInt64());
    case ft_currency:
      return len == 8 ? static_cast<double>(static_cast<std::int64_t>(readLittleEndian(m_bytes, 8))) / 10000.0
                      : 0;
    case ft_decimal: case ft_money:
      return getDecimal();
    case ft_numeric: case ft_numericsts: case ft_numericsa:
      return getNumeric();
    case ft_uinteger: case ft_autoIncUnsigned:
      // Read as unsigned directly, because getInt64 would turn values from 2^63 up negative: 2^64
      // − 1 would come out as -1.
      if (len == 8) return static_cast<double>(readLittleEndian(m_bytes, 8));
      return static_cast<double>(getInt64());
    case ft_integer: case ft_date: case ft_time: case ft_logical: case ft_autoinc: case ft_bit:
    case ft_mydate: case ft_mytime: case ft_mydatetime: case ft_mytimestamp:
      return static_cast<double>(getInt64());
    default:
      if (isNarrowTextType(type) || isWideTextType(type)) {
        const char* text = textA();
        return text ? parseDouble(text) : 0;
      }
      return 0;
  }
}

// Returns an address inside the field for length-prefixed types and the stored data pointer for
// blobs, so nothing is copied and a later write to the record can change what the caller sees. For
// other types the result is null and size is left untouched, so test the pointer before using
// size.
const void* fieldValue::getBytes(unsigned& size) {
  const unsigned type = m_field.type;
  if (isLengthPrefixedType(type)) {
    const unsigned prefix = static_cast<unsigned>(m_field.varLenBytes());
    const unsigned capacity = m_field.len > prefix ? m_field.len - prefix : 0;
    // The stored length is capped to the room behind the prefix, so a damaged prefix cannot send
    // the caller past the end of the field.
    size = m_field.len < prefix ? 0 : std::min(m_field.dataLen(m_bytes), capacity);
    return m_bytes + prefix;
  }
  if (isBlobType(type)) {
    size = m_field.blobDataLen(m_bytes);
    return m_field.blobDataPtr(m_bytes);
  }
  return nullptr;
}

// The field's type is not checked; its bytes are simply read as packed digits. With 2 decimals, 12
// 34 5D gives -123.45.
double fieldValue::getDecimal() { return readPackedDecimal(m_bytes, m_field.len, m_field.decimals); }

double fieldValue::getNumeric() {
  return readZonedDecimal(m_field.type, m_bytes, m_field.len, m_field.decimals);
}

// Digits written over a length prefix or a blob slot's length and address
// would make the next reader follow garbage: those types take no digits.
bool fieldValue::holdsDigits() const {
  return !isLengthPrefixedType(m_field.type) && !isBlobType(m_field.type);
}

// A value that does not fit still overwrites the field, with zero bytes, so the old value is lost
// even when the status reports failure. A 3-byte field with 2 decimals has 5 digits: 123.45 is
// stored as 12 34 5C, and 1000 needs six digits and fails.
short fieldValue::setDecimal(double value) {
  if (!holdsDigits()) return fieldStatusTypeNotSupported;
  return writePackedDecimal(m_bytes, m_field.len, m_field.decimals, value)
             ? 0
             : fieldStatusValueNotRight;
}

// As with setDecimal, a failed write replaces the old value, here with a properly encoded 0. In a
// 4-byte Numeric field with 1 decimal, -12.3 becomes "012L", where L stands for a last digit 3
// with a minus sign.
short fieldValue::setNumeric(double value) {
  if (!holdsDigits()) return fieldStatusTypeNotSupported;
  return writeZonedDecimal(m_field.type, m_bytes, m_field.len, m_field.decimals, value)
             ? 0
             : fieldStatusValueNotRight;
}

}  // namespace qlm::db::protocol::nubo::client
