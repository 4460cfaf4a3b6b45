#ifndef QLM_TESTS_RTL_TEXT_CHECK_H
#define QLM_TESTS_RTL_TEXT_CHECK_H

// Texts of either character kind as UTF-8, so that checks compare and print
// them the same way in the wide and the narrow build.

#include "qlm/platform/debug_output.h"
#include "qlm/platform/tchar.h"

#include <string>

namespace qlm_test {

inline std::string show(const char* text) { return text ? std::string(text) : "(null)"; }
inline std::string show(const wchar_t* text) { return text ? qlm::platform::utf8FromWide(text) : "(null)"; }
inline std::string show(const std::string& text) { return text; }
inline std::string show(const std::wstring& text) { return qlm::platform::utf8FromWide(text.c_str()); }

typedef std::basic_string<_TCHAR> tstring;

// Pointer identity (the check macros would compare character pointers as
// texts).
inline const void* address(const void* p) { return p; }

// An ASCII text in the character kind C.
template <class C>
std::basic_string<C> as(const char* text)
{
  return std::basic_string<C>(text, text + std::char_traits<char>::length(text));
}

}  // namespace qlm_test

#endif
