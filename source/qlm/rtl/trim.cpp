/*
 * Trims blanks by rewriting the text in place and adds up display columns from a table of
 * double-width ranges. One template per direction serves both the narrow and the wide functions,
 * and each returns the pointer it was given.
 */
#include "qlm/rtl/trim.h"

#include <algorithm>
#include <iterator>

namespace qlm::rtl {
namespace {

template <class C>
C* trimEnd(C* text)
{
  if (!text)
    return nullptr;
  C* end = text;
  while (*end)
    ++end;
  // Stops at the start of the text, so a text of blanks alone becomes empty.
  while (end != text && end[-1] == C(' '))
    *--end = C(0);
  return text;
}

template <class C>
C* trimStart(C* text)
{
  if (!text)
    return nullptr;
  C* first = text;
  while (*first == C(' '))
    ++first;
  if (first != text) {
    C* out = text;
    while ((*out++ = *first++) != C(0)) {
    }
  }
  return text;
}

struct range {
  char32_t first;
  char32_t last;
};

// Sorted, not overlapping.
const range doubleWidth[] = {
    {0x00A8, 0x00A8}, {0x00B0, 0x00B1}, {0x00B4, 0x00B4}, {0x00D7, 0x00D7},
    {0x00F7, 0x00F7}, {0x1100, 0x115F}, {0x2190, 0x23FF}, {0x2500, 0x257F},
    {0x25A0, 0x26FF}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

bool isDoubleWidth(char32_t c)
{
  const range* end = std::end(doubleWidth);
  // Finds the first range that ends at or after c: 0x3042 lands in 0x3041 to 0x33FF and is wide,
  // 0xFF71 lands before 0xFFE0 and is not.
  const range* r = std::lower_bound(std::begin(doubleWidth), end, c,
                                    [](const range& x, char32_t value) { return x.last < value; });
  return r != end && r->first <= c;
}

}  // namespace

char* strtrimA(char* text) { return trimEnd(text); }
wchar_t* wcstrim(wchar_t* text) { return trimEnd(text); }
char* strltrimA(char* text) { return trimStart(text); }
wchar_t* wcsltrim(wchar_t* text) { return trimStart(text); }

int wcslen_a(const wchar_t* text)
{
  int width = 0;
  for (; text && *text; ++text)
    width += isDoubleWidth(static_cast<char32_t>(*text)) ? 2 : 1;
  return width;
}

}  // namespace qlm::rtl
