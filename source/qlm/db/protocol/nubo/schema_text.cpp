// The schema records' accessors in the build's text: wide forms in the wide
// build, the stored bytes in the narrow build. Compiled once per text kind.

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/field_type_rules.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm::db::protocol::nubo {

#ifdef _UNICODE
// Pastes the suffix onto the bare accessor name, so QLM_TEXT_FORM(name)() calls nameW() in the
// wide build and nameA() in the narrow one.
#define QLM_TEXT_FORM(name) name##W
#else
#define QLM_TEXT_FORM(name) name##A
#endif

const _TCHAR* getTypeName(short type) { return QLM_TEXT_FORM(getTypeName)(type); }

template <int N>
const _TCHAR* fielddef_t<N>::typeName() const {
  return QLM_TEXT_FORM(getTypeName)(type);
}

template <int N>
const _TCHAR* fielddef_t<N>::name() const {
  return QLM_TEXT_FORM(name)();
}

template <int N>
void fielddef_t<N>::setName(const _TCHAR* text) {
  QLM_TEXT_FORM(setName)(text);
}

template <int N>
const _TCHAR* fielddef_t<N>::chainChar() const {
  return QLM_TEXT_FORM(chainChar)();
}

template <int N>
void fielddef_t<N>::setChainChar(const _TCHAR* text) {
  QLM_TEXT_FORM(setChainChar)(text);
}

// The template bodies sit in this source file, so these explicit instantiations emit the code
// other files link to. Another value of N would need its own set here.
template const _TCHAR* fielddef_t<64>::typeName() const;
template const _TCHAR* fielddef_t<64>::name() const;
template void fielddef_t<64>::setName(const _TCHAR*);
template const _TCHAR* fielddef_t<64>::chainChar() const;
template void fielddef_t<64>::setChainChar(const _TCHAR*);

#ifdef _UNICODE
template <int N>
const wchar_t* fielddef_t<N>::name(wchar_t* buffer) const {
  return nameW(buffer);
}
template const wchar_t* fielddef_t<64>::name(wchar_t*) const;
#endif

const _TCHAR* tabledef::fileName() const { return QLM_TEXT_FORM(fileName)(); }
const _TCHAR* tabledef::tableName() const { return QLM_TEXT_FORM(tableName)(); }
void tabledef::setFileName(const _TCHAR* name) { QLM_TEXT_FORM(setFileName)(name); }
void tabledef::setTableName(const _TCHAR* name) { QLM_TEXT_FORM(setTableName)(name); }

// Copies text into the caller's buffer and returns that buffer. In the narrow build, size 4 and
// "abcdef" give "abc" plus the terminator.
char* tabledef::toChar(char* buffer, const _TCHAR* text, int size) const {
#ifdef _UNICODE
  return toCharW(buffer, text, size);
#else
  // Must precede the cast below, which would turn a negative size into a huge one.
  if (buffer == nullptr || size <= 0) return buffer;
  std::size_t n = 0;
  // Stops one short of size to leave room for the terminator.
  if (text != nullptr)
    while (n + 1 < static_cast<std::size_t>(size) && text[n] != '\0') ++n;
  // memcpy needs a valid pointer even for zero bytes, so a null text is swapped for a literal.
  std::memcpy(buffer, text ? text : "", n);
  buffer[n] = '\0';
  return buffer;
#endif
}

const _TCHAR* btrVersion::moduleTypeString() const { return QLM_TEXT_FORM(moduleTypeString)(); }

const _TCHAR* btrVersion::moduleVersionShortString(_TCHAR* buffer, std::size_t size) const {
  return QLM_TEXT_FORM(moduleVersionShortString)(buffer, size);
}

#undef QLM_TEXT_FORM

}  // namespace qlm::db::protocol::nubo
