// The text side of fieldValue: storing text into every field type and
// reading every field type as text.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "qlm/db/protocol/nubo/client/character_cut.h"
#include "qlm/db/protocol/nubo/client/field_encodings.h"
#include "qlm/db/protocol/nubo/client/field_value.h"
#include "qlm/db/protocol/nubo/client/number_text.h"
#include "qlm/db/protocol/nubo/date_time.h"
#include "qlm/platform/code_page.h"
#include "qlm/rtl/ascii_text.h"
#include "qlm/rtl/trim.h"

namespace qlm::db::protocol::nubo::client {

namespace {

constexpr unsigned wideCodePage = platform::CP_UTF32LE;  // wchar_t text

bool isTextType(unsigned type) {
  switch (type) {
    case ft_string: case ft_lstring: case ft_zstring: case ft_note:
    case ft_wstring: case ft_wzstring:
    case ft_myvarchar: case ft_myvarbinary: case ft_mywvarchar: case ft_mywvarbinary:
    case ft_mychar: case ft_mywchar:
      return true;
    default:
      return false;
  }
}

bool isCharacterLimited(unsigned type) {
  return type == ft_myvarchar || type == ft_mywvarchar || type == ft_mychar || type == ft_mywchar;
}

bool isPadTrimmed(unsigned type) {
  return type == ft_string || type == ft_wstring || type == ft_mychar || type == ft_mywchar;
}

bool sameCodePage(unsigned a, unsigned b) {
  return platform::resolveCodePage(a) == platform::resolveCodePage(b);
}

// Bytes a string type's text may occupy behind its length prefix.
std::size_t textCapacity(const fielddef& f) {
  const std::size_t len = f.len;
  const std::size_t prefix = static_cast<std::size_t>(f.varLenBytes());
  switch (f.type) {
    case ft_string: case ft_mychar:
      return len;
    case ft_zstring: case ft_note:
      return len > 0 ? len - 1 : 0;
    case ft_lstring: case ft_myvarchar: case ft_myvarbinary:
      return len > prefix ? len - prefix : 0;
    case ft_wstring: case ft_mywchar:
      return len & ~std::size_t(1);
    case ft_wzstring:
      return len >= 2 ? (len - 2) & ~std::size_t(1) : 0;
    case ft_mywvarchar: case ft_mywvarbinary:
      return len > prefix ? (len - prefix) & ~std::size_t(1) : 0;
    default:
      return 0;
  }
}

// Writes blank units (0x20 0x00) over [from, to) of a UTF-16 area; an odd
// last byte becomes zero.
void fillBlankUnits(unsigned char* data, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i + 1 < to; i += 2) {
    data[i] = 0x20;
    data[i + 1] = 0;
  }
  if ((to - from) % 2 == 1) data[to - 1] = 0;
}

// The numbers, dates and times of the other field types are ASCII: a wide
// text becomes narrow character by character, anything else being no digit.
std::string asciiOf(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text > 0 && *text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Leading blanks, an optional sign, digits up to the first other character;
// saturates at the 64-bit limits (of unsigned values when wideUnsigned is
// set, so that every 8-byte unsigned value reads back in).
std::int64_t parseInteger(const std::string& text, bool wideUnsigned) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t value = 0;
  const std::uint64_t limit = negative       ? std::uint64_t(INT64_MAX) + 1
                              : wideUnsigned ? UINT64_MAX
                                             : std::uint64_t(INT64_MAX);
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    value = value > (limit - d) / 10 ? limit : value * 10 + d;
  }
  if (negative)
    return value == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);  // wraps for the unsigned range, as stored
}

long partAt(const std::string& text, std::size_t position) {
  return rtl::decimalAt(text.c_str(), position);
}

// The fraction integer of at most digits characters from position.
std::uint32_t fractionAt(const std::string& text, std::size_t position, unsigned digits) {
  if (digits == 0 || text.size() <= position) return 0;
  const long v = partAt(text.substr(0, position + digits), position);
  return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

// The widest part of a date-time text is its four-digit year.
constexpr long largestDateTimePart = 9999;

// A part of a date-time text; false for one no date or time can have
// (negative, or wider than four digits), which a cast would wrap.
bool dateTimePartAt(const std::string& text, std::size_t position, unsigned& part) {
  const long v = partAt(text, position);
  part = v < 0 || v > largestDateTimePart ? 0 : static_cast<unsigned>(v);
  return v >= 0 && v <= largestDateTimePart;
}

// The parts of "YYYY-MM-DD hh:mm:ss[.fraction]"; false when a part is out
// of every range (the parts are then not to be stored).
bool dateTimeParts(const std::string& text, unsigned fractionDigitCount, mysqlTimeParts& t) {
  bool valid = dateTimePartAt(text, 0, t.year);
  valid &= dateTimePartAt(text, 5, t.month);
  valid &= dateTimePartAt(text, 8, t.day);
  valid &= dateTimePartAt(text, 11, t.hour);
  valid &= dateTimePartAt(text, 14, t.minute);
  valid &= dateTimePartAt(text, 17, t.second);
  if (fractionDigitCount > 0 && text.size() > 20) t.fraction = fractionAt(text, 20, fractionDigitCount);
  return valid;
}

std::string dateTimeText(const mysqlTimeParts& t, unsigned fractionDigitCount) {
  const int y = static_cast<int>(t.year), mo = static_cast<int>(t.month),
            d = static_cast<int>(t.day), h = static_cast<int>(t.hour),
            mi = static_cast<int>(t.minute), s = static_cast<int>(t.second);
  if (fractionDigitCount > 0)
    return rtl::formatAscii("%04d-%02d-%02d %02d:%02d:%02d.%u", y, mo, d, h, mi, s, t.fraction);
  return rtl::formatAscii("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
}

}  // namespace

unsigned fieldValue::storageCodePage() const {
  if (isUtf16Type(m_field.type)) return platform::CP_UTF16LE;
  const unsigned own = m_field.codePage();
  return own ? own : m_options.tableCodePage;
}

// --- storing text ---------------------------------------------------------------

short fieldValue::setTextA(const char* text) {
  return storeText({text, text ? std::strlen(text) : 0, m_options.execCodePage});
}

short fieldValue::setTextW(const wchar_t* text) {
  if (text && !isTextType(m_field.type) && !isBlobType(m_field.type)) {
    return storeOtherText(asciiOf(text));
  }
  return storeText({text, text ? std::wcslen(text) * sizeof(wchar_t) : 0, wideCodePage});
}

short fieldValue::storeText(const textSource& source) {
  if (!source.data) {
    std::memset(m_bytes, 0, m_field.len);
    return 0;
  }
  if (isTextType(m_field.type)) {
    storeStringText(source);
    return 0;
  }
  if (isBlobType(m_field.type)) {
    storeBlobText(source);
    return 0;
  }
  return storeOtherText(std::string(static_cast<const char*>(source.data), source.bytes));
}

void fieldValue::storeStringText(const textSource& source) {
  const unsigned type = m_field.type;
  const std::size_t len = m_field.len;
  const bool utf16 = isUtf16Type(type);
  const int prefixBytes = m_field.varLenBytes();
  if (len < static_cast<std::size_t>(prefixBytes)) return;  // no room even for the prefix
  unsigned char* data = m_bytes + prefixBytes;
  const std::size_t capacity = textCapacity(m_field);
  const unsigned target = storageCodePage();

  std::size_t stored = 0;
  if (source.bytes > 0 && capacity > 0) {
    if (!utf16 && sameCodePage(source.codePage, target)) {
      stored = std::min(source.bytes, capacity);
      std::memcpy(data, source.data, stored);
    } else {
      // Whole characters only: what does not fit is left out.
      stored = platform::convertPrefix(source.codePage, source.data, source.bytes, target, data,
                                       capacity).written;
      if (utf16) stored &= ~std::size_t(1);
    }
  }

  // Character fields hold at most charNum() characters; the others must not
  // end inside a character when the text filled them.
  if (isCharacterLimited(type)) {
    const std::size_t chars = m_field.charNum();
    stored = utf16 ? 2 * unitsOfCharacters(data, stored / 2, chars)
                   : lengthOfCharacters(target, data, stored, chars);
  } else if (stored == capacity && stored > 0) {
    const unsigned char fill = type == ft_string && m_options.usePadChar ? ' ' : 0;
    stored = utf16 ? 2 * cutUtf16ToCharBoundary(data, stored / 2)
                   : cutToCharBoundary(target, data, stored, fill);
  }

  switch (type) {
    case ft_string:
      // Without padding the rest is cleared too: stale bytes behind the
      // terminator would reach key images and filters.
      std::memset(data + stored, m_options.usePadChar ? ' ' : 0, len - stored);
      break;
    case ft_wstring:
      if (m_options.usePadChar) fillBlankUnits(data, stored, len);
      else std::memset(data + stored, 0, len - stored);
      break;
    case ft_mychar:
      std::memset(data + stored, ' ', len - stored);
      break;
    case ft_mywchar:
      fillBlankUnits(data, stored, len);
      break;
    case ft_zstring: case ft_note: case ft_wzstring:
      std::memset(data + stored, 0, capacity - stored);
      break;
    case ft_lstring: case ft_myvarbinary:
      if (stored < capacity) data[stored] = 0;
      break;
    case ft_mywvarbinary:
      if (stored < capacity) data[stored] = data[stored + 1] = 0;
      break;
    default:  // myVarChar, myWVarChar: nothing behind the text
      if (stored == 0 && capacity > 0) {
        data[0] = 0;
        if (utf16) data[1] = 0;
      }
      break;
  }
  m_field.setDataLen(m_bytes, static_cast<unsigned>(stored));
}

void fieldValue::storeBlobText(const textSource& source) {
  if (m_field.blobLenBytes() == 0) return;  // a blob field of a length no image can have
  std::memset(m_bytes, 0, m_field.len);
  if (source.bytes == 0) {
    m_kept.push_back(boost::shared_array<char>());
    return;
  }
  const std::uint64_t limit = m_field.maxBlobDataLen();
  const unsigned target = storageCodePage();
  boost::shared_array<char> buffer;
  std::size_t stored = 0;
  if (source.codePage != wideCodePage && sameCodePage(source.codePage, target)) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(source.bytes, limit - 1));
    buffer.reset(new char[n + 1]);
    std::memcpy(buffer.get(), source.data, n);
    stored = n < source.bytes
                 ? cutToCharBoundary(target, reinterpret_cast<unsigned char*>(buffer.get()), n, 0)
                 : n;
  } else {
    // Sized by what the target code page may need: up to 4 bytes for each
    // source character (a narrow text has at most one per byte).
    const std::size_t unit = source.codePage == wideCodePage ? sizeof(wchar_t) : 1;
    const std::uint64_t want = 4 * static_cast<std::uint64_t>(source.bytes / unit) + 1;
    const std::size_t size = static_cast<std::size_t>(std::min(want, limit));
    buffer.reset(new char[size]);
    stored = platform::convertPrefix(source.codePage, source.data, source.bytes, target,
                                     buffer.get(), size - 1).written;
  }
  buffer[stored] = 0;
  m_field.setBlobDataLen(m_bytes, stored);
  m_field.setBlobDataPtr(m_bytes, reinterpret_cast<const unsigned char*>(buffer.get()));
  m_kept.push_back(buffer);
}

short fieldValue::storeOtherText(const std::string& text) {
  const unsigned len = m_field.len;
  switch (m_field.type) {
    case ft_integer: case ft_autoinc: case ft_bit:
      return setInt64(parseInteger(text, false));
    case ft_uinteger: case ft_autoIncUnsigned:
      return setInt64(parseInteger(text, len == 8));
    case ft_float: case ft_decimal: case ft_money: case ft_numeric: case ft_bfloat:
    case ft_numericsts: case ft_numericsa: case ft_currency: {
      bool overflow = false;
      const double value = parseDouble(text, &overflow);
      // A number beyond every double ("1e400") is not stored as 0.
      if (overflow) return fieldStatusValueNotRight;
      return setDouble(value);
    }
    case ft_date:
      return setInt(atobtrd(text.c_str()).i());
    case ft_time:
      return setInt(atobtrt(text.c_str()).i());
    case ft_logical: {
      if (!m_options.logicalToString) return setInt(static_cast<int>(partAt(text, 0)));
      std::string head = text.substr(0, 5);
      for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      return setInt(head == "YES" ? 1 : 0);
    }
    case ft_timestamp:
      // Both text forms store the time stamp the text gives.
      if (len != 8) return fieldStatusValueNotRight;
      writeLittleEndian(m_bytes, 8, btrTimeStamp(text.c_str()).ticks);
      return 0;
    case ft_mydate:
      if (len >= 3) {
        mysqlTimeParts t;
        if (!dateTimeParts(text, 0, t)) return fieldStatusValueNotRight;
        writeMyDate(m_bytes, t);
      }
      return 0;
    case ft_mytime: {
      mysqlTimeParts t;
      t.hour = static_cast<unsigned>(partAt(text, 0));
      t.minute = static_cast<unsigned>(partAt(text, 3));
      t.second = static_cast<unsigned>(partAt(text, 6));
      const unsigned digits = fractionDigits(ft_mytime, len);
      if (digits > 0 && text.size() > 9) t.fraction = fractionAt(text, 9, digits);
      writeMyTime(m_bytes, len, t);
      return 0;
    }
    case ft_mydatetime: {
      mysqlTimeParts t;
      if (!dateTimeParts(text, fractionDigits(ft_mydatetime, len), t)) return fieldStatusValueNotRight;
      writeMyDateTime(m_bytes, len, t);
      return 0;
    }
    case ft_mytimestamp: {
      // The text is local time, as the getter shows it.
      if (len < 4) return 0;
      mysqlTimeParts t;
      if (!dateTimeParts(text, fractionDigits(ft_mytimestamp, len), t)) return fieldStatusValueNotRight;
      std::tm parts = {};
      parts.tm_year = static_cast<int>(t.year) - 1900;
      parts.tm_mon = static_cast<int>(t.month) - 1;
      parts.tm_mday = static_cast<int>(t.day);
      parts.tm_hour = static_cast<int>(t.hour);
      parts.tm_min = static_cast<int>(t.minute);
      parts.tm_sec = static_cast<int>(t.second);
      parts.tm_isdst = -1;
      const std::time_t seconds = t.year >= 1970 ? std::mktime(&parts) : std::time_t(-1);
      const std::uint32_t stored =
          seconds < 0 || seconds > std::time_t(UINT32_MAX) ? 0 : static_cast<std::uint32_t>(seconds);
      writeMyTimeStamp(m_bytes, len, stored, stored ? t.fraction : 0);
      return 0;
    }
    default:  // Lvar, Blob, Guid, DateTime and the unnamed codes take no text
      return 0;
  }
}

// --- reading text -----------------------------------------------------------------

void fieldValue::stringData(const unsigned char*& data, std::size_t& bytes) const {
  const unsigned type = m_field.type;
  if (isBlobType(type)) {
    data = m_field.blobDataPtr(m_bytes);
    bytes = data ? m_field.blobDataLen(m_bytes) : 0;
  } else if (m_field.varLenBytes() > 0) {
    data = m_bytes + m_field.varLenBytes();
    // A prefix from a foreign image may claim more than the field holds.
    const std::size_t capacity = textCapacity(m_field);
    bytes = capacity ? std::min<std::size_t>(m_field.dataLen(m_bytes), capacity) : 0;
  } else if (type == ft_zstring || type == ft_note || type == ft_wzstring) {
    // Their last byte (unit) is the terminator's: a text never reaches it,
    // and a field without a terminator must not be read past its end.
    data = m_bytes;
    bytes = textCapacity(m_field);
  } else {
    data = m_bytes;
    bytes = isUtf16Type(type) ? m_field.len & ~1u : m_field.len;
  }
  if (isUtf16Type(type)) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
      if (data[i] == 0 && data[i + 1] == 0) {
        bytes = i;
        break;
      }
  } else if (data) {
    const void* zero = std::memchr(data, 0, bytes);
    if (zero) bytes = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - data);
  }
}

const char* fieldValue::stringTextA() {
  const unsigned type = m_field.type;
  const unsigned source = storageCodePage();
  const unsigned exec = m_options.execCodePage;
  const unsigned char* data = nullptr;
  std::size_t bytes = 0;
  stringData(data, bytes);

  if (!isUtf16Type(type) && sameCodePage(source, exec)) {
    switch (type) {
      case ft_zstring: case ft_note:
        // In place only when the field holds its terminator.
        if (std::memchr(m_bytes, 0, m_field.len)) return reinterpret_cast<const char*>(m_bytes);
        break;
      case ft_lstring: case ft_myvarchar: case ft_myvarbinary: {
        const std::size_t count = bytes;  // the prefix's count, at most the capacity
        if (count < textCapacity(m_field)) {
          unsigned char* text = m_bytes + m_field.varLenBytes();
          text[count] = 0;
          return reinterpret_cast<const char*>(text);
        }
        break;
      }
      case ft_mytext: case ft_myblob:
        if (!data || bytes == 0) return nullptr;
        break;
      default:
        break;
    }
    char* slot = m_pool.getPtrA(bytes + 1);
    if (bytes) std::memcpy(slot, data, bytes);
    slot[bytes] = 0;
    return isPadTrimmed(type) && m_options.trimPadChar ? rtl::strtrimA(slot) : slot;
  }

  // Every character of any source takes at most three bytes in a narrow
  // code page for each source byte (four for a four-byte character).
  const std::size_t room = 3 * bytes + 4;
  char* slot = m_pool.getPtrA(room);
  const std::size_t written =
      bytes ? platform::convertPrefix(source, data, bytes, exec, slot, room - 1).written : 0;
  slot[written] = 0;
  return isPadTrimmed(type) && m_options.trimPadChar ? rtl::strtrimA(slot) : slot;
}

const wchar_t* fieldValue::stringTextW() {
  const unsigned char* data = nullptr;
  std::size_t bytes = 0;
  stringData(data, bytes);
  // Every character takes at least one byte of its source.
  wchar_t* slot = m_pool.getPtrW(bytes + 1);
  const std::size_t written =
      bytes ? platform::convertPrefix(storageCodePage(), data, bytes, wideCodePage, slot,
                                      bytes * sizeof(wchar_t)).written
            : 0;
  slot[written / sizeof(wchar_t)] = 0;
  return isPadTrimmed(m_field.type) && m_options.trimPadChar ? rtl::wcstrim(slot) : slot;
}

const char* fieldValue::toPoolA(const std::string& text) {
  char* slot = m_pool.getPtrA(text.size() + 1);
  std::memcpy(slot, text.c_str(), text.size() + 1);
  return slot;
}

const wchar_t* fieldValue::toPoolW(const std::string& text) {
  wchar_t* slot = m_pool.getPtrW(text.size() + 1);
  for (std::size_t i = 0; i <= text.size(); ++i)
    slot[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  return slot;
}

const char* fieldValue::textA() {
  if (isTextType(m_field.type) || isBlobType(m_field.type)) return stringTextA();
  std::string text;
  return otherText(text, false) ? toPoolA(text) : nullptr;
}

const wchar_t* fieldValue::textW() {
  if (isTextType(m_field.type) || isBlobType(m_field.type)) return stringTextW();
  std::string text;
  return otherText(text, true) ? toPoolW(text) : nullptr;
}

bool fieldValue::otherText(std::string& text, bool wide) {
  const unsigned type = m_field.type;
  const unsigned len = m_field.len;
  switch (type) {
    case ft_integer: case ft_autoinc: case ft_bit:
      text = std::to_string(getInt64());
      return true;
    case ft_uinteger: case ft_autoIncUnsigned:
      text = len == 8 ? std::to_string(static_cast<std::uint64_t>(getInt64()))
                      : std::to_string(static_cast<std::uint32_t>(getLong()));
      return true;
    case ft_float: case ft_bfloat: case ft_currency:
      text = shortestFixedText(getDouble());
      return true;
    case ft_decimal: case ft_money: case ft_numeric: case ft_numericsts: case ft_numericsa:
      text = fixedText(getDouble(), m_field.decimals);
      return true;
    case ft_date: {
      char buffer[16];
      text = btrdtoa(btrDate(getLong()), buffer);
      return true;
    }
    case ft_time: {
      char buffer[16];
      text = btrttoa(btrTime(getLong()), buffer);
      return true;
    }
    case ft_logical: {
      const int v = getLong();
      text = m_options.logicalToString ? (v ? "Yes" : "No") : std::to_string(v);
      return true;
    }
    case ft_lvar:
      return false;
    case ft_timestamp: {
      char buffer[32];
      text = btrTimeStamp(static_cast<std::uint64_t>(getInt64())).toString(buffer);
      return true;
    }
    case ft_mydate: {
      if (len < 3) break;
      const mysqlTimeParts t = readMyDate(m_bytes);
      text = rtl::formatAscii("%04u/%02u/%02u", t.year, t.month, t.day);
      return true;
    }
    case ft_mytime: {
      const mysqlTimeParts t = readMyTime(m_bytes, len);
      const unsigned digits = fractionDigits(ft_mytime, len);
      if (digits == 0)
        text = rtl::formatAscii("%02u:%02u:%02u", t.hour, t.minute, t.second);
      else if (wide)
        text = rtl::formatAscii("%02u:%02u:%02u.%u", t.hour, t.minute, t.second, t.fraction);
      else
        text = rtl::formatAscii("%02u:%02u:%02u.%-*u", t.hour, t.minute, t.second,
                                static_cast<int>(digits), t.fraction);
      return true;
    }
    case ft_mydatetime:
      text = dateTimeText(readMyDateTime(m_bytes, len), fractionDigits(ft_mydatetime, len));
      return true;
    case ft_mytimestamp: {
      if (len < 4) break;
      const std::time_t seconds = readMyTimeStampSeconds(m_bytes);
      std::tm local = {};
      if (!localtime_r(&seconds, &local)) break;
      mysqlTimeParts t;
      t.year = static_cast<unsigned>(local.tm_year + 1900);
      t.month = static_cast<unsigned>(local.tm_mon + 1);
      t.day = static_cast<unsigned>(local.tm_mday);
      t.hour = static_cast<unsigned>(local.tm_hour);
      t.minute = static_cast<unsigned>(local.tm_min);
      t.second = static_cast<unsigned>(local.tm_sec);
      t.fraction = readMyTimeStampFraction(m_bytes, len);
      text = dateTimeText(t, fractionDigits(ft_mytimestamp, len));
      return true;
    }
    default:
      break;
  }
  text.clear();
  return true;
}

}  // namespace qlm::db::protocol::nubo::client
