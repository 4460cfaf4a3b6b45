#ifndef QLM_PLATFORM_TCHAR_H
#define QLM_PLATFORM_TCHAR_H

// The build's text character. The library and the check program are built
// twice from one source: with wide text (UNICODE defined, _TCHAR is wchar_t,
// UTF-32 on this platform) and with narrow text (_TCHAR is char, in the
// execution code page). _T("...") makes a literal of the build's kind.

#include <cstring>
#include <cwchar>

#ifdef _UNICODE
typedef wchar_t _TCHAR;
#ifndef _T
#define _T(text) L##text
#endif
#else
typedef char _TCHAR;
#ifndef _T
#define _T(text) text
#endif
#endif

namespace qlm::platform {

// Length of a terminated text of either character kind.
inline std::size_t textLength(const char* text) { return std::strlen(text); }
inline std::size_t textLength(const wchar_t* text) { return std::wcslen(text); }

}  // namespace qlm::platform

#endif
