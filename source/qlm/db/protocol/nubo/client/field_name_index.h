#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_NAME_INDEX_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_NAME_INDEX_H

// One entry of a table's field-name index: a field's index in the definition
// and its name in the build's text. A table keeps the entries sorted by name
// so that an accessor by name costs one lower-bound search. Names compare
// exactly, code unit by code unit as unsigned values, a shorter name before a
// longer one with the same beginning: the order lookups and sorting share.
//
// Plain value type; no shared state.

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

struct CFiledNameIndex {
  typedef std::basic_string<_TCHAR> text;

  CFiledNameIndex(short num, const _TCHAR* fieldName)
      : fieldNum(num), name(fieldName ? fieldName : _T("")) {}

  std::int16_t fieldNum;
  text name;
};

// The order of the index: a is before b.
inline bool fieldNameLess(const _TCHAR* a, std::size_t lengthA, const _TCHAR* b,
                          std::size_t lengthB) {
  typedef std::make_unsigned<_TCHAR>::type unit;
  const std::size_t common = std::min(lengthA, lengthB);
  for (std::size_t i = 0; i < common; ++i) {
    const unit ca = static_cast<unit>(a[i]);
    const unit cb = static_cast<unit>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return lengthA < lengthB;
}

inline bool operator<(const CFiledNameIndex& a, const CFiledNameIndex& b) {
  return fieldNameLess(a.name.data(), a.name.size(), b.name.data(), b.name.size());
}

}  // namespace qlm::db::protocol::nubo::client

#endif
