#ifndef QLM_RTL_TRIM_H
#define QLM_RTL_TRIM_H

// In-place removal of the blanks (0x20 only; tabs and other white space
// stay) that fixed-length text fields are padded with, and the display width
// of a wide text. A null text gives null (or 0). Each call touches only its
// argument: safe from several threads on different texts.

namespace qlm::rtl {

// Removes trailing blanks.
char* strtrimA(char* text);
wchar_t* wcstrim(wchar_t* text);

// Removes leading blanks, moving the rest of the text to its start.
char* strltrimA(char* text);
wchar_t* wcsltrim(wchar_t* text);

// Columns the text takes on a Japanese display: 2 for each kana,
// ideograph, full-width form, Hangul syllable and non-ASCII symbol (arrows,
// mathematical and technical signs, box drawing, geometric shapes), 1 for
// every other character (half-width katakana included).
int wcslen_a(const wchar_t* text);

}  // namespace qlm::rtl

#endif
