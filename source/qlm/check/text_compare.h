#ifndef QLM_CHECK_TEXT_COMPARE_H
#define QLM_CHECK_TEXT_COMPARE_H

// How the cases hold a text the library returns against the expected one:
// whole, by length and every character, letter case included. A null text
// (a field the getter did not find) is never equal and is not read.

#include <cstring>
#include <cwchar>

namespace qlm::check {

inline bool textEquals(const char* text, const char* expected) {
  return text != nullptr && std::strcmp(text, expected) == 0;
}

inline bool textEquals(const wchar_t* text, const wchar_t* expected) {
  return text != nullptr && std::wcscmp(text, expected) == 0;
}

}  // namespace qlm::check

#endif
