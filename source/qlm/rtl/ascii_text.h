#ifndef QLM_RTL_ASCII_TEXT_H
#define QLM_RTL_ASCII_TEXT_H

// Small helpers for the fixed-format texts of dates, times and numbers, which
// consist of ASCII characters only and therefore read and write the same in
// narrow and wide text. Reading never goes past a text's terminator; writing
// never goes past the given size. Stateless: safe from several threads.

#include <climits>
#include <cstddef>
#include <string>

namespace qlm::rtl {

// Length of a terminated text; 0 for null.
template <class C>
std::size_t textLengthOf(const C* text)
{
  std::size_t n = 0;
  if (text)
    while (text[n] != C(0))
      ++n;
  return n;
}

// The decimal number at a character position, read the way atol reads it
// (leading white space, optional sign, digits up to the first non-digit; no
// digits give 0). A position at or past the end of the text gives 0. The
// value saturates instead of overflowing.
template <class C>
long decimalAt(const C* text, std::size_t position)
{
  if (!text)
    return 0;
  for (std::size_t i = 0; i < position; ++i)
    if (text[i] == C(0))
      return 0;
  const C* p = text + position;
  while (*p == C(' ') || (*p >= C('\t') && *p <= C('\r')))
    ++p;
  bool negative = false;
  if (*p == C('+') || *p == C('-'))
    negative = *p++ == C('-');
  const unsigned long limit = static_cast<unsigned long>(LONG_MAX) + 1;  // |LONG_MIN|
  unsigned long value = 0;
  for (; *p >= C('0') && *p <= C('9'); ++p) {
    const unsigned long digit = static_cast<unsigned long>(*p - C('0'));
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  if (negative)
    return value >= limit ? -static_cast<long>(limit - 1) - 1 : -static_cast<long>(value);
  return value >= limit ? static_cast<long>(limit - 1) : static_cast<long>(value);
}

// Copies an ASCII text into a buffer of size characters: cut at size - 1
// and terminated. Nothing is written for size 0 or a null buffer. Returns
// the buffer.
template <class C>
C* copyAscii(const std::string& source, C* buffer, std::size_t size)
{
  if (!buffer || size == 0)
    return buffer;
  std::size_t n = 0;
  for (; n < source.size() && n + 1 < size; ++n)
    buffer[n] = static_cast<C>(static_cast<unsigned char>(source[n]));
  buffer[n] = C(0);
  return buffer;
}

// printf-style formatting of numbers into an ASCII text.
std::string formatAscii(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qlm::rtl

#endif
