#ifndef QLM_PLATFORM_CODE_PAGE_H
#define QLM_PLATFORM_CODE_PAGE_H

// Text in Windows code pages, converted with iconv.
//
// The library names encodings by Windows code-page numbers (stored in
// schema records, given by programs) and converts with the contract of the
// Windows conversion calls, which its callers rely on: a conversion into a
// capacity of 0 answers the size it needs, a result that does not fit
// answers 0 (what fits is written, whole characters only; up to 4 bytes
// behind them in the capacity may be cleared), and a source length of -1
// means a terminated text whose terminator is converted and counted too.
// The wide side is wchar_t, UTF-32 on this platform; record images keep
// UTF-16LE, so every conversion also exists with a UTF-16 side (char16_t, in
// units).
//
// Invalid input is replaced (U+FFFD on the Unicode side, '?' on the
// code-page side) unless the call asks for MB_ERR_INVALID_CHARS or
// WC_ERR_INVALID_CHARS, in which case it answers 0. The composition flags
// are accepted and have no effect: texts are converted as they are.
//
// Code page 0 (and 1, 3) is the ANSI code page, fixed at build time by
// QLM_ANSI_CODEPAGE (default 932).
//
// Thread safety: every function may be called from any thread. iconv
// descriptors are not thread-safe, so each thread keeps its own, opened on
// first use and closed when the thread ends.

#include <cstddef>
#include <cstdint>

namespace qlm::platform {

// Code pages with a meaning of their own.
constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_OEMCP = 1;
constexpr unsigned CP_THREAD_ACP = 3;
constexpr unsigned CP_UTF16LE = 1200;
constexpr unsigned CP_UTF16BE = 1201;
constexpr unsigned CP_UTF32LE = 12000;
constexpr unsigned CP_UTF8 = 65001;

// Conversion flags. Only the two error flags change anything.
constexpr unsigned MB_PRECOMPOSED = 0x0001;
constexpr unsigned MB_COMPOSITE = 0x0002;
constexpr unsigned MB_ERR_INVALID_CHARS = 0x0008;
constexpr unsigned WC_ERR_INVALID_CHARS = 0x0080;
constexpr unsigned WC_COMPOSITECHECK = 0x0200;
constexpr unsigned WC_NO_BEST_FIT_CHARS = 0x0400;

// The ANSI code page of the process (GetACP).
unsigned ansiCodePage();
// The code page a number stands for: 0, 1 and 3 give the ANSI code page.
unsigned resolveCodePage(unsigned codePage);
// The iconv name of a code page; null for a code page we cannot convert.
const char* iconvName(unsigned codePage);
bool isValidCodePage(unsigned codePage);

// Code page to wide text (MultiByteToWideChar). srcLen in bytes, dstCap in
// wchar_t. For the UTF-16 and UTF-32 code pages the source is read in their
// units, and a terminated source ends with a zero unit.
int multiByteToWideChar(unsigned codePage, unsigned flags, const char* src, int srcLen,
                        wchar_t* dst, int dstCap);
// Wide text to a code page (WideCharToMultiByte). srcLen and dstCap as the
// other way round. A character the code page lacks becomes defaultChar
// (a one-character text; null: "?") and sets *usedDefaultChar.
int wideCharToMultiByte(unsigned codePage, unsigned flags, const wchar_t* src, int srcLen,
                        char* dst, int dstCap, const char* defaultChar = nullptr,
                        bool* usedDefaultChar = nullptr);

// The same with UTF-16 on the wide side; lengths in UTF-16 units.
int multiByteToUtf16(unsigned codePage, unsigned flags, const char* src, int srcLen,
                     char16_t* dst, int dstCap);
int utf16ToMultiByte(unsigned codePage, unsigned flags, const char16_t* src, int srcLen,
                     char* dst, int dstCap, const char* defaultChar = nullptr,
                     bool* usedDefaultChar = nullptr);
// Between UTF-16 and wide text, with the same contract. A lone surrogate
// becomes U+FFFD.
int utf16ToWide(const char16_t* src, int srcLen, wchar_t* dst, int dstCap);
int wideToUtf16(const wchar_t* src, int srcLen, char16_t* dst, int dstCap);

// Converts as much of a text as fits, whole characters only, and says how
// far it got. Lengths are in bytes; the text has no terminator to convert.
struct conversionResult {
  std::size_t read;     // source bytes converted
  std::size_t written;  // bytes written to dst
  bool complete;        // the whole source was converted
};
conversionResult convertPrefix(unsigned fromCodePage, const void* src, std::size_t srcBytes,
                               unsigned toCodePage, void* dst, std::size_t dstBytes);

// --- characters of a code page --------------------------------------------

// Whether byte starts a two-byte character in a double-byte code page
// (932, 936, 949, 950); false for every other code page.
bool isLeadByte(unsigned codePage, unsigned char byte);
// Bytes of the character that starts at text, at most available: by lead
// byte for the double-byte code pages and EUC-JP, by the leading one bits
// for UTF-8 (a stray continuation byte counts 1), 1 otherwise.
std::size_t characterLength(unsigned codePage, const char* text, std::size_t available);
// The longest prefix of text (length bytes) that ends on a character
// boundary: a character cut by the end of the text is left out.
std::size_t wholeCharactersLength(unsigned codePage, const char* text, std::size_t length);

// --- character types (GetStringTypeEx, CT_CTYPE3) ---------------------------

constexpr std::uint16_t C3_NONSPACING = 0x0001;
constexpr std::uint16_t C3_DIACRITIC = 0x0002;
constexpr std::uint16_t C3_SYMBOL = 0x0008;
constexpr std::uint16_t C3_KATAKANA = 0x0010;
constexpr std::uint16_t C3_HIRAGANA = 0x0020;
constexpr std::uint16_t C3_HALFWIDTH = 0x0040;
constexpr std::uint16_t C3_FULLWIDTH = 0x0080;
constexpr std::uint16_t C3_IDEOGRAPH = 0x0100;
constexpr std::uint16_t C3_ALPHA = 0x8000;

// The CT_CTYPE3 flags of one character.
std::uint16_t characterType3(char32_t character);
// Fills flags[i] for each of length characters (-1: up to the terminator,
// which gets flags too). False for a null text or flags.
bool getStringTypeCtype3(const wchar_t* text, int length, std::uint16_t* flags);

}  // namespace qlm::platform

#endif
