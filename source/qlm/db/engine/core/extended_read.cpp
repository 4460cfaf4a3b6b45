/*
 * Parses the bytes of an extended read into terms and fields, judges unpacked records against the
 * terms and writes the reply's rows. The parsed terms point into the request's bytes rather than
 * owning copies. Calls must run in order: parseExtendedRequest, then checkAgainstLayout, then
 * meetsTerms and appendRow for a record, because the last two index fields and read at positions
 * without checking them again. Terms read the unpacked record, where a field has a fixed offset;
 * only a whole-record row copies the stored form.
 */
#include "qlm/db/engine/core/extended_read.h"

#include <algorithm>
#include <cstring>

#include "qlm/db/protocol/nubo/engine_status.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

constexpr std::int16_t badRequest = nubo::engineStatus::badRequest;
// Flag bits above the low four bits of a comparison, which hold the operator: 0x45 is operator 5
// against another field.
constexpr std::uint8_t withField = 0x40, wholeValue = 0x10;
// Bytes before a row's image: a 2-byte length and a 4-byte bookmark.
constexpr std::size_t rowHead = 6;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The common length decides first, then the shorter value sorts lower: "ab" comes before "abc".
// Both pointers must be valid even for a count of 0, as memcmp demands it.
int compareBytes(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb) {
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c) return c;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Zoned decimal text (Numeric, Numericsa: the last digit carries the sign;
// Numericsts: a last "+" or "-"): the sign and the digits without leading
// zeros or blanks, so that values of one field order numerically.
struct zoned {
  bool negative = false;
  std::string digits;
};

// Turns the sign character into a flag and a plain digit. For ft_numeric "01L", L is at index 3 of
// the negative table, so the digits become "013", then "13", with negative set. A last character
// found in neither table stays as it is.
zoned readZoned(std::uint8_t type, const std::uint8_t* p, unsigned n) {
  static const char positive[] = "{ABCDEFGHI", negative[] = "}JKLMNOPQR";
  static const char positiveSa[] = "PQRSTUVWXY", negativeSa[] = "pqrstuvwxy";
  zoned z;
  if (n == 0) return z;
  z.digits.assign(reinterpret_cast<const char*>(p), n);
  char& last = z.digits.back();
  if (type == nubo::ft_numericsts) {
    // Read the sign before pop_back, which removes the character that last refers to.
    z.negative = last == '-';
    z.digits.pop_back();
  } else {
    const char* pos = type == nubo::ft_numericsa ? positiveSa : positive;
    const char* neg = type == nubo::ft_numericsa ? negativeSa : negative;
    // strchr also finds the terminating zero, so without the '\0' test a zero byte would match at
    // index 10 and become ':'.
    if (last != '\0' && std::strchr(pos, last)) {
      last = static_cast<char>('0' + (std::strchr(pos, last) - pos));
    } else if (last != '\0' && std::strchr(neg, last)) {
      last = static_cast<char>('0' + (std::strchr(neg, last) - neg));
      z.negative = true;
    }
  }
  // Blanks and zeros alone leave an empty string, which stands for zero.
  const std::size_t first = z.digits.find_first_not_of(" 0");
  z.digits.erase(0, first == std::string::npos ? z.digits.size() : first);
  if (z.digits.empty()) z.negative = false;  // -0 is 0
  return z;
}

// Sign first, then the number of digits, then the digits, which works because leading zeros are
// gone. For -12 and -5 the longer "12" gives 1, and the negative sign turns it into -1.
int compareZoned(std::uint8_t type, const std::uint8_t* a, const std::uint8_t* b, unsigned n) {
  const zoned x = readZoned(type, a, n), y = readZoned(type, b, n);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c = x.digits.size() != y.digits.size() ? (x.digits.size() < y.digits.size() ? -1 : 1)
                                               : x.digits.compare(y.digits);
  if (c > 0) c = 1;
  if (c < 0) c = -1;
  return x.negative ? -c : c;
}

bool isZoned(std::uint8_t type) {
  return type == nubo::ft_numeric || type == nubo::ft_numericsts || type == nubo::ft_numericsa;
}

// Fixed-size values compare in the order of their type: the key encoding
// already knows it. No bytes compare equal (an empty prefix matches all).
int compareFixed(std::uint8_t type, const std::uint8_t* a, const std::uint8_t* b, unsigned n) {
  if (n == 0) return 0;
  if (isZoned(type)) return compareZoned(type, a, b, n);
  // The buffers are kept per thread and reused, so they must be cleared before each comparison.
  // std::string compares as unsigned bytes, which is the order the normalised form is read in.
  thread_local std::string left, right;
  keySegmentSpec s;
  s.type = type;
  s.length = static_cast<std::uint16_t>(n);
  left.clear();
  right.clear();
  appendNormalised(s, a, left);
  appendNormalised(s, b, right);
  return left.compare(right);
}

// Finds only a field that begins exactly at position; one inside a field gives nullptr and leaves
// index as the caller set it.
const fieldSlot* fieldAt(const fileLayout& layout, std::uint16_t position, int* index) {
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].offset == position) {
      if (index) *index = static_cast<int>(i);
      return &layout.fields[i];
    }
  }
  return nullptr;
}

// Starts at the highest byte: 34 12 with width 2 gives 0x1234. Width 0 gives 0.
std::uint32_t little(const std::uint8_t* p, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned i = width; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

bool isVariable(std::uint8_t type) {
  return nubo::isLengthPrefixedType(type) || nubo::isBlobType(type);
}

// The value of a variable-length or blob field of a record: its bytes, their
// count and the width of the length the field carries.
struct variableValue {
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
  unsigned width = 0;
};

// A blob's bytes come from blobs, and without an entry there the value has null bytes and count 0.
// Other types keep their bytes behind the prefix, with the count cut to the field's room: length
// 21 with 1 prefix byte holds at most 20. Without a slot the room is 0, so the value is empty.
variableValue valueOf(std::uint8_t type, const fieldSlot* slot, int index,
                      const std::uint8_t* field, const blobRow* blobs) {
  variableValue v;
  if (nubo::isBlobType(type)) {
    v.width = slot && slot->length > 8 ? slot->length - 8u : 0u;
    const blobValue* b = (blobs && index >= 0) ? blobs->find(static_cast<std::uint16_t>(index)) : nullptr;
    if (b) {
      v.bytes = b->data;
      v.count = b->size;
    }
  } else {
    v.width = slot ? slot->prefixBytes : 1u;
    const unsigned room = slot && slot->length > v.width ? slot->length - v.width : 0u;
    v.count = std::min<std::size_t>(little(field, v.width), room);
    v.bytes = field + v.width;
  }
  return v;
}

// Returns a negative, zero or positive order of the record's value against the other side, for
// holds to judge. The term's position and field number must have passed checkAgainstLayout.
int compareTerm(const extendedTerm& t, const fileLayout& layout, const std::uint8_t* unpacked,
                const blobRow* blobs) {
  const std::uint8_t* field = unpacked + t.position;
  if (t.comparison & withField) {
    const int otherIndex = u16(t.data);
    const fieldSlot& other = layout.fields[static_cast<std::size_t>(otherIndex)];
    if (isVariable(t.type)) {
      // Two values of one variable type compare by their bytes and counts.
      int index = -1;
      const fieldSlot* slot = fieldAt(layout, t.position, &index);
      const variableValue a = valueOf(t.type, slot, index, field, blobs);
      const variableValue b = valueOf(t.type, &other, otherIndex, unpacked + other.offset, blobs);
      // Gives memcmp a valid pointer when a blob has no bytes.
      static const std::uint8_t none = 0;
      return compareBytes(a.bytes ? a.bytes : &none, a.count, b.bytes ? b.bytes : &none, b.count);
    }
    // Both sides are read as the term's type, over the shorter of the two lengths.
    return compareFixed(t.type, field, unpacked + other.offset,
                        std::min<unsigned>(t.length, other.length));
  }
  if (!isVariable(t.type)) return compareFixed(t.type, field, t.data, t.length);
  int index = -1;
  const fieldSlot* slot = fieldAt(layout, t.position, &index);
  const variableValue v = valueOf(t.type, slot, index, field, blobs);
  const std::uint8_t* value = v.bytes;
  const std::size_t count = v.count;
  // The term's data begins with a length as wide as the field's own. Both minimums keep the reads
  // inside the data: with 5 data bytes, width 1 and a length of 9, wanted becomes 4.
  const unsigned width = std::min<unsigned>(v.width, t.dataLength);
  const std::size_t wanted = std::min<std::size_t>(little(t.data, width), t.dataLength - width);
  const std::uint8_t* compared = t.data + width;
  if (!value) value = compared;  // nothing to read: an empty value
  if (t.comparison & wholeValue) return compareBytes(value, count, compared, wanted);
  // Without the flag the term's value is a prefix.
  const int c = std::memcmp(value, compared, std::min(count, wanted));
  if (c) return c;
  // For the prefix "abc", "abcdef" compares equal and "ab" less.
  return count < wanted ? -1 : 0;
}

bool holds(std::uint8_t comparison, int c) {
  switch (comparison & 0x0F) {
    case 1: return c == 0;
    case 2: return c > 0;
    case 3: return c < 0;
    case 4: return c != 0;
    case 5: return c >= 0;
    case 6: return c <= 0;
    default: return false;
  }
}

}  // namespace

// On failure out may hold the terms read so far, so use it only after a 0. Bytes beyond the total
// given in the request are ignored.
std::int16_t parseExtendedRequest(const std::string& bytes, extendedRequest& out) {
  out = extendedRequest();
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < 8) return badRequest;
  const std::size_t total = u16(p);
  if (total < 8 || total > bytes.size()) return badRequest;
  if (p[2] == 'U' && p[3] == 'C') {
    out.examineCurrent = true;
  } else if (!(p[2] == 'E' && p[3] == 'G')) {
    return badRequest;
  }
  out.rejectCount = u16(p + 4);
  const unsigned terms = u16(p + 6);
  std::size_t at = 8;
  for (unsigned i = 0; i < terms; ++i) {
    // at never passes total, so the unsigned subtraction cannot wrap; each step checks the room
    // before it advances.
    if (total - at < 7) return badRequest;
    extendedTerm t;
    t.type = p[at];
    t.length = u16(p + at + 1);
    t.position = u16(p + at + 3);
    t.comparison = p[at + 5];
    t.connector = p[at + 6];
    const unsigned base = t.comparison & 0x0F;
    // Bits other than the operator and the two flags are refused: 0x15 passes, 0x25 does not.
    if (base < 1 || base > 6 || (t.comparison & ~(0x0F | withField | wholeValue))) return badRequest;
    // The last term's connector may hold anything, since meetsTerms ends the group there anyway.
    if (i + 1 < terms && t.connector != 1 && t.connector != 2) return badRequest;
    t.dataLength = (t.comparison & withField) ? 2 : t.length;
    at += 7;
    if (total - at < t.dataLength) return badRequest;
    t.data = p + at;
    at += t.dataLength;
    out.terms.push_back(t);
  }
  if (total - at < 4) return badRequest;
  out.maxRows = u16(p + at);
  const unsigned fields = u16(p + at + 2);
  at += 4;
  // Each field takes 4 bytes, so 10 bytes left have room for 2.
  if ((total - at) / 4 < fields) return badRequest;
  for (unsigned i = 0; i < fields; ++i, at += 4) {
    extendedField f;
    f.length = u16(p + at);
    f.position = u16(p + at + 2);
    out.fields.push_back(f);
  }
  return 0;
}

// The length may exceed the record, so a caller can ask for everything with a generous length.
bool wantsWholeRecord(const extendedRequest& r, const fileLayout& layout) {
  return r.fields.size() == 1 && r.fields[0].position == 0 &&
         r.fields[0].length >= layout.unpackedLength;
}

// Sums are made in 32 bits, as two 16-bit values could wrap and look small.
std::int16_t checkAgainstLayout(const extendedRequest& r, const fileLayout& layout) {
  const std::uint32_t span = layout.unpackedLength;
  for (const auto& t : r.terms) {
    if (t.comparison & withField) {
      const unsigned other = u16(t.data);
      if (other >= layout.fields.size()) return badRequest;
      if (std::uint32_t(t.position) + t.length > span) return badRequest;
    } else if (isVariable(t.type)) {
      // For a variable type t.length measures the term's data, not the field, so the field's own
      // length is checked.
      const fieldSlot* slot = fieldAt(layout, t.position, nullptr);
      const std::uint32_t width = slot ? slot->length : 1u;
      if (std::uint32_t(t.position) + width > span) return badRequest;
    } else if (std::uint32_t(t.position) + t.length > span) {
      return badRequest;
    }
  }
  // A whole-record field may be longer than the record and would fail the test below.
  if (!wantsWholeRecord(r, layout)) {
    for (const auto& f : r.fields)
      if (std::uint32_t(f.position) + f.length > span) return badRequest;
  }
  return 0;
}

// "and" binds tighter than "or": the terms are groups joined by "and", and
// the record meets them when one group holds entirely.
bool meetsTerms(const extendedRequest& r, const fileLayout& layout, const std::uint8_t* unpacked,
                const blobRow* blobs) {
  if (r.terms.empty()) return true;
  bool group = true;
  for (std::size_t i = 0; i < r.terms.size(); ++i) {
    const extendedTerm& t = r.terms[i];
    // Once a term of the group fails, the rest are skipped without comparing. For a or b and c
    // with only b and c true, a closes its group as false, group starts again as true, and b and c
    // then meet it.
    if (group) group = holds(t.comparison, compareTerm(t, layout, unpacked, blobs));
    const bool groupEnds = i + 1 == r.terms.size() || t.connector == 2;
    if (groupEnds) {
      if (group) return true;
      group = true;
    }
  }
  return false;
}

std::size_t rowSize(const extendedRequest& r, const fileLayout& layout, std::size_t storedLength) {
  if (r.countOnly()) return rowHead;
  if (wantsWholeRecord(r, layout)) return rowHead + storedLength;
  std::size_t n = rowHead;
  for (const auto& f : r.fields) n += f.length;
  return n;
}

void appendRow(const extendedRequest& r, const fileLayout& layout, std::uint32_t bookmark,
               const char* stored, std::size_t storedLength, const std::uint8_t* unpacked,
               std::string& reply) {
  // The length word counts the image alone, low byte first: 300 is written as 2C 01. The reply's
  // row count is not written here.
  const std::size_t length = rowSize(r, layout, storedLength) - rowHead;
  reply.push_back(static_cast<char>(length));
  reply.push_back(static_cast<char>(length >> 8));
  for (int i = 0; i < 4; ++i) reply.push_back(static_cast<char>(bookmark >> (8 * i)));
  if (r.countOnly()) return;
  if (wantsWholeRecord(r, layout)) {
    reply.append(stored, storedLength);
    return;
  }
  for (const auto& f : r.fields)
    reply.append(reinterpret_cast<const char*>(unpacked) + f.position, f.length);
}

// Takes the same 6 bytes as a row without an image, so a reader can step over both alike; status 4
// gives 00 00 04 00 00 00.
void appendStatusRow(std::int16_t status, std::string& reply) {
  reply.append(2, '\0');
  reply.push_back(static_cast<char>(status));
  reply.push_back(static_cast<char>(static_cast<std::uint16_t>(status) >> 8));
  reply.append(2, '\0');
}

}  // namespace qlm::db::engine::core
