#ifndef QLM_TESTS_FIELDS_FIELD_FIXTURE_H
#define QLM_TESTS_FIELDS_FIELD_FIXTURE_H

// One field in a record image with guard bytes on both sides, and the
// table-side state a fieldValue works with. Every check of a fixture also
// checks that the guards are untouched.

#include <cstring>
#include <string>
#include <vector>

#include <boost/test/unit_test.hpp>

#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/client/field_value.h"
#include "qlm/platform/debug_output.h"

namespace qlm_test {

using namespace qlm::db::protocol::nubo;
using namespace qlm::db::protocol::nubo::client;
using qlm::db::blob;
using qlm::db::blobHeader;

// Charset indexes of the character-set table.
constexpr unsigned char csLatin1 = 1;  // 1252
constexpr unsigned char csSjis = 11;   // 932
constexpr unsigned char csUtf8 = 22;   // 65001
constexpr unsigned char csBinary = 37;

constexpr std::size_t guardBytes = 16;
constexpr unsigned char guardByte = 0xA5;
constexpr unsigned char staleByte = 0xEE;  // what the field held before

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Pointer identity (the check macros would compare char pointers as texts).
inline const void* address(const void* p) { return p; }

inline std::string utf8(const wchar_t* text) {
  return text ? qlm::platform::utf8FromWide(text) : "(null)";
}

struct fieldFixture {
  fielddef field;
  std::vector<unsigned char> image;
  fieldOptions options;
  qlm::rtl::stringBuffer pool{4096};
  blobBufferList kept;

  fieldFixture(unsigned type, unsigned len, unsigned char charset = csSjis, unsigned decimals = 0) {
    std::memset(static_cast<void*>(&field), 0, sizeof field);
    field.type = static_cast<std::uint8_t>(type);
    field.len = static_cast<std::uint16_t>(len);
    field.decimals = static_cast<std::uint8_t>(decimals);
    field.setCharsetIndex(charset);
    image.assign(len + 2 * guardBytes, guardByte);
    std::memset(image.data() + guardBytes, staleByte, len);
    options.tableCodePage = 932;
    options.execCodePage = 932;
  }
  ~fieldFixture() { checkGuards(); }

  unsigned char* at() { return image.data() + guardBytes; }
  fieldValue value() { return fieldValue(field, at(), options, pool, kept); }
  std::string stored() const {
    return std::string(reinterpret_cast<const char*>(image.data() + guardBytes), field.len);
  }
  void clear() { std::memset(at(), 0, field.len); }
  void fill(const std::string& b) { std::memcpy(at(), b.data(), std::min<std::size_t>(b.size(), field.len)); }
  void checkGuards() const {
    for (std::size_t i = 0; i < guardBytes; ++i) {
      BOOST_CHECK_EQUAL(image[i], guardByte);
      BOOST_CHECK_EQUAL(image[guardBytes + field.len + i], guardByte);
    }
  }
};

}  // namespace qlm_test

#endif
