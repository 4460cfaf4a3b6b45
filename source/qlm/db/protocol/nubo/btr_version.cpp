/*
 * Maps the one-letter module type of a version entry to display text through one constant table.
 * The long names are returned as pointers to static literals; the short text is formatted into a
 * local array and then cut into the caller's buffer. Narrow and wide forms run the same steps on
 * separate columns, so a change to one belongs in the other too.
 */
#include "qlm/db/protocol/nubo/btr_version.h"

#include <cstdio>
#include <cwchar>

namespace qlm::db::protocol::nubo {

namespace {

// Both formats must take exactly two int arguments, major then minor, because the callers pass
// these unchecked.
struct moduleText {
  char type;
  const char* longName;
  const wchar_t* longNameW;
  const char* shortFormat;  // null: no short text
  const wchar_t* shortFormatW;
};

const moduleText moduleTexts[] = {
    {'3', "Windows 32Bit Workstation MicroKernel", L"Windows 32Bit Workstation MicroKernel",
     "W3Local %d.%d", L"W3Local %d.%d"},
    {'9', "Windows 32Bit Workstation MicroKernel", L"Windows 32Bit Workstation MicroKernel",
     "W3Local %d.%d", L"W3Local %d.%d"},
    {'D', "DOS Workstation MicroKernel", L"DOS Workstation MicroKernel", "DosLocal %d.%d",
     L"DosLocal %d.%d"},
    {'F', "FileSharing WorkStation MicroKernel", L"FileSharing WorkStation MicroKernel", nullptr,
     nullptr},
    {'L', "Linux Server MicroKernel", L"Linux Server MicroKernel", "Lerver %d.%d",
     L"Lerver %d.%d"},
    {'N', "Requester", L"Requester", "Reqster %d.%d", L"Reqster %d.%d"},
    {'O', "OS/2 WorkStation MicroKernel", L"OS/2 WorkStation MicroKernel", "OS/2Local %d.%d",
     L"OS/2Local %d.%d"},
    {'S', "Netware Server MicroKernel", L"Netware Server MicroKernel", "NServer %d.%d",
     L"NServer %d.%d"},
    {'T', "Windows Server MicroKernel", L"Windows Server MicroKernel", "Server %d.%d",
     L"Server %d.%d"},
    {'W', "Windows Workstation MicroKernel", L"Windows Workstation MicroKernel", "W1Local %d.%d",
     L"W1Local %d.%d"},
};

// Matches the letter exactly, case included; null tells the callers to answer "Unknown Type".
const moduleText* textOf(char type) {
  for (const moduleText& t : moduleTexts)
    if (t.type == type) return &t;
  return nullptr;
}

// Copies a formatted text into buffer, cut to size - 1 characters.
template <class C>
void copyCut(C* buffer, std::size_t size, const C* text, std::size_t length) {
  // Without this, size - 1 would wrap to a huge value and the terminator would land outside the
  // buffer.
  if (size == 0) return;
  // With size 8, "Reqster 6.15" (12 characters) is cut to 7, "Reqster", and the terminator goes to
  // index 7.
  if (length > size - 1) length = size - 1;
  for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length] = C(0);
}

}  // namespace

const char* btrVersion::moduleTypeStringA() const {
  const moduleText* t = textOf(moduleType);
  return t ? t->longName : "Unknown Type";
}

const wchar_t* btrVersion::moduleTypeStringW() const {
  const moduleText* t = textOf(moduleType);
  return t ? t->longNameW : L"Unknown Type";
}

const char* btrVersion::moduleVersionShortStringA(char* buffer, std::size_t size) const {
  const moduleText* t = textOf(moduleType);
  // Tested before the buffer, so an unknown letter or 'F' yields the literal even when buffer is
  // null.
  if (t == nullptr || t->shortFormat == nullptr) return "Unknown Type";
  if (buffer == nullptr) return buffer;
  // The longest text, "OS/2Local -32768.-32768", has 23 characters, so n stays within this array.
  char text[64];
  const int n = std::snprintf(text, sizeof text, t->shortFormat, majorVersion, minorVersion);
  copyCut(buffer, size, text, n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

const wchar_t* btrVersion::moduleVersionShortStringW(wchar_t* buffer, std::size_t size) const {
  const moduleText* t = textOf(moduleType);
  if (t == nullptr || t->shortFormatW == nullptr) return L"Unknown Type";
  if (buffer == nullptr) return buffer;
  wchar_t text[64];
  const int n = std::swprintf(text, sizeof text / sizeof text[0], t->shortFormatW, majorVersion,
                              minorVersion);
  // A negative n means formatting failed; the caller then gets an empty string.
  copyCut(buffer, size, text, n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

}  // namespace qlm::db::protocol::nubo
