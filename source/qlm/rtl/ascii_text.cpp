/*
 * Formats through a fixed 128-byte stack buffer, so a longer result is cut to 127 characters and a
 * formatting error gives an empty text.
 */
#include "qlm/rtl/ascii_text.h"

#include <cstdarg>
#include <cstdio>

namespace qlm::rtl {

std::string formatAscii(const char* format, ...)
{
  char buffer[128];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (n < 0)
    return std::string();
  return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

}  // namespace qlm::rtl
