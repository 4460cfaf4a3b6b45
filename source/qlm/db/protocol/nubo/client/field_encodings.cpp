#include "qlm/db/protocol/nubo/client/field_encodings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const char numericSigns[] = "{ABCDEFGHI}JKLMNOPQR";
const char numericsaSigns[] = "PQRSTUVWXYpqrstuvwxy";

// Reads a decimal number written without sign (digits, optional point and
// more digits) the way strtod reads its longest valid prefix, whatever the
// program's locale says about the decimal point. No digits give 0.
double parseUnsignedDecimal(const std::string& text) {
  double value = 0;
  const char* first = text.c_str();
  const char* last = first + text.size();
  // from_chars would also take "inf", "nan" and exponents: only digits and
  // one point belong to these encodings.
  const char* end = first;
  bool point = false;
  while (end < last && ((*end >= '0' && *end <= '9') || (*end == '.' && !point))) {
    point = point || *end == '.';
    ++end;
  }
  if (std::from_chars(first, end, value, std::chars_format::fixed).ec != std::errc())
    return 0;
  return value;
}

// The digits of |value| rounded to decimals places, point left out ("12.3"
// with 2 decimals gives "1230"). Empty for NaN and infinities.
std::string fixedDigits(double value, unsigned decimals) {
  if (!std::isfinite(value)) return std::string();
  char buffer[400];  // the widest double in fixed notation with 60 decimals fits
  if (decimals > 60) decimals = 60;
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                  std::chars_format::fixed, static_cast<int>(decimals));
  if (done.ec != std::errc()) return std::string();
  std::string digits;
  for (const char* p = buffer; p < done.ptr; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  // A whole part of 0 adds a leading digit that a zero-padded field ignores.
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return std::string(1, '0');
  return digits.substr(firstNonZero);
}

// Puts a point so that decimals digits follow it, with zeros in front when
// the text is shorter.
std::string withPoint(std::string digits, unsigned decimals) {
  if (decimals == 0) return digits;
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return digits;
}

// A field longer than the value (a fraction area of a length some stored
// definition gives) gets leading zero bytes: a shift of 64 or more would be
// undefined.
void writeBigEndian(unsigned char* p, unsigned bytes, std::uint64_t value) {
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = 8 * (bytes - 1 - i);
    p[i] = shift < 64 ? static_cast<unsigned char>(value >> shift) : 0;
  }
}

std::uint64_t readBigEndian(const unsigned char* p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

void writeFraction(unsigned char* p, unsigned bytes, std::uint32_t fraction) {
  writeBigEndian(p, bytes, fraction);
}

std::uint32_t readFraction(const unsigned char* p, unsigned bytes) {
  return static_cast<std::uint32_t>(readBigEndian(p, bytes > 4 ? 4 : bytes));
}

}  // namespace

// --- packed decimal ---------------------------------------------------------

double readPackedDecimal(const unsigned char* field, unsigned len, unsigned decimals) {
  if (len == 0) return 0;
  const bool negative = (field[len - 1] & 0x0F) == 0x0D;
  std::string digits;
  for (unsigned i = 0; i < len; ++i) {
    const unsigned nibbles[2] = {static_cast<unsigned>(field[i] >> 4),
                                 static_cast<unsigned>(field[i] & 0x0F)};
    for (unsigned k = 0; k < 2; ++k) {
      if (i == len - 1 && k == 1) break;  // the sign nibble
      // A nibble above 9 ends the number; '#' stops the parse there.
      digits.push_back(nibbles[k] <= 9 ? static_cast<char>('0' + nibbles[k]) : '#');
    }
  }
  const double value = parseUnsignedDecimal(withPoint(digits, decimals));
  return negative ? -value : value;
}

bool writePackedDecimal(unsigned char* field, unsigned len, unsigned decimals, double value) {
  if (len == 0) return true;
  std::memset(field, 0, len);
  const std::string digits = fixedDigits(value, decimals);
  const std::size_t slots = 2 * static_cast<std::size_t>(len) - 1;
  if (digits.empty() || digits.size() > slots) return false;
  // Nibble k of the field (0 = high nibble of byte 0) holds digit k of the
  // right-aligned digit string; the last nibble is the sign.
  const std::size_t lead = slots - digits.size();
  for (std::size_t k = 0; k < digits.size(); ++k) {
    const std::size_t nibble = lead + k;
    const unsigned char d = static_cast<unsigned char>(digits[k] - '0');
    unsigned char& b = field[nibble / 2];
    b = static_cast<unsigned char>(nibble % 2 == 0 ? (b | (d << 4)) : (b | d));
  }
  field[len - 1] = static_cast<unsigned char>((field[len - 1] & 0xF0) |
                                              (std::signbit(value) ? 0x0D : 0x0C));
  return true;
}

// --- zoned decimal ------------------------------------------------------------

double readZonedDecimal(unsigned type, const unsigned char* field, unsigned len,
                        unsigned decimals) {
  if (len == 0) return 0;
  std::string digits(reinterpret_cast<const char*>(field), len);
  bool negative = false;
  if (type == ft_numericsts) {
    negative = digits.back() == '-';
    digits.pop_back();
  } else {
    const char* table = type == ft_numericsa ? numericsaSigns : numericSigns;
    const char* hit = digits.back() != '\0' ? std::strchr(table, digits.back()) : nullptr;
    if (hit) {
      const int index = static_cast<int>(hit - table);
      negative = index >= 10;
      digits.back() = static_cast<char>('0' + index % 10);
    }
  }
  const double value = parseUnsignedDecimal(withPoint(digits, decimals));
  return negative ? -value : value;
}

bool writeZonedDecimal(unsigned type, unsigned char* field, unsigned len, unsigned decimals,
                       double value) {
  if (len == 0) return true;
  // Numericsts keeps one byte for its sign.
  const std::size_t digitSlots = type == ft_numericsts ? len - 1 : len;
  std::string digits = fixedDigits(value, decimals);
  bool fits = !digits.empty() && digits.size() <= digitSlots;
  bool negative = std::signbit(value);
  if (fits) {
    digits.insert(0, digitSlots - digits.size(), '0');
  } else {
    digits.assign(digitSlots, '0');
    negative = false;
  }
  if (type == ft_numericsts) {
    digits.push_back(negative ? '-' : '+');
  } else if (!digits.empty()) {
    const char* table = type == ft_numericsa ? numericsaSigns : numericSigns;
    const int d = digits.back() - '0';
    digits.back() = table[negative ? d + 10 : d];
  }
  std::memcpy(field, digits.data(), len);
  return fits;
}

// --- MySQL dates and times ----------------------------------------------------

unsigned fractionDigits(unsigned type, unsigned len) {
  unsigned base = 0;
  if (type == ft_mytime) base = 3;
  else if (type == ft_mydatetime) base = 5;
  else if (type == ft_mytimestamp) base = 4;
  else return 0;
  return len > base ? 2 * (len - base) : 0;
}

void writeMyDate(unsigned char* field, const mysqlTimeParts& t) {
  const std::uint32_t v = (t.day & 31u) | ((t.month & 15u) << 5) | ((t.year & 0x7FFFu) << 9);
  field[0] = static_cast<unsigned char>(v);
  field[1] = static_cast<unsigned char>(v >> 8);
  field[2] = static_cast<unsigned char>(v >> 16);
}

mysqlTimeParts readMyDate(const unsigned char* field) {
  const std::uint32_t v = field[0] | (field[1] << 8) | (static_cast<std::uint32_t>(field[2]) << 16);
  mysqlTimeParts t;
  t.day = v & 31u;
  t.month = (v >> 5) & 15u;
  t.year = v >> 9;
  return t;
}

void writeMyTime(unsigned char* field, unsigned len, const mysqlTimeParts& t) {
  if (len < 3) return;
  const std::uint32_t v =
      (1u << 23) | ((t.hour & 0x3FFu) << 12) | ((t.minute & 63u) << 6) | (t.second & 63u);
  writeBigEndian(field, 3, v);
  writeFraction(field + 3, len - 3, t.fraction);
}

mysqlTimeParts readMyTime(const unsigned char* field, unsigned len) {
  mysqlTimeParts t;
  if (len < 3) return t;
  const std::uint64_t v = readBigEndian(field, 3);
  t.second = v & 63u;
  t.minute = (v >> 6) & 63u;
  t.hour = (v >> 12) & 0x3FFu;
  t.fraction = readFraction(field + 3, len - 3);
  return t;
}

void writeMyDateTime(unsigned char* field, unsigned len, const mysqlTimeParts& t) {
  if (len < 5) return;
  const std::uint64_t yearMonth = (static_cast<std::uint64_t>(t.year) * 13 + t.month) & 0x1FFFFu;
  const std::uint64_t v = (std::uint64_t(1) << 39) | (yearMonth << 22) |
                          (static_cast<std::uint64_t>(t.day & 31u) << 17) |
                          (static_cast<std::uint64_t>(t.hour & 31u) << 12) |
                          ((t.minute & 63u) << 6) | (t.second & 63u);
  writeBigEndian(field, 5, v);
  writeFraction(field + 5, len - 5, t.fraction);
}

mysqlTimeParts readMyDateTime(const unsigned char* field, unsigned len) {
  mysqlTimeParts t;
  if (len < 5) return t;
  const std::uint64_t v = readBigEndian(field, 5);
  t.second = v & 63u;
  t.minute = (v >> 6) & 63u;
  t.hour = (v >> 12) & 31u;
  t.day = (v >> 17) & 31u;
  const unsigned yearMonth = static_cast<unsigned>((v >> 22) & 0x1FFFFu);
  t.year = yearMonth / 13;
  t.month = yearMonth % 13;
  t.fraction = readFraction(field + 5, len - 5);
  return t;
}

void writeMyTimeStamp(unsigned char* field, unsigned len, std::uint32_t seconds,
                      std::uint32_t fraction) {
  if (len < 4) return;
  writeBigEndian(field, 4, seconds);
  writeFraction(field + 4, len - 4, fraction);
}

std::uint32_t readMyTimeStampSeconds(const unsigned char* field) {
  return static_cast<std::uint32_t>(readBigEndian(field, 4));
}

std::uint32_t readMyTimeStampFraction(const unsigned char* field, unsigned len) {
  return len > 4 ? readFraction(field + 4, len - 4) : 0;
}

// --- little-endian integers ---------------------------------------------------

void writeLittleEndian(unsigned char* field, unsigned len, std::uint64_t value) {
  for (unsigned i = 0; i < len && i < 8; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t readLittleEndian(const unsigned char* field, unsigned len) {
  std::uint64_t v = 0;
  for (unsigned i = len > 8 ? 8 : len; i > 0; --i) v = (v << 8) | field[i - 1];
  return v;
}

}  // namespace qlm::db::protocol::nubo::client
