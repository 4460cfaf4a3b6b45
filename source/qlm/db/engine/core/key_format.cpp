/*
 * Turns record fields into key images and key images into bytes that memcmp can order. A field
 * passes first through appendKeyPart, which writes its part of the image, then through
 * appendNormalised, which reads that part back and encodes it by type. Both take their sizes from
 * maxKeyLength and droppedLengthBytes, so a change there alters the image layout for writer and
 * reader alike. segmentIsUsable must accept a segment first: the encoders subtract lengths in
 * unsigned arithmetic and rely on its minimums. No state is kept; output is appended to the
 * caller's string.
 */
#include "qlm/db/engine/core/key_format.h"

#include <algorithm>
#include <cstring>

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

// Relies on the type codes from ft_myvarchar to ft_mywvarbinary being contiguous;
// droppedLengthBytes tests the same range, so the two must change together.
bool isVariable(std::uint8_t type) {
  return (type >= nubo::ft_myvarchar && type <= nubo::ft_mywvarbinary) ||
         type == nubo::ft_mytext || type == nubo::ft_myblob;
}

// Folds ASCII letters only, to upper case; bytes from 0x80 up keep their value, so accented
// letters still differ by case.
std::uint8_t fold(std::uint8_t c, bool on) {
  return (on && c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

std::uint16_t foldUnit(std::uint16_t u, bool on) {
  return (on && u >= 'a' && u <= 'z') ? static_cast<std::uint16_t>(u - 'a' + 'A') : u;
}

// Self-terminating byte string: 00 becomes 00 FF, the end is 00 00. Shorter
// strings order first and no encoding is a prefix of another.
void appendEscapedByte(std::uint8_t c, std::string& out) {
  out.push_back(static_cast<char>(c));
  // "a" gives 61 00 00 and "a" with a zero byte after it gives 61 00 FF 00 00, so the shorter one
  // orders first.
  if (c == 0) out.push_back(static_cast<char>(0xFF));
}

void endEscaped(std::string& out) {
  out.push_back('\0');
  out.push_back('\0');
}

void appendEscaped(const std::uint8_t* p, unsigned n, bool caseFold, std::string& out) {
  for (unsigned i = 0; i < n; ++i) appendEscapedByte(fold(p[i], caseFold), out);
  endEscaped(out);
}

// Little-endian two's complement of any width up to 8: big-endian with the
// sign bit flipped.
void appendSigned(const std::uint8_t* p, unsigned n, std::string& out) {
  for (unsigned i = n; i-- > 0;) {
    std::uint8_t c = p[i];
    // The last byte in memory holds the sign. In two bytes, -1 (FF FF) becomes 7F FF and 1 (01 00)
    // becomes 80 01, so negatives order first.
    if (i == n - 1) c ^= 0x80;
    out.push_back(static_cast<char>(c));
  }
}

void appendUnsigned(const std::uint8_t* p, unsigned n, std::string& out) {
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<char>(p[i]));
}

// IEEE floats: positive values get the sign bit set, negative values are
// inverted, so that the big-endian bytes order numerically.
void appendFloat(const std::uint8_t* p, unsigned n, std::string& out) {
  // As 4-byte floats, -2 becomes 3F FF FF FF, -1 becomes 40 7F FF FF and 1 becomes BF 80 00 00.
  const bool negative = (p[n - 1] & 0x80) != 0;
  for (unsigned i = n; i-- > 0;) {
    std::uint8_t c = p[i];
    if (negative) {
      c = static_cast<std::uint8_t>(~c);
    } else if (i == n - 1) {
      c |= 0x80;
    }
    out.push_back(static_cast<char>(c));
  }
}

// Date: day, month, 16-bit year; ordered by year, month, day.
void appendDate(const std::uint8_t* p, std::string& out) {
  out.push_back(static_cast<char>(p[3]));
  out.push_back(static_cast<char>(p[2]));
  out.push_back(static_cast<char>(p[1]));
  out.push_back(static_cast<char>(p[0]));
}

// Packed decimal, sign in the last nibble (B or D negative).
void appendDecimal(const std::uint8_t* p, unsigned n, std::string& out) {
  const std::uint8_t sign = p[n - 1] & 0x0F;
  const bool negative = sign == 0x0B || sign == 0x0D;
  // This leading byte puts negatives before the rest. Inverting the digits then makes larger
  // magnitudes order lower: 01 2C (+12) gives 01 01 20, and 01 2D (-12) gives 00 FE DF.
  out.push_back(negative ? '\0' : '\1');
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t c = p[i];
    // Clears the sign nibble, so that equal values with different positive sign codes get the same
    // key.
    if (i == n - 1) c &= 0xF0;
    out.push_back(static_cast<char>(negative ? static_cast<std::uint8_t>(~c) : c));
  }
}

// UTF-16LE units in big-endian order; optionally self-terminating.
void appendWide(const std::uint8_t* p, unsigned units, bool caseFold, bool escaped,
                bool stopAtZero, std::string& out) {
  for (unsigned i = 0; i < units; ++i) {
    std::uint16_t u = static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (stopAtZero && u == 0) break;
    u = foldUnit(u, caseFold);
    const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
    if (escaped) {
      // Escaping works on single bytes, so the zero high byte of "A" is escaped too: 00 FF 41,
      // then the end 00 00.
      appendEscapedByte(hi, out);
      appendEscapedByte(lo, out);
    } else {
      out.push_back(static_cast<char>(hi));
      out.push_back(static_cast<char>(lo));
    }
  }
  if (escaped) endEscaped(out);
}

void appendFixed(const keySegmentSpec& s, const std::uint8_t* p, unsigned m, bool ci,
                 std::string& out) {
  // A width that an encoder does not take breaks out of the switch and ends in the plain byte copy
  // at the bottom.
  switch (s.type) {
    case nubo::ft_integer:
    case nubo::ft_autoinc:
    case nubo::ft_currency:
      if (m <= 8) return appendSigned(p, m, out);
      break;
    case nubo::ft_uinteger:
    case nubo::ft_autoIncUnsigned:
    case nubo::ft_logical:
    case nubo::ft_timestamp:
    case nubo::ft_mydate:
      return appendUnsigned(p, m, out);
    case nubo::ft_float:
    case nubo::ft_bfloat:
      if (m == 4 || m == 8) return appendFloat(p, m, out);
      break;
    case nubo::ft_date:
      if (m == 4) return appendDate(p, out);
      break;
    case nubo::ft_time:
      if (m == 4) return appendUnsigned(p, m, out);
      break;
    case nubo::ft_decimal:
    case nubo::ft_money:
      return appendDecimal(p, m, out);
    case nubo::ft_zstring: {
      // Bytes after the terminator do not reach the key; without a terminator all m bytes count.
      const void* end = std::memchr(p, 0, m);
      const unsigned n = end ? static_cast<unsigned>(static_cast<const std::uint8_t*>(end) - p) : m;
      return appendEscaped(p, n, ci, out);
    }
    case nubo::ft_lstring:
      // The first byte is the string's length; the limit of m - 1 keeps a larger value from
      // reading past the part.
      return appendEscaped(p + 1, std::min<unsigned>(p[0], m - 1), ci, out);
    case nubo::ft_wstring:
    case nubo::ft_mywchar:
      appendWide(p, m / 2, ci, false, false, out);
      // An odd last byte is kept as it is, so the encoding stays m bytes wide.
      if (m % 2) out.push_back(static_cast<char>(p[m - 1]));
      return;
    case nubo::ft_wzstring:
      return appendWide(p, m / 2, ci, true, true, out);
    default:
      break;
  }
  // Strings and everything else: the bytes as they are, fixed width.
  for (unsigned i = 0; i < m; ++i) out.push_back(static_cast<char>(fold(p[i], ci)));
}

}  // namespace

unsigned maxKeyLength(const keySegmentSpec& segment) {
  return segment.keyLength ? segment.keyLength : segment.length;
}

unsigned droppedLengthBytes(const keySegmentSpec& segment) {
  // The segment length includes these length bytes: one up to 255, two from 256. Blob fields end
  // in an 8-byte address, so lengths 9 to 12 give 1 to 4.
  if (segment.type >= nubo::ft_myvarchar && segment.type <= nubo::ft_mywvarbinary)
    return segment.length > 255 ? 2 : 1;
  if (segment.type == nubo::ft_mytext || segment.type == nubo::ft_myblob)
    return segment.length > 8 ? segment.length - 8u : 0u;
  return 0;
}

unsigned keyPartSize(const keySegmentSpec& segment) {
  const unsigned m = maxKeyLength(segment);
  const unsigned v = droppedLengthBytes(segment);
  // The 2-byte count replaces the field's own length bytes: a variable field of length 21 takes 2
  // + 21 - 1 = 22 bytes.
  return v == 0 ? m : 2 + m - v;
}

bool segmentIsUsable(const keySegmentSpec& s) {
  const unsigned m = maxKeyLength(s);
  if (s.length == 0 || m == 0) return false;
  switch (s.type) {
    case nubo::ft_integer:
    case nubo::ft_uinteger:
      if (m != 1 && m != 2 && m != 4 && m != 8) return false;
      break;
    case nubo::ft_autoinc:
    case nubo::ft_autoIncUnsigned:
      // The widths a counter counts in; a byte would be used up at once.
      if (m != 2 && m != 4 && m != 8) return false;
      break;
    case nubo::ft_float:
    case nubo::ft_bfloat:
      if (m != 4 && m != 8) return false;
      break;
    case nubo::ft_lstring:
    case nubo::ft_zstring:
      if (m < 2) return false;
      break;
    default:
      break;
  }
  if (s.type == nubo::ft_mytext || s.type == nubo::ft_myblob) {
    // The field holds 1 to 4 length bytes and an address; the key may be
    // longer than the field.
    return s.length >= 9 && s.length <= 12 && m > droppedLengthBytes(s) && m <= 4096;
  }
  // A longer key part would read beyond the field into whatever follows it in the record.
  if (m > s.length) return false;
  if (isVariable(s.type)) return m > droppedLengthBytes(s);
  return true;
}

void appendKeyPart(const keySegmentSpec& s, const std::uint8_t* field, std::string& image,
                   const std::uint8_t* blob, std::uint32_t blobSize) {
  const unsigned m = maxKeyLength(s);
  const unsigned v = droppedLengthBytes(s);
  if (v == 0) {
    image.append(reinterpret_cast<const char*>(field), m);
    return;
  }
  const std::uint8_t* data;
  std::uint32_t n;
  if (s.type == nubo::ft_mytext || s.type == nubo::ft_myblob) {
    data = blob;
    n = blob ? blobSize : 0;
  } else {
    data = field + v;
    n = v == 1 ? field[0] : static_cast<std::uint32_t>(field[0] | (field[1] << 8));
    // Limits the stored count to what the field can hold, so a wrong one cannot lead the copy
    // outside it.
    n = std::min<std::uint32_t>(n, s.length - v);
  }
  const unsigned room = m - v;
  // With length 21 and keyLength 11, room is 10: a value of 15 bytes is cut to 10, one of 5 is
  // kept and padded.
  const unsigned c = static_cast<unsigned>(std::min<std::uint32_t>(n, room));
  image.push_back(static_cast<char>(c & 0xFF));
  image.push_back(static_cast<char>(c >> 8));
  image.append(reinterpret_cast<const char*>(data), c);
  // Zero padding keeps the part at keyPartSize bytes, so the next segment's position does not
  // depend on the value.
  image.append(room - c, '\0');
}

void appendNormalised(const keySegmentSpec& s, const std::uint8_t* part, std::string& out) {
  // Marks where this segment begins, so that a descending one inverts its own bytes and not those
  // of earlier segments.
  const std::size_t start = out.size();
  const bool ci = (s.flags & nubo::keyFlagNoCase) != 0;
  const unsigned m = maxKeyLength(s);
  const unsigned v = droppedLengthBytes(s);
  if (v == 0) {
    appendFixed(s, part, m, ci, out);
  } else {
    const unsigned room = m - v;
    // The count is read from the image, so it is limited again to the room the part has.
    const unsigned c = std::min<unsigned>(part[0] | (part[1] << 8), room);
    const std::uint8_t* data = part + 2;
    if (s.type == nubo::ft_mywvarchar) {
      appendWide(data, c / 2, ci, true, false, out);
    } else {
      // Binary and blob values are never folded, even with the no-case flag set, since their bytes
      // are not letters.
      const bool textual = s.type == nubo::ft_myvarchar || s.type == nubo::ft_mytext;
      appendEscaped(data, c, ci && textual, out);
    }
  }
  if (s.flags & nubo::keyFlagDescending) {
    // The terminator is inverted as well, which puts longer strings first: "ab" gives 9E 9D FF FF,
    // before "a" with 9E FF FF.
    for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<char>(~out[i]);
  }
}

bool isNullPart(const keySegmentSpec& s, const std::uint8_t* part) {
  // For variable-length and blob parts a zero count means null, whatever nullValue is, so an empty
  // value counts as null too.
  if (droppedLengthBytes(s) != 0) return part[0] == 0 && part[1] == 0;
  const unsigned m = maxKeyLength(s);
  // A fixed part is null only when all its bytes equal nullValue; with nullValue 0, an integer 0
  // is therefore null.
  for (unsigned i = 0; i < m; ++i)
    if (part[i] != s.nullValue) return false;
  return true;
}

}  // namespace qlm::db::engine::core
