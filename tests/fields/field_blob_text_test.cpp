// myText and myBlob values set and read as text: the kept buffer, its size,
// the limit of the length bytes, conversions that grow the text.

#include "field_fixture.h"

namespace qlm_test {
namespace {

std::string blobValue(fieldFixture& f) {
  unsigned size = 0;
  const void* p = f.value().getBytes(size);
  return p ? std::string(static_cast<const char*>(p), size) : std::string("(null)");
}

BOOST_AUTO_TEST_CASE(blob_text_is_kept_beside_the_record)
{
  fieldFixture f(ft_mytext, 10, csUtf8);  // two length bytes
  f.value().setTextW(L"\u3042\u3044\u3046");
  BOOST_CHECK_EQUAL(f.at()[0], 9);
  BOOST_CHECK_EQUAL(f.at()[1], 0);
  BOOST_REQUIRE_EQUAL(f.kept.size(), 1u);
  BOOST_CHECK_EQUAL(address(f.field.blobDataPtr(f.at())), address(f.kept[0].get()));
  BOOST_CHECK_EQUAL(blobValue(f), "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86");
  BOOST_CHECK_EQUAL(f.kept[0][9], 0);  // terminated
  BOOST_CHECK_EQUAL(utf8(f.value().textW()), "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86");
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "\x82\xa0\x82\xa2\x82\xa4");
  f.value().setTextA("\x82\xa0");
  BOOST_CHECK_EQUAL(blobValue(f), "\xe3\x81\x82");
  BOOST_CHECK_EQUAL(f.kept.size(), 2u);
}

BOOST_AUTO_TEST_CASE(empty_blob_text)
{
  fieldFixture f(ft_myblob, 12, csSjis);
  f.value().setTextA("");
  BOOST_CHECK_EQUAL(f.stored(), std::string(12, '\0'));
  BOOST_REQUIRE_EQUAL(f.kept.size(), 1u);
  BOOST_CHECK(!f.kept[0]);
  BOOST_CHECK(f.value().textA() == nullptr);  // no conversion needed
  BOOST_CHECK_EQUAL(utf8(f.value().textW()), "");
  f.options.execCodePage = 65001;
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "");
}

BOOST_AUTO_TEST_CASE(blob_buffer_sized_by_the_target_code_page)
{
  // Each euro sign is one byte in 1252 and three in UTF-8.
  fieldFixture f(ft_mytext, 10, csUtf8);
  f.options.execCodePage = 1252;
  f.value().setTextA("\x80\x80\x80\x80");
  BOOST_CHECK_EQUAL(blobValue(f), "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac");
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "\x80\x80\x80\x80");
}

BOOST_AUTO_TEST_CASE(blob_text_cut_to_what_its_length_bytes_hold)
{
  // One length byte: at most 254 bytes and the terminator.
  fieldFixture f(ft_mytext, 9, csSjis);
  const std::string longText(300, 'a');
  f.value().setTextA(longText.c_str());
  BOOST_CHECK_EQUAL(blobValue(f), std::string(254, 'a'));
  // A cut that would split a double-byte character drops it whole.
  std::string kanji;
  for (int i = 0; i < 150; ++i) kanji += "\x82\xa0";
  f.value().setTextA(("a" + kanji).c_str());
  BOOST_CHECK_EQUAL(blobValue(f).size(), 253u);
  // Converted text stops at whole characters as well.
  fieldFixture u(ft_mytext, 9, csUtf8);
  std::wstring wide(100, L'\u3042');
  u.value().setTextW(wide.c_str());
  BOOST_CHECK_EQUAL(blobValue(u).size(), 252u);
}

}  // namespace
}  // namespace qlm_test
