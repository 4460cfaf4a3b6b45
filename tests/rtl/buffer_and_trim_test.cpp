/*
 * Checks the scratch pool that hands out narrow and wide text slots, and the functions that trim
 * text and measure its display width. The pool cases rely on one contract: a slot stays in place
 * while the pool grows, and clear makes the memory available again from the start. The trimming
 * cases run the narrow and wide functions over the same table through one helper.
 */
#include "qlm/rtl/string_buffer.h"
#include "qlm/rtl/trim.h"
#include "text_check.h"

#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using qlm_test::address;
using qlm_test::as;
using qlm_test::show;
namespace rtl = qlm::rtl;

BOOST_AUTO_TEST_SUITE(scratch_pool)

BOOST_AUTO_TEST_CASE(grows_in_steps_and_is_reused)
{
  rtl::stringBuffer pool(4096);
  BOOST_TEST(pool.size() == 4096u);
  char* first = pool.getPtrA(4000);
  // 4000 + 200 bytes exceed the 4096 available, so this request makes the pool grow to 8192.
  char* second = pool.getPtrA(200);
  BOOST_TEST(pool.size() == 8192u);
  BOOST_TEST(pool.lastLength() == 200u);
  // The new slot may lie in other memory on either side of the first, so the check only rules out
  // an overlap.
  BOOST_TEST((second < first || second >= first + 4000));
  pool.clear();
  BOOST_TEST(pool.position() == 0u);
  BOOST_TEST(address(pool.getPtrA(100)) == address(first));
  BOOST_TEST(pool.size() == 8192u);

  // A slot larger than any chunk.
  pool.getPtrA(20000);
  BOOST_TEST(pool.size() % 8192 == 0u);
  // The 100 bytes taken after clear still count, hence 20000 + 100.
  BOOST_TEST(pool.size() >= 20100u);
}

BOOST_AUTO_TEST_CASE(wide_slots_are_sized_by_the_wide_character)
{
  rtl::stringBuffer pool(4096);
  // Three bytes put the position off a wchar_t boundary, so the wide slot has to be aligned first.
  // The position may therefore exceed the plain sum below.
  pool.getPtrA(3);
  wchar_t* wide = pool.getPtrW(10);
  BOOST_TEST(pool.lastLength() == 10u);
  BOOST_TEST(reinterpret_cast<std::uintptr_t>(wide) % alignof(wchar_t) == 0u);
  BOOST_TEST(pool.position() >= 3 + 10 * sizeof(wchar_t));
  char* next = pool.getPtrA(1);
  BOOST_TEST((next >= reinterpret_cast<char*>(wide + 10)));
}

BOOST_AUTO_TEST_CASE(slots_survive_growth)
{
  // Texts handed out stay where they are however much the pool grows after
  // them, until the next clear.
  rtl::stringBuffer pool(64);
  // Each slot is kept with the text written to it, for a comparison once the growth is over.
  std::vector<std::pair<char*, std::string>> slots;
  for (int i = 0; i < 200; ++i) {
    const std::string text = "slot " + std::to_string(i) + std::string(i * 7 % 300, 'x');
    char* slot = pool.getPtrA(text.size() + 1);
    std::memcpy(slot, text.c_str(), text.size() + 1);
    slots.emplace_back(slot, text);
    // Wide slots of one to five characters are filled completely, so one that overlapped a narrow
    // slot would spoil its text.
    wchar_t* wide = pool.getPtrW(i % 5 + 1);
    std::fill(wide, wide + i % 5 + 1, L'w');
  }
  bool intact = true;
  for (const auto& s : slots)
    intact = intact && s.second == s.first;
  BOOST_TEST(intact);
}

BOOST_AUTO_TEST_CASE(failures)
{
  rtl::stringBuffer empty(0);
  BOOST_TEST(empty.size() == 0u);
  BOOST_TEST(address(empty.getPtrA(10)) != nullptr);
  BOOST_TEST(empty.size() == 8192u);
  BOOST_CHECK_THROW(empty.getPtrA(std::size_t(-1)), std::bad_alloc);
  // The count fits a size_t, but multiplied by a four-byte wchar_t it no longer does. It must fail
  // and not wrap round to a small size.
  BOOST_CHECK_THROW(empty.getPtrW(std::size_t(-1) / 2), std::bad_alloc);
  // A resize that cannot be met returns the old size and leaves the pool as it was.
  BOOST_TEST(empty.resize(std::size_t(-1)) == 8192u);
  BOOST_TEST(empty.alloc(100) == 100u);
  BOOST_TEST(empty.position() == 0u);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(trimming)

template <class C, class F>
std::string trimmed(F trim, const char* text)
{
  // The functions write into the text, so each call gets its own buffer. The returned pointer must
  // be the buffer's start, which means that leading blanks are removed by moving the text down.
  std::basic_string<C> buffer = as<C>(text);
  C* result = trim(&buffer[0]);
  BOOST_TEST(address(result) == address(buffer.data()));
  return show(result);
}

BOOST_AUTO_TEST_CASE(blanks_only)
{
  // Only the blank is trimmed. A tab stops it from either side, so "a b\t " loses one character
  // and keeps the tab.
  struct {
    const char* text;
    const char* withoutTrailing;
    const char* withoutLeading;
  } const cases[] = {
      {"abc  ", "abc", "abc  "}, {"   abc", "   abc", "abc"}, {"    ", "", ""},
      {"", "", ""},              {"a b\t ", "a b\t", "a b\t "}, {" \tx", " \tx", "\tx"},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT('"' << c.text << '"')
    {
      BOOST_TEST(trimmed<char>(rtl::strtrimA, c.text) == c.withoutTrailing);
      BOOST_TEST(trimmed<wchar_t>(rtl::wcstrim, c.text) == c.withoutTrailing);
      BOOST_TEST(trimmed<char>(rtl::strltrimA, c.text) == c.withoutLeading);
      BOOST_TEST(trimmed<wchar_t>(rtl::wcsltrim, c.text) == c.withoutLeading);
    }
  }
  BOOST_TEST(address(rtl::strtrimA(nullptr)) == nullptr);
  BOOST_TEST(address(rtl::wcstrim(nullptr)) == nullptr);
  BOOST_TEST(address(rtl::strltrimA(nullptr)) == nullptr);
  BOOST_TEST(address(rtl::wcsltrim(nullptr)) == nullptr);
}

BOOST_AUTO_TEST_CASE(display_width)
{
  // Widths count columns: 2 for full-width characters, 1 for the others. The last row holds with a
  // 16-bit wchar_t too, where the one ideograph is stored as two units.
  struct {
    const wchar_t* text;
    int width;
  } const cases[] = {
      {L"", 0},
      {L"abcXYZ09", 8},
      {L"\u65e5\u672c\u8a9e", 6},          // ideographs
      {L"\u3072\u3089\u30ab\u30bf", 8},    // hiragana, katakana
      {L"\uff21\uff22", 4},                // full-width letters
      {L"\uff71\uff72", 2},                // half-width katakana
      {L"\u2192\u25a0\u2500", 6},          // arrow, square, box drawing
      {L"a\u00e9\u00d7", 4},               // accented letter 1, multiplication sign 2
      {L"\U00020b9f", 2},                  // ideograph beyond the basic plane
  };
  for (const auto& c : cases)
    BOOST_TEST(rtl::wcslen_a(c.text) == c.width, show(c.text));
  BOOST_TEST(rtl::wcslen_a(nullptr) == 0);
}

BOOST_AUTO_TEST_SUITE_END()
