/*
 * Joins, copies and converts text between the build's character type and the bytes of a code page.
 * The bounded copies share one template, and the conversions use it for their final or
 * narrow-build copy. Where _UNICODE is defined, the conversions go through the platform's code
 * page calls; otherwise the bytes are copied as they are. No state is kept between calls.
 */
#include "qlm/db/protocol/nubo/client/text_helpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qlm/platform/code_page.h"

namespace qlm::db::protocol::nubo::client {

bool containsText(const _TCHAR* text, const _TCHAR* part)
{
  if (text == nullptr || part == nullptr)
    return false;
  return tstring(text).find(part) != tstring::npos;
}

tstring fileUnderRoot(const _TCHAR* rootDir, const tstring& name)
{
  // The scheme is searched for anywhere in the root and with exact case. A root of "/data" matches
  // neither, so the name "a.dat" gives "/data/a.dat".
  const bool server = containsText(rootDir, _T("nubo://")) || containsText(rootDir, _T("btrv://"));
  return tstring(orEmpty(rootDir)) + (server ? _T('\\') : _T('/')) + name;
}

tstring decimalText(long long value)
{
  const std::string digits = std::to_string(value);
  // Digits and the minus sign are plain ASCII, so widening them one by one is a correct
  // conversion.
  return tstring(digits.begin(), digits.end());
}

namespace {

template <class C>
bool copyBoundedText(C* dest, std::size_t capacity, const C* src)
{
  // Nothing can be written here, not even a terminator, so only an empty source counts as copied
  // whole.
  if (dest == nullptr || capacity == 0)
    return src == nullptr || src[0] == 0;
  const std::size_t length = src != nullptr ? platform::textLength(src) : 0;
  // One place is kept for the terminator: with capacity 4, "abcd" has length 4, copied becomes 3,
  // dest holds "abc" and the result is false.
  const std::size_t copied = length < capacity ? length : capacity - 1;
  // memmove allows src to lie within dest. The test keeps a null src, whose length is 0, away from
  // it.
  if (copied > 0)
    std::memmove(dest, src, copied * sizeof(C));
  dest[copied] = 0;
  return copied == length;
}

}  // namespace

bool copyBounded(_TCHAR* dest, std::size_t capacity, const _TCHAR* src)
{
  return copyBoundedText(dest, capacity, src);
}

bool copyBoundedBytes(char* dest, std::size_t capacity, const char* src)
{
  return copyBoundedText(dest, capacity, src);
}

int toEngineBytes(char* dest, std::size_t capacity, const _TCHAR* text, unsigned int codePage)
{
  if (dest == nullptr || capacity == 0)
    return -1;
  dest[0] = 0;
  const _TCHAR* source = orEmpty(text);
#ifdef _UNICODE
  const std::size_t length = platform::textLength(source);
  // Empty text is answered here because a conversion result of 0 counts as a failure below.
  if (length == 0)
    return 0;
  // Only UTF-8 is sent without the composite check, as the engine library
  // expects its names unchanged.
  const unsigned flags = codePage == platform::CP_UTF8 ? 0 : platform::WC_COMPOSITECHECK;
  const int written = platform::wideCharToMultiByte(codePage, flags, source, static_cast<int>(length),
                                                    dest, static_cast<int>(capacity - 1));
  if (written <= 0)
    return -1;
  dest[written] = 0;
  return written;
#else
  (void)codePage;
  if (!copyBoundedBytes(dest, capacity, source)) {
    // A text that was cut is emptied, so that a shortened name is not left in dest next to the -1.
    dest[0] = 0;
    return -1;
  }
  return static_cast<int>(std::strlen(dest));
#endif
}

void fromAnsiBytes(_TCHAR* dest, std::size_t capacity, const char* bytes)
{
  if (dest == nullptr || capacity == 0)
    return;
  dest[0] = 0;
  if (bytes == nullptr || bytes[0] == 0)
    return;
#ifdef _UNICODE
  const int length = static_cast<int>(std::strlen(bytes));
  const unsigned codePage = platform::ansiCodePage();
  // The first call only asks for the size. The text is converted whole into a vector of that size,
  // and copyBounded then cuts it to the caller's capacity.
  const int needed =
      platform::multiByteToWideChar(codePage, platform::MB_PRECOMPOSED, bytes, length, nullptr, 0);
  if (needed <= 0)
    return;
  std::vector<wchar_t> wide(static_cast<std::size_t>(needed) + 1);
  const int written = platform::multiByteToWideChar(codePage, platform::MB_PRECOMPOSED, bytes, length,
                                                    wide.data(), needed);
  if (written <= 0)
    return;
  wide[static_cast<std::size_t>(written)] = 0;
  copyBounded(dest, capacity, wide.data());
#else
  // Cut at a whole character: never leave half of a double-byte character.
  const std::size_t length = std::min(std::strlen(bytes), capacity - 1);
  const std::size_t copied = platform::wholeCharactersLength(platform::ansiCodePage(), bytes, length);
  std::memcpy(dest, bytes, copied);
  dest[copied] = 0;
#endif
}

}  // namespace qlm::db::protocol::nubo::client
