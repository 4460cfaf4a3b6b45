// The text of a key field's value for the key description: integers in
// decimal, fixed and zero-terminated strings as their bytes up to the first
// zero, without trailing blanks.

#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

std::basic_string<_TCHAR> table::keyFieldText(short fieldNum) {
  typedef std::basic_string<_TCHAR> tstring;
  const fielddef* f = m_tableDef != nullptr ? m_tableDef->fieldDef(fieldNum) : nullptr;
  if (f == nullptr || m_data == nullptr || std::uint32_t(f->pos) + f->len > m_buflen)
    return tstring();
  const unsigned char* p = static_cast<const unsigned char*>(m_data) + f->pos;
  switch (f->type) {
    case ft_integer:
    case ft_autoinc: {
      long long v = 0;
      if (f->len == 1) v = static_cast<std::int8_t>(p[0]);
      else if (f->len == 2) { std::int16_t x; std::memcpy(&x, p, 2); v = x; }
      else if (f->len == 4) { std::int32_t x; std::memcpy(&x, p, 4); v = x; }
      else if (f->len == 8) { std::int64_t x; std::memcpy(&x, p, 8); v = x; }
#ifdef _UNICODE
      return std::to_wstring(v);
#else
      return std::to_string(v);
#endif
    }
    default: {
      std::size_t n = 0;
      while (n < f->len && p[n] != 0) ++n;
      while (n > 0 && p[n - 1] == ' ') --n;
      return tstring(p, p + n);
    }
  }
}

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm
