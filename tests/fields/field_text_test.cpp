// Text into and out of the string types: storage layout, padding, cuts at
// whole characters, code-page conversion, both text forms.

#include "field_fixture.h"

namespace qlm_test {
namespace {

// Marks bytes the setter must not have written. It is the value the fixture fills a new field
// with, so an E in an expected image means untouched.
const unsigned char E = staleByte;

// One row of string_types_store_and_read_text: a text goes in through one setter, the complete
// field image is compared, and both text getters then read that image. Storage faults and reading
// faults thus show up in separate checks.
struct textCase {
  const char* name;
  unsigned type;
  unsigned len;
  unsigned char charset;
  // Fills the rest of a fixed string with blanks when true and with zeros when false; myChar gets
  // blanks either way.
  bool usePadChar;
  unsigned execCodePage;
  const char* narrowInput;     // set with setTextA when not null
  const wchar_t* wideInput;    // else with setTextW
  std::string expected;        // the whole field afterwards
  // Characters the execution code page lacks come out as '?', as the emoji rows show for 932.
  const char* expectA;         // textA, in the execution code page
  const wchar_t* expectW;      // textW
};

// Cuts fall between characters, never inside one. In a 4-byte field "abc" plus a two-byte
// character would leave a lone lead byte, so that byte becomes padding. MySQL types also limit the
// number of characters: 18 data bytes of utf8 keep six, here three of one byte and three of three
// bytes, hence the prefix 12. Where room is left behind a variable-length text, a zero follows it,
// and later bytes keep their old contents.
const textCase textCases[] = {
    {"String padded", ft_string, 10, csSjis, true, 932, "abc", nullptr, "abc       ", "abc", L"abc"},
    {"String unpadded clears the rest", ft_string, 10, csSjis, false, 932, "abc", nullptr,
     std::string("abc\0\0\0\0\0\0\0", 10), "abc", L"abc"},
    {"ZString cut, last byte untouched", ft_zstring, 5, csSjis, true, 932, "abcdef", nullptr,
     bytes({'a', 'b', 'c', 'd', E}), "abcd", L"abcd"},
    {"ZString short", ft_zstring, 5, csSjis, true, 932, "ab", nullptr, bytes({'a', 'b', 0, 0, E}),
     "ab", L"ab"},
    {"LString", ft_lstring, 6, csSjis, true, 932, "abc", nullptr, bytes({3, 'a', 'b', 'c', 0, E}),
     "abc", L"abc"},
    {"myVarChar one-byte charset keeps charNum characters", ft_myvarchar, 7, csLatin1, true, 932,
     "1234567", nullptr, bytes({6, '1', '2', '3', '4', '5', '6'}), "123456", L"123456"},
    {"myVarChar utf8 counts characters", ft_myvarchar, 19, csUtf8, true, 932, nullptr,
     L"a\u3042b\u3044c\u3046d",
     // Bytes converted behind the kept characters carry no meaning and stay.
     bytes({12, 'a', 0xE3, 0x81, 0x82, 'b', 0xE3, 0x81, 0x84, 'c', 0xE3, 0x81, 0x86, 'd', E, E, E, E, E}),
     "a\x82\xa0" "b\x82\xa2" "c\x82\xa4", L"a\u3042b\u3044c\u3046"},
    {"myChar blank-padded whatever usePadChar", ft_mychar, 4, csSjis, false, 932, "abc", nullptr,
     "ab  ", "ab", L"ab"},
    {"932 lone lead byte becomes the pad", ft_string, 4, csSjis, true, 932, "abc\x82\xa0", nullptr,
     "abc ", "abc", L"abc"},
    {"932 lone lead byte becomes zero", ft_string, 4, csSjis, false, 932, "abc\x82\xa0", nullptr,
     std::string("abc\0", 4), "abc", L"abc"},
    {"932 whole character at the end stays", ft_string, 4, csSjis, true, 932, "ab\x82\xa0", nullptr,
     "ab\x82\xa0", "ab\x82\xa0", L"ab\u3042"},
    {"65001 cut sequence removed whole", ft_string, 5, csUtf8, true, 65001, "abc\xe3\x81\x82",
     nullptr, "abc  ", "abc", L"abc"},
    {"wide text converted at whole characters", ft_string, 5, csUtf8, true, 932, nullptr,
     L"abc\u3042", "abc  ", "abc", L"abc"},
    {"932 text into a utf8 field", ft_string, 6, csUtf8, true, 932, "\x82\xa0", nullptr,
     "\xe3\x81\x82   ", "\x82\xa0", L"\u3042"},
    {"WString padded", ft_wstring, 10, csSjis, true, 932, nullptr, L"abc",
     bytes({'a', 0, 'b', 0, 'c', 0, ' ', 0, ' ', 0}), "abc", L"abc"},
    {"WString surrogate pair that does not fit", ft_wstring, 8, csSjis, false, 932, nullptr,
     L"abc\U0001F600", bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), "abc", L"abc"},
    {"narrow text into WString", ft_wstring, 8, csSjis, false, 932, "\x82\xa0", nullptr,
     bytes({0x42, 0x30, 0, 0, 0, 0, 0, 0}), "\x82\xa0", L"\u3042"},
    {"WZstring keeps its terminator unit", ft_wzstring, 8, csSjis, true, 932, nullptr, L"abcd",
     bytes({'a', 0, 'b', 0, 'c', 0, E, E}), "abc", L"abc"},
    {"myWChar counts a surrogate pair as one character", ft_mywchar, 12, csSjis, true, 932,
     nullptr, L"a\U0001F600bc", bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, ' ', 0, ' ', 0}),
     "a?b", L"a\U0001F600b"},
    {"myWVarChar keeps both units of a pair", ft_mywvarchar, 13, csSjis, true, 932, nullptr,
     L"a\U0001F600bc", bytes({8, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, 'c', 0, E, E}), "a?b",
     L"a\U0001F600b"},
    {"myWVarBinary", ft_mywvarbinary, 7, csSjis, true, 932, nullptr, L"ab",
     bytes({4, 'a', 0, 'b', 0, 0, 0}), "ab", L"ab"},
    {"empty LString", ft_lstring, 4, csSjis, true, 932, "", nullptr, bytes({0, 0, E, E}), "", L""},
    {"empty myVarChar", ft_myvarchar, 4, csLatin1, true, 932, "", nullptr, bytes({0, 0, E, E}), "",
     L""},
    {"empty WString", ft_wstring, 4, csSjis, true, 932, nullptr, L"", bytes({' ', 0, ' ', 0}), "",
     L""},
};

BOOST_AUTO_TEST_CASE(string_types_store_and_read_text)
{
  for (const textCase& c : textCases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      // The field is deliberately not cleared, since the E bytes in the expected images would then
      // be gone.
      fieldFixture f(c.type, c.len, c.charset);
      f.options.usePadChar = c.usePadChar;
      f.options.execCodePage = c.execCodePage;
      if (c.narrowInput)
        BOOST_CHECK_EQUAL(f.value().setTextA(c.narrowInput), 0);
      else
        BOOST_CHECK_EQUAL(f.value().setTextW(c.wideInput), 0);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
      BOOST_CHECK_EQUAL(std::string(f.value().textA()), std::string(c.expectA));
      // Both sides go through utf8 so that the wide texts are compared, and printed on failure, as
      // narrow strings.
      BOOST_CHECK_EQUAL(utf8(f.value().textW()), utf8(c.expectW));
    }
  }
}

// A null text is not an empty one. Empty text gives blanks in a padded WString and leaves stale
// bytes in an LString, while null sets every byte to zero, length prefix included, through either
// setter.
BOOST_AUTO_TEST_CASE(null_text_zero_fills_every_type)
{
  for (unsigned type : {0u, 1u, 2u, 10u, 25u, 40u, 46u, 48u, 50u}) {
    for (bool wide : {false, true}) {
      fieldFixture f(type, type == 50 ? 10 : 8);
      if (wide) f.value().setTextW(nullptr);
      else f.value().setTextA(nullptr);
      BOOST_CHECK_EQUAL(f.stored(), std::string(f.field.len, '\0'));
    }
  }
}

// Trimming happens on reading, not on storing. It cannot tell padding from blanks the program
// wrote, so "ab " comes back as "ab"; with trimming off all six stored characters appear.
BOOST_AUTO_TEST_CASE(trailing_blanks_trimmed_only_when_asked)
{
  fieldFixture f(ft_string, 6);
  f.value().setTextA("ab ");
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "ab");
  f.options.trimPadChar = false;
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "ab    ");
  BOOST_CHECK_EQUAL(utf8(f.value().textW()), "ab    ");
  // Only the fixed strings are trimmed.
  fieldFixture z(ft_zstring, 6);
  z.value().setTextA("ab  ");
  BOOST_CHECK_EQUAL(std::string(z.value().textA()), "ab  ");
}

// Without conversion textA returns an address inside the record. That saves a copy, but the text
// is valid only until the field is set again.
BOOST_AUTO_TEST_CASE(narrow_getters_point_into_the_record_when_no_conversion_is_needed)
{
  fieldFixture z(ft_zstring, 6);
  z.value().setTextA("ab");
  const char* text = z.value().textA();
  BOOST_CHECK_EQUAL(address(text), address(z.at()));
  z.value().setTextA("xyz");
  // The pointer taken before the second setTextA now shows the new value.
  BOOST_CHECK_EQUAL(std::string(text), "xyz");

  // A myVarChar shorter than its capacity is terminated in the image.
  fieldFixture v(ft_myvarchar, 8, csSjis);
  v.fill(bytes({2, 'a', 'b', E, E, E, E, E}));
  BOOST_CHECK_EQUAL(address(v.value().textA()), address(v.at() + 1));
  // The zero was written by textA itself, over the stale byte behind the two characters. Reading
  // can therefore change the record image.
  BOOST_CHECK_EQUAL(v.at()[3], 0);
}

BOOST_AUTO_TEST_CASE(foreign_images_are_not_read_past_the_field)
{
  // A ZString and a Note without any terminator.
  for (unsigned type : {ft_zstring, ft_note}) {
    fieldFixture f(type, 4);
    f.fill("wxyz");
    // The last byte is reserved for the terminator even if the image has none, so four bytes give
    // at most three characters.
    BOOST_CHECK_EQUAL(std::string(f.value().textA()), "wxy");
    BOOST_CHECK_EQUAL(utf8(f.value().textW()), "wxy");
  }
  fieldFixture w(ft_wzstring, 6);
  w.fill(bytes({'a', 0, 'b', 0, 'c', 0}));
  // Three units fill the field; the last is again left out as the terminator's place.
  BOOST_CHECK_EQUAL(utf8(w.value().textW()), "ab");
  // A length prefix that claims more than the field holds.
  fieldFixture v(ft_myvarchar, 4, csSjis);
  v.fill(bytes({200, 'a', 'b', 'c'}));
  BOOST_CHECK_EQUAL(std::string(v.value().textA()), "abc");
  unsigned size = 0;
  BOOST_CHECK(v.value().getBytes(size) != nullptr);
  // The prefix says 200, but only three bytes follow it in a 4-byte field, and the smaller number
  // wins.
  BOOST_CHECK_EQUAL(size, 3u);
}

BOOST_AUTO_TEST_CASE(fields_too_short_for_their_own_layout_are_left_alone)
{
  // Lengths a broken definition may give: nothing is written or read
  // outside the field (the fixture checks the bytes around it).
  for (unsigned type : {ft_lstring, ft_myvarchar, ft_mywvarchar, ft_zstring, ft_wzstring,
                        ft_mytext, ft_mydate, ft_mytime, ft_mydatetime, ft_mytimestamp,
                        ft_decimal, ft_numericsts}) {
    // A capacity worked out as the length less a prefix or terminator comes to zero or below here,
    // so each setter and getter has to cope with having no room. Their results are not checked,
    // only that the calls stay inside the field.
    for (unsigned len : {0u, 1u}) {
      fieldFixture f(type, len);
      f.value().setTextA("2012-09-30 12:34:56");
      f.value().setTextW(L"12345");
      f.value().setInt(5);
      f.value().setDouble(5);
      f.value().setBytes("ab", 2);
      f.value().textA();
      f.value().textW();
      unsigned size = 0;
      f.value().getBytes(size);
      f.value().getDouble();
    }
  }
}

// Three code pages meet here: the program's, the field's and the table's. Text is converted from
// the first to the field's own, and the cut is made on the converted bytes.
BOOST_AUTO_TEST_CASE(text_uses_the_field_code_page_for_conversion_and_cut)
{
  // The table's charset is latin1, the field's is sjis: the field decides.
  fieldFixture f(ft_string, 4, csSjis);
  f.options.tableCodePage = 1252;
  f.options.execCodePage = 65001;
  f.value().setTextA("a\xe3\x81\x82\xe3\x81\x84");  // a, two hiragana
  // In sjis the text takes 1 + 2 + 2 bytes; four fit, so the second hiragana is dropped whole and
  // its place is padded.
  BOOST_CHECK_EQUAL(f.stored(), "a\x82\xa0 ");
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "a\xe3\x81\x82");
  // A field with no code page of its own falls back to the table's.
  fieldFixture b(ft_string, 3, csBinary);
  b.options.tableCodePage = 65001;
  b.value().setTextW(L"\u00e9");
  // The accented letter takes two bytes in utf8, the table's code page, and a blank fills the
  // third.
  BOOST_CHECK_EQUAL(b.stored(), "\xc3\xa9 ");
}

}  // namespace
}  // namespace qlm_test
