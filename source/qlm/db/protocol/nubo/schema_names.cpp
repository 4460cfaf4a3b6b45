// Wide forms of the names in the schema records. Compiled once: the wide
// build's accessors and the engine both use them.
//
// Names are stored as narrow bytes in the record's schema code page. Both
// directions convert whole characters only: a name that does not fit is
// cut before the character that would not fit, so a stored name never ends
// in half a character.

#include <cwchar>

#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/platform/code_page.h"

namespace qlm::db::protocol::nubo {

namespace {

thread_local wchar_t nameBuffer[sharedNameBufferChars];

// Stored bytes (terminated within width, or cut at it) into capacity wide
// characters, terminator included.
const wchar_t* storedToWide(const char* stored, std::size_t width, std::uint32_t codePage,
                            wchar_t* out, std::size_t capacity) {
  if (out == nullptr || capacity == 0) return out;
  std::size_t n = 0;
  while (n < width && stored[n] != '\0') ++n;
  const platform::conversionResult r = platform::convertPrefix(
      codePage, stored, n, platform::CP_UTF32LE, out, (capacity - 1) * sizeof(wchar_t));
  out[r.written / sizeof(wchar_t)] = L'\0';
  return out;
}

// Wide text into a field of width bytes, terminated.
void wideToStored(const wchar_t* text, std::uint32_t codePage, char* field, std::size_t width) {
  if (width == 0) return;
  if (text == nullptr) text = L"";
  const platform::conversionResult r = platform::convertPrefix(
      platform::CP_UTF32LE, text, std::wcslen(text) * sizeof(wchar_t), codePage, field, width - 1);
  field[r.written] = '\0';
}

}  // namespace

wchar_t* sharedNameBuffer() { return nameBuffer; }

template <int N>
const wchar_t* fielddef_t<N>::nameW() const {
  return storedToWide(m_name, sizeof m_name, schemaCodePage, nameBuffer, sizeof m_name);
}

template <int N>
const wchar_t* fielddef_t<N>::nameW(wchar_t* buffer) const {
  return storedToWide(m_name, sizeof m_name, schemaCodePage, buffer, sizeof m_name);
}

template <int N>
void fielddef_t<N>::setNameW(const wchar_t* name) {
  wideToStored(name, schemaCodePage, m_name, sizeof m_name);
}

template <int N>
const wchar_t* fielddef_t<N>::chainCharW() const {
  return storedToWide(m_chainChar, sizeof m_chainChar, schemaCodePage, nameBuffer,
                      sizeof m_chainChar);
}

template <int N>
void fielddef_t<N>::setChainCharW(const wchar_t* text) {
  wideToStored(text, schemaCodePage, m_chainChar, sizeof m_chainChar);
}

template const wchar_t* fielddef_t<64>::nameW() const;
template const wchar_t* fielddef_t<64>::nameW(wchar_t*) const;
template void fielddef_t<64>::setNameW(const wchar_t*);
template const wchar_t* fielddef_t<64>::chainCharW() const;
template void fielddef_t<64>::setChainCharW(const wchar_t*);

const wchar_t* tabledef::fileNameW() const {
  return storedToWide(m_fileName, sizeof m_fileName, schemaCodePage, nameBuffer,
                      sizeof m_fileName);
}

const wchar_t* tabledef::tableNameW() const {
  return storedToWide(m_tableName, sizeof m_tableName, schemaCodePage, nameBuffer,
                      sizeof m_tableName);
}

void tabledef::setFileNameW(const wchar_t* name) {
  wideToStored(name, schemaCodePage, m_fileName, sizeof m_fileName);
}

void tabledef::setTableNameW(const wchar_t* name) {
  wideToStored(name, schemaCodePage, m_tableName, sizeof m_tableName);
}

char* tabledef::toCharW(char* buffer, const wchar_t* text, int size) const {
  if (buffer == nullptr || size <= 0) return buffer;
  wideToStored(text, schemaCodePage, buffer, static_cast<std::size_t>(size));
  return buffer;
}

}  // namespace qlm::db::protocol::nubo
