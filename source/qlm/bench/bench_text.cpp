/*
 * Converts between UTF-8 and wide text and reads numbers from the wide form. Both conversions take
 * two passes, one to measure and one to fill a string of that size. wideArguments converts the
 * program name along with the rest, so indexes match argv.
 */
#include "qlm/bench/bench_text.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "qlm/platform/code_page.h"

namespace qlm::bench {

std::string utf8Of(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // The length is passed explicitly, so no terminator is counted. A size of 0 or less leaves the
  // result empty.
  const int size =
      platform::wideCharToMultiByte(platform::CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    platform::wideCharToMultiByte(platform::CP_UTF8, 0, text.data(), length, &out[0], size);
  return out;
}

std::wstring wideOfUtf8(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return std::wstring();
  const int size = platform::multiByteToWideChar(platform::CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) platform::multiByteToWideChar(platform::CP_UTF8, 0, text, length, &out[0], size);
  return out;
}

std::vector<std::wstring> wideArguments(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(wideOfUtf8(argv[i]));
  return args;
}

long long decimalOf(const std::wstring& text) {
  return std::wcstoll(text.c_str(), nullptr, 10);
}

}  // namespace qlm::bench
