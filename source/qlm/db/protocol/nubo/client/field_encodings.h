#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_ENCODINGS_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_ENCODINGS_H

// Byte encodings of the field types that are neither plain integers nor
// text, as they lie in a record image:
//
//   packed decimal (Decimal, Money)  2 × len − 1 digit nibbles, most
//       significant first, then a sign nibble in the low half of the last
//       byte (0xD negative; written 0xC for positive, any other reads
//       positive); the point lies `decimals` digits from the right.
//   zoned decimal (Numeric, Numericsa)  len ASCII digits whose last one is
//       replaced by a sign character: Numeric "{ABCDEFGHI" for positive 0 to
//       9 and "}JKLMNOPQR" for negative, Numericsa "PQRSTUVWXY" and
//       "pqrstuvwxy". Numericsts: len − 1 digits, then "+" or "-".
//   myDate   3 bytes little-endian: day + 32 × month + 512 × year.
//   myTime   3 bytes big-endian: 2^23 + hour × 4096 + minute × 64 + second,
//            then len − 3 fraction bytes.
//   myDateTime 5 bytes big-endian: 2^39 + (year × 13 + month) × 2^22 +
//            day × 2^17 + hour × 2^12 + minute × 64 + second, then len − 5
//            fraction bytes.
//   myTimeStamp 4 bytes big-endian seconds since 1970-01-01 00:00 UTC, then
//            len − 4 fraction bytes.
//   The fraction bytes hold the low bits of the fraction integer,
//   big-endian; the field has 2 × (fraction bytes) fraction digits. Only
//   non-negative values are written: the sign bit is set on writing and not
//   looked at on reading. Parts wider than their bit fields are cut to them.
//
// Pure functions over the caller's bytes; safe from any thread. Writers
// write exactly the field's len bytes; readers read no more.

#include <cstdint>

namespace qlm::db::protocol::nubo::client {

// --- packed and zoned decimals ---------------------------------------------

double readPackedDecimal(const unsigned char* field, unsigned len, unsigned decimals);
// False when the value (or NaN, an infinity) needs more digits than the
// field holds: the field is then all zero bytes.
bool writePackedDecimal(unsigned char* field, unsigned len, unsigned decimals, double value);

// type is 8 (Numeric), 17 (Numericsts) or 18 (Numericsa).
double readZonedDecimal(unsigned type, const unsigned char* field, unsigned len, unsigned decimals);
// False when the value does not fit: the field then holds the value 0.
bool writeZonedDecimal(unsigned type, unsigned char* field, unsigned len, unsigned decimals,
                       double value);

// --- MySQL dates and times -------------------------------------------------

struct mysqlTimeParts {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t fraction = 0;  // the fraction integer as stored
};

// Fraction digits of a myTime, myDateTime or myTimeStamp of len bytes (0,
// 2, 4 or 6); 0 for any other type or a length without fraction bytes.
unsigned fractionDigits(unsigned type, unsigned len);

void writeMyDate(unsigned char* field, const mysqlTimeParts& parts);
mysqlTimeParts readMyDate(const unsigned char* field);

// len 3 to 6 (myTime), 5 to 8 (myDateTime), 4 to 7 (myTimeStamp).
void writeMyTime(unsigned char* field, unsigned len, const mysqlTimeParts& parts);
mysqlTimeParts readMyTime(const unsigned char* field, unsigned len);
void writeMyDateTime(unsigned char* field, unsigned len, const mysqlTimeParts& parts);
mysqlTimeParts readMyDateTime(const unsigned char* field, unsigned len);
void writeMyTimeStamp(unsigned char* field, unsigned len, std::uint32_t seconds,
                      std::uint32_t fraction);
std::uint32_t readMyTimeStampSeconds(const unsigned char* field);
std::uint32_t readMyTimeStampFraction(const unsigned char* field, unsigned len);

// --- little-endian integers --------------------------------------------------

// The low len bytes (at most 8) of value.
void writeLittleEndian(unsigned char* field, unsigned len, std::uint64_t value);
// len bytes (at most 8), zero-extended.
std::uint64_t readLittleEndian(const unsigned char* field, unsigned len);

}  // namespace qlm::db::protocol::nubo::client

#endif
