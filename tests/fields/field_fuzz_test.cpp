// Random field definitions, values and record images, the way a damaged
// schema or a foreign writer could produce them: every accessor, key image
// and unpacking must stay inside the bytes it was given. The guards around
// each image show writes outside it here; the sanitizer build (see the
// README) shows reads outside it too. Seeds are fixed, so a failure repeats.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <boost/test/unit_test.hpp>

#include "field_fixture.h"
#include "qlm/db/protocol/nubo/client/record_packing.h"

using namespace qlm_test;

namespace {

typedef std::mt19937 randomSource;

unsigned pick(randomSource& r, unsigned below) {
  return std::uniform_int_distribution<unsigned>(0, below - 1)(r);
}

// Every named type code, each often; now and then any byte at all.
unsigned randomType(randomSource& r) {
  static const unsigned named[] = {
      ft_string, ft_integer, ft_float, ft_date, ft_time, ft_decimal, ft_money, ft_logical,
      ft_numeric, ft_bfloat, ft_lstring, ft_zstring, ft_note, ft_lvar, ft_uinteger, ft_autoinc,
      ft_bit, ft_numericsts, ft_numericsa, ft_currency, ft_timestamp, ft_wstring, ft_wzstring,
      ft_myvarchar, ft_myvarbinary, ft_mywvarchar, ft_mywvarbinary, ft_mychar, ft_mywchar,
      ft_mydate, ft_mytime, ft_mydatetime, ft_mytimestamp, ft_mytext, ft_myblob,
      ft_autoIncUnsigned};
  if (pick(r, 10) == 0) return pick(r, 256);
  return named[pick(r, sizeof named / sizeof named[0])];
}

// Lengths around every boundary the types have, and any up to 600.
unsigned randomLength(randomSource& r) {
  static const unsigned edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                   16, 254, 255, 256, 257, 300};
  if (pick(r, 3) == 0) return pick(r, 601);
  return edges[pick(r, sizeof edges / sizeof edges[0])];
}

std::string randomBytes(randomSource& r, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(pick(r, 256));
  return s;
}

std::wstring randomWide(randomSource& r, std::size_t n) {
  std::wstring s;
  for (std::size_t i = 0; i < n; ++i) {
    switch (pick(r, 4)) {
      case 0: s.push_back(static_cast<wchar_t>(1 + pick(r, 0x7F))); break;
      case 1: s.push_back(static_cast<wchar_t>(0x3000 + pick(r, 0x1000))); break;
      case 2: s.push_back(static_cast<wchar_t>(0x10000 + pick(r, 0x100000))); break;
      default: s.push_back(static_cast<wchar_t>(1 + pick(r, 0xD800 + 0x800))); break;  // surrogates too
    }
  }
  return s;
}

// Texts a program might hand a setter: numbers, dates, junk, long runs.
std::string randomText(randomSource& r) {
  static const char* const shapes[] = {
      "12", "-1", "1e400", "-1e-400", "2147483648-01-01 00:00:00", "9999-12-31 23:59:59.999999",
      "00:00:00", "2000-02-30", "99999999999999999999999", "abc", "", "0.5", "nan", "inf"};
  if (pick(r, 3) != 0) return shapes[pick(r, sizeof shapes / sizeof shapes[0])];
  std::string s = randomBytes(r, pick(r, 40));
  for (char& c : s)
    if (c == 0) c = 'x';
  return s;
}

double randomDouble(randomSource& r) {
  static const double values[] = {0.0, -1.0, 0.5, 1e300, -1e300,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), 9.2233720368547758e18,
                                  4294967295.0, -2147483649.0, 123456789.125};
  return values[pick(r, sizeof values / sizeof values[0])];
}

// A blob slot may only hold an address the library put there itself: one
// of a live buffer (or none), with a length no larger than the buffer.
void makeBlobSlotSound(fieldFixture& f, randomSource& r, std::string& value) {
  if (!isBlobType(f.field.type) || f.field.blobLenBytes() == 0) return;
  value = randomBytes(r, pick(r, 64));
  const bool none = pick(r, 4) == 0;
  f.field.setBlobDataLen(f.at(), none ? 0 : value.size());
  f.field.setBlobDataPtr(f.at(), none ? nullptr : reinterpret_cast<const unsigned char*>(value.data()));
}

void readEverything(fieldFixture& f) {
  fieldValue v = f.value();
  v.textA();
  v.textW();
  v.getLong();
  v.getInt64();
  v.getDouble();
  unsigned size = 0;
  v.getBytes(size);
  v.getDecimal();
  v.getNumeric();
  f.pool.clear();
}

void keyImageStaysInItsPart(const fieldFixture& f) {
  std::vector<unsigned char> key(1023 + guardBytes, guardByte);
  unsigned char* end = key.data() + 1023;
  unsigned char* next = f.field.keyCopy(key.data(), f.image.data() + guardBytes, end);
  BOOST_REQUIRE(next <= end);
  for (std::size_t i = 0; i < guardBytes; ++i) BOOST_REQUIRE_EQUAL(key[1023 + i], guardByte);
}

}  // namespace

BOOST_AUTO_TEST_SUITE(field_fuzz)

BOOST_AUTO_TEST_CASE(accessors_and_key_images_of_random_fields) {
  randomSource r(20261217);
  for (int round = 0; round < 6000; ++round) {
    const unsigned type = randomType(r);
    const unsigned len = randomLength(r);
    fieldFixture f(type, len, static_cast<unsigned char>(pick(r, 45)), pick(r, 24));
    f.field.keylen = static_cast<std::uint16_t>(pick(r, 3) == 0 ? pick(r, len + 20) : 0);
    BOOST_TEST_CONTEXT("round " << round << " type " << type << " len " << len) {
      f.fill(randomBytes(r, len));  // a lying image: prefixes and counts claim anything
      std::string blobValue;
      makeBlobSlotSound(f, r, blobValue);
      readEverything(f);
      keyImageStaysInItsPart(f);

      fieldValue v = f.value();
      switch (pick(r, 9)) {
        case 0: v.setInt(static_cast<int>(r())); break;
        case 1: v.setInt64(static_cast<std::int64_t>((std::uint64_t(r()) << 32) | r())); break;
        case 2: v.setDouble(randomDouble(r)); break;
        case 3: v.setTextA(randomText(r).c_str()); break;
        case 4: v.setTextW(randomWide(r, pick(r, 300)).c_str()); break;
        case 5: {
          const std::string bytes = randomBytes(r, pick(r, 700));
          v.setBytes(bytes.data(), static_cast<unsigned>(bytes.size()));
          // A blob field now points at bytes; keep them alive for the reads.
          blobValue = bytes;
          if (isBlobType(type)) makeBlobSlotSound(f, r, blobValue);
          break;
        }
        case 6: v.setDecimal(randomDouble(r)); break;
        case 7: v.setNumeric(randomDouble(r)); break;
        default: v.setTextA(nullptr); break;
      }
      readEverything(f);
      keyImageStaysInItsPart(f);
      f.checkGuards();
    }
  }
}

BOOST_AUTO_TEST_CASE(unpacking_lying_images) {
  randomSource r(17122026);
  for (int round = 0; round < 4000; ++round) {
    const unsigned fieldCount = 1 + pick(r, 6);
    std::vector<unsigned char> block(definitionLength(fieldCount, 0), 0);
    tabledef* d = new (block.data()) tabledef();
    d->fieldCount = static_cast<std::uint16_t>(fieldCount);
    unsigned pos = 0;
    for (unsigned i = 0; i < fieldCount; ++i) {
      fielddef& fd = d->fieldDefs()[i];
      fd.type = static_cast<std::uint8_t>(pick(r, 2) ? ft_myvarchar + pick(r, 4) : randomType(r));
      fd.len = static_cast<std::uint16_t>(pick(r, 2) ? pick(r, 20) : randomLength(r));
      // Positions as stored: usually back to back, sometimes anywhere.
      fd.pos = static_cast<std::uint16_t>(pick(r, 8) == 0 ? pick(r, 700) : pos);
      pos += fd.len;
    }
    const std::uint32_t bufferLength = pick(r, 4) == 0 ? pick(r, pos + 10) : pos;
    std::vector<unsigned char> image(bufferLength + guardBytes, guardByte);
    const std::string bytes = randomBytes(r, bufferLength);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    BOOST_TEST_CONTEXT("round " << round) {
      const std::uint32_t size = pick(r, bufferLength + 1);
      const unpackResult u = unpackRecord(*d, image.data(), size, bufferLength);
      BOOST_REQUIRE(u.length <= bufferLength);
      packRecord(*d, image.data(), bufferLength);
      clearBlobFields(*d, image.data(), bufferLength);
      for (std::size_t i = 0; i < guardBytes; ++i)
        BOOST_REQUIRE_EQUAL(image[bufferLength + i], guardByte);
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
