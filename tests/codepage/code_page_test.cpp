// Checks conversion between wide strings, UTF-16 units and the bytes of many code pages, then the
// helpers that find character boundaries and display classes. Round trips go through toCodePage
// and toWide, which ask for the size with a zero capacity and convert into a buffer of exactly
// that size, so both passes must agree. The other conversion cases call the functions directly
// with small or odd arguments to pin counts, flags and the 0 that reports failure. The literals
// beyond the basic plane and the CP_UTF32LE case expect a wchar_t of four bytes.
#define BOOST_TEST_MODULE code_page
#include <boost/test/unit_test.hpp>

#include <string>
#include <thread>
#include <vector>

#include "qlm/db/protocol/nubo/mysql/charset.h"
#include "qlm/platform/code_page.h"

using namespace qlm::platform;

namespace {

// "漢字カナA" and its forms.
const std::wstring kanji = L"\u6F22\u5B57\u30AB\u30CAA";
// The final "A" stands in its own literal because a hex escape takes in every hex digit that
// follows: "\x69A" would be read as one escape.
const std::string kanji932 = "\x8A\xBF\x8E\x9A\x83\x4A\x83\x69" "A";
const std::string kanjiUtf8 = "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x82\xAB\xE3\x83\x8A" "A";

// The length of -1 makes both calls count the terminator, which is cut off at the end. For kanji
// in 932, n is 10 and 9 bytes come back.
std::string toCodePage(unsigned codePage, const std::wstring& text) {
  const int n = wideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::string out(static_cast<std::size_t>(n), '\0');
  const int written = wideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], n);
  BOOST_TEST(written == n);
  // Without the terminator, one unit of the code page.
  const std::size_t unit = codePage == 1200 || codePage == 1201 ? 2 : codePage == 12000 ? 4 : 1;
  // A failed conversion gives n = 0. The guard then yields an empty string, where the unsigned
  // subtraction would wrap round to a huge size.
  out.resize(static_cast<std::size_t>(n) >= unit ? static_cast<std::size_t>(n) - unit : 0);
  return out;
}

// Passes the byte count instead of -1, so no terminator is counted and none has to be removed: the
// 9 bytes of kanji932 give 5 wide characters.
std::wstring toWide(unsigned codePage, const std::string& bytes) {
  const int len = static_cast<int>(bytes.size());
  const int n = multiByteToWideChar(codePage, 0, bytes.data(), len, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  BOOST_TEST(multiByteToWideChar(codePage, 0, bytes.data(), len, &out[0], n) == n);
  return out;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(conversions)

BOOST_AUTO_TEST_CASE(round_trips_through_the_main_code_pages) {
  BOOST_TEST(toCodePage(932, kanji) == kanji932);
  // The inner parentheses reduce the comparison to one bool, since BOOST_TEST would otherwise try
  // to print the wide strings to a narrow stream.
  BOOST_TEST((toWide(932, kanji932) == kanji));
  BOOST_TEST(toCodePage(65001, kanji) == kanjiUtf8);
  BOOST_TEST((toWide(65001, kanjiUtf8) == kanji));
  // The ANSI code page is 932 unless the build says otherwise.
  BOOST_TEST(ansiCodePage() == unsigned(QLM_ANSI_CODEPAGE));
  // The expected bytes hold for CP_ACP only while it stands for 932, so a build with another ANSI
  // code page skips this check.
  if (ansiCodePage() == 932) BOOST_TEST(toCodePage(CP_ACP, kanji) == kanji932);

  // Outside the basic plane: one wchar_t, two UTF-16 units, four UTF-8 bytes.
  const std::wstring yoshi = L"\U00020BB7x";
  BOOST_TEST(toCodePage(65001, yoshi) == "\xF0\xA0\xAE\xB7x");
  BOOST_TEST((toWide(65001, "\xF0\xA0\xAE\xB7x") == yoshi));
  char16_t units[8];
  // 0x20BB7 less 0x10000 is 0x10BB7: its upper bits 0x42 give 0xD842 and its lower ten bits 0x3B7
  // give 0xDFB7. With 'x' and the terminator that makes 4 units, and 3 wide characters on the way
  // back.
  BOOST_TEST(wideToUtf16(yoshi.c_str(), -1, units, 8) == 4);
  BOOST_TEST((units[0] == 0xD842 && units[1] == 0xDFB7 && units[2] == u'x' && units[3] == 0));
  wchar_t back[8];
  BOOST_TEST(utf16ToWide(units, -1, back, 8) == 3);
  BOOST_TEST((std::wstring(back) == yoshi));
}

BOOST_AUTO_TEST_CASE(code_page_1200_is_utf16le_bytes) {
  // The explicit length of 10 is needed because the text holds zero bytes; without it the string
  // would end after "A".
  const std::string bytes("A\0\x22\x6F\x42\xD8\xB7\xDF\0\0", 10);
  wchar_t wide[8];
  // Terminated: the zero unit ends the text and is counted.
  BOOST_TEST(multiByteToWideChar(1200, 0, bytes.data(), -1, wide, 8) == 4);
  BOOST_TEST((std::wstring(wide) == L"A\u6F22\U00020BB7"));
  // Eight bytes are four units, but the surrogate pair joins into one wide character, so the count
  // is 3.
  BOOST_TEST(multiByteToWideChar(1200, 0, bytes.data(), 8, nullptr, 0) == 3);
  char out[16];
  BOOST_TEST(wideCharToMultiByte(1200, 0, L"A\u6F22", -1, out, 16) == 6);
  BOOST_TEST(std::string(out, 6) == std::string("A\0\x22\x6F\0\0", 6));
}

BOOST_AUTO_TEST_CASE(utf16_sides_of_the_code_pages) {
  char16_t units[16];
  BOOST_TEST(multiByteToUtf16(932, MB_PRECOMPOSED, kanji932.c_str(), -1, units, 16) == 6);
  BOOST_TEST((std::u16string(units) == u"\u6F22\u5B57\u30AB\u30CAA"));
  char bytes[16];
  // A length of 5 leaves the terminator out: four double-byte characters and "A" make 9 bytes.
  BOOST_TEST(utf16ToMultiByte(932, WC_COMPOSITECHECK, units, 5, bytes, 16) == 9);
  BOOST_TEST(std::string(bytes, 9) == kanji932);
  // Four characters of three bytes, "A" and the terminator: 12 + 1 + 1.
  BOOST_TEST(utf16ToMultiByte(65001, 0, units, -1, nullptr, 0) == 14);
}

BOOST_AUTO_TEST_CASE(size_query_and_overflow) {
  // A zero capacity asks for the size, terminator included with -1.
  BOOST_TEST(wideCharToMultiByte(932, 0, kanji.c_str(), -1, nullptr, 0) == 10);
  BOOST_TEST(wideCharToMultiByte(932, 0, kanji.c_str(), 5, nullptr, 0) == 9);
  BOOST_TEST(multiByteToWideChar(932, 0, kanji932.c_str(), -1, nullptr, 0) == 6);

  // Too small: 0, and only whole characters were written.
  char bytes[5];
  // The filler shows which bytes the call touches. The last one reads 0 afterwards, so it was
  // cleared, neither left at 0x55 nor given the lead byte 0x83.
  std::memset(bytes, 0x55, sizeof bytes);
  BOOST_TEST(wideCharToMultiByte(932, 0, kanji.c_str(), -1, bytes, 5) == 0);
  BOOST_TEST(std::string(bytes, 4) == kanji932.substr(0, 4));
  BOOST_TEST(bytes[4] == 0);  // the third character does not half-fit
  char nine[9];
  BOOST_TEST(wideCharToMultiByte(932, 0, kanji.c_str(), -1, nine, 9) == 0);  // no terminator room

  wchar_t wide[3];
  BOOST_TEST(multiByteToWideChar(65001, 0, kanjiUtf8.c_str(), -1, wide, 3) == 0);
  BOOST_TEST((wide[0] == L'\u6F22' && wide[1] == L'\u5B57' && wide[2] == L'\u30AB'));

  // Bad arguments answer 0.
  BOOST_TEST(multiByteToWideChar(932, 0, nullptr, -1, wide, 3) == 0);
  // Only -1 among these lengths means terminated text; 0 and -2 are refused. A null output
  // likewise needs a capacity of 0, which makes the call a size query.
  BOOST_TEST(multiByteToWideChar(932, 0, "a", 0, wide, 3) == 0);
  BOOST_TEST(multiByteToWideChar(932, 0, "a", -2, wide, 3) == 0);
  BOOST_TEST(multiByteToWideChar(932, 0, "a", 1, nullptr, 3) == 0);
  BOOST_TEST(multiByteToWideChar(4242, 0, "a", 1, wide, 3) == 0);
}

BOOST_AUTO_TEST_CASE(invalid_and_unmappable_characters) {
  // A lone lead byte at the end: replaced, or refused when asked.
  const std::string loneLead = "A\x82";
  BOOST_TEST((toWide(932, loneLead) == L"A\uFFFD"));
  wchar_t wide[4];
  BOOST_TEST(multiByteToWideChar(932, MB_ERR_INVALID_CHARS, loneLead.data(), 2, wide, 4) == 0);
  // 0xC3 needs a continuation byte and "(" is none. Only the 0xC3 is replaced, and decoding goes
  // on at "(", so the valid text after the error is kept.
  BOOST_TEST((toWide(65001, "a\xC3(b") == L"a\uFFFD(b"));
  BOOST_TEST(multiByteToWideChar(65001, MB_ERR_INVALID_CHARS, "a\xC3(b", 4, wide, 4) == 0);

  // A character the code page lacks becomes the default character.
  bool used = false;
  char bytes[8];
  BOOST_TEST(wideCharToMultiByte(932, 0, L"a\u20ACb", 3, bytes, 8, nullptr, &used) == 3);
  BOOST_TEST(std::string(bytes, 3) == "a?b");
  BOOST_TEST(used);
  BOOST_TEST(wideCharToMultiByte(1252, 0, L"\u6F22", 1, bytes, 8, "*", &used) == 1);
  BOOST_TEST(bytes[0] == '*');
  // The flag is still true from the call before, so this also proves that a call without
  // replacements sets it back to false.
  BOOST_TEST(wideCharToMultiByte(932, 0, L"ab", 2, bytes, 8, nullptr, &used) == 2);
  BOOST_TEST(!used);
  // A lone surrogate is broken input, not a missing character.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  BOOST_TEST(utf16ToMultiByte(932, WC_ERR_INVALID_CHARS, lone, 3, bytes, 8) == 0);
  // Without the flag the surrogate costs one byte, giving 3 in all.
  BOOST_TEST(utf16ToMultiByte(932, 0, lone, 3, bytes, 8) == 3);
}

BOOST_AUTO_TEST_CASE(every_code_page_of_the_charset_table_converts) {
  namespace mysql = qlm::db::protocol::nubo::mysql;
  for (unsigned short i = 1; i < mysql::charsetCount; ++i) {
    const unsigned cp = mysql::codePage(i);
    if (cp == 0) continue;
    // The checks inside toCodePage and toWide report their own lines, so the context is what tells
    // which code page failed.
    BOOST_TEST_CONTEXT("code page " << cp) {
      BOOST_TEST(iconvName(cp) != nullptr);
      BOOST_TEST(isValidCodePage(cp));
      // ASCII letters survive the round trip in every one of them except
      // the 7-bit Swedish set, which has them too.
      const std::wstring text = L"Abc 123";
      BOOST_TEST((toWide(cp, toCodePage(cp, text)) == text));
    }
  }
  BOOST_TEST(iconvName(4242) == nullptr);
  BOOST_TEST(!isValidCodePage(4242));
}

BOOST_AUTO_TEST_CASE(japanese_code_pages_other_than_932) {
  // ISO-2022-JP shifts in and back out; EUC-JP-MS is plain double bytes.
  const std::string jis = "\x1B$B4A;z\x1B(BA";
  // "4A" and ";z" are the two-byte codes of the two characters, valid only between the escape
  // sequences; the second escape must come before the plain "A".
  BOOST_TEST(toCodePage(50220, L"\u6F22\u5B57A") == jis);
  BOOST_TEST((toWide(50220, jis) == L"\u6F22\u5B57A"));
  // The same codes as in the JIS text with the high bit set: 0x34 0x41 becomes 0xB4 0xC1, and 0x3B
  // 0x7A becomes 0xBB 0xFA.
  const std::string euc = "\xB4\xC1\xBB\xFA" "A";
  BOOST_TEST(toCodePage(51932, L"\u6F22\u5B57A") == euc);
  BOOST_TEST((toWide(51932, euc) == L"\u6F22\u5B57A"));
}

BOOST_AUTO_TEST_CASE(prefix_conversion_stops_at_whole_characters) {
  char bytes[5];
  // Sizes are in bytes on both sides. Two characters fill 4 of the 5 bytes and the third needs two
  // more, so 8 source bytes, two wide characters, count as read. A caller can go on from there.
  conversionResult r = convertPrefix(CP_UTF32LE, kanji.data(), kanji.size() * 4, 932, bytes, 5);
  BOOST_TEST(!r.complete);
  BOOST_TEST(r.written == 4u);
  BOOST_TEST(r.read == 8u);
  r = convertPrefix(CP_UTF32LE, kanji.data(), kanji.size() * 4, 65001, bytes, 5);
  BOOST_TEST(r.written == 3u);
  // Unlike the size queries above, a zero capacity here is simply a full buffer: nothing is
  // written and the result is incomplete.
  r = convertPrefix(CP_UTF32LE, kanji.data(), kanji.size() * 4, 932, nullptr, 0);
  BOOST_TEST((r.written == 0u && !r.complete));
}

BOOST_AUTO_TEST_CASE(threads_convert_side_by_side) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the checks run after the joins, because Boost.Test
  // assertions are not made for concurrent use.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      // Two threads share each code page while the other two use the second one. Both encodings
      // need 10 bytes for kanji, so one expected count serves them.
      const unsigned cp = (t % 2) ? 932 : 51932;
      for (int i = 0; i < 2000; ++i) {
        char bytes[16];
        wchar_t wide[16];
        const int n = wideCharToMultiByte(cp, 0, kanji.c_str(), -1, bytes, 16);
        if (n != 10 || multiByteToWideChar(cp, 0, bytes, -1, wide, 16) != 6 ||
            std::wstring(wide) != kanji)
          ++failures[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int f : failures) BOOST_TEST(f == 0);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(characters)

BOOST_AUTO_TEST_CASE(lead_bytes_and_character_boundaries) {
  // The 932 rows sit on the edges of its two lead ranges, with the single-byte katakana between
  // them. 0xE6 starts a UTF-8 sequence and still is no lead byte: the term covers double-byte code
  // pages.
  struct {
    unsigned codePage;
    unsigned char byte;
    bool lead;
  } leads[] = {{932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xB1, false},
               {932, 0xE0, true},  {932, 0xFC, true},  {932, 0xFD, false}, {932, 0x41, false},
               {936, 0xFE, true},  {949, 0x80, false}, {65001, 0xE6, false}, {1252, 0x82, false}};
  for (const auto& c : leads)
    BOOST_TEST(isLeadByte(c.codePage, c.byte) == c.lead,
               "cp " << c.codePage << " byte " << int(c.byte));

  // "whole" is the number of bytes before an unfinished last character, the part that can be
  // converted without splitting one.
  struct {
    unsigned codePage;
    std::string text;
    std::size_t whole;
  } cuts[] = {
      {932, "A\x8A\xBF\x8E", 3},           // a lone lead byte at the end
      {932, "A\x8A\xBF\x8E\x9A", 5},       // complete
      {932, "\xB1\xB2", 2},                // half-width katakana are single bytes
      {65001, "a\xE6\xBC", 1},             // two of three bytes
      {65001, "a\xE6\xBC\xA2", 4},
      {65001, "\xBC\xA2", 2},              // stray continuation bytes count alone
      {51932, "\xB4\xC1\xBB", 2},
      {1252, "abc\xE9", 4},
  };
  for (const auto& c : cuts)
    BOOST_TEST(wholeCharactersLength(c.codePage, c.text.data(), c.text.size()) == c.whole,
               "cp " << c.codePage << " '" << c.text << "'");
  // With one byte given, the answer stays within it, so a loop stepping by this length still
  // advances.
  BOOST_TEST(characterLength(932, "\x8A", 1) == 1u);
  BOOST_TEST(characterLength(65001, "\xF0\xA0\xAE\xB7", 4) == 4u);
}

BOOST_AUTO_TEST_CASE(character_types_for_display_width) {
  const std::wstring text = L"A\u3042\u30A2\uFF71\u6F22\uFF21!";
  std::vector<std::uint16_t> flags(text.size());
  BOOST_TEST(getStringTypeCtype3(text.c_str(), static_cast<int>(text.size()), flags.data()));
  BOOST_TEST((flags[0] & C3_HALFWIDTH) != 0);
  BOOST_TEST((flags[1] & C3_HIRAGANA) != 0);
  BOOST_TEST((flags[2] & C3_KATAKANA) != 0);
  // Both U+30A2 and U+FF71 carry C3_KATAKANA; the half-width flag alone tells the narrow form from
  // the wide one.
  BOOST_TEST((flags[2] & C3_HALFWIDTH) == 0);
  BOOST_TEST((flags[3] & (C3_KATAKANA | C3_HALFWIDTH)) == (C3_KATAKANA | C3_HALFWIDTH));
  BOOST_TEST((flags[4] & C3_IDEOGRAPH) != 0);
  BOOST_TEST((flags[5] & C3_FULLWIDTH) != 0);
  BOOST_TEST((flags[6] & (C3_SYMBOL | C3_HALFWIDTH)) == (C3_SYMBOL | C3_HALFWIDTH));
  BOOST_TEST(!getStringTypeCtype3(nullptr, 1, flags.data()));
}

BOOST_AUTO_TEST_SUITE_END()
