#ifndef QLM_DB_PROTOCOL_NUBO_BTR_VERSION_H
#define QLM_DB_PROTOCOL_NUBO_BTR_VERSION_H

// Version records filled by the version operation: `btrVersions` holds four
// 5-byte `btrVersion` entries (0 the client side, 1 the engine or server,
// 2 the server module). Packed plain data, no shared state.

#include <cstddef>
#include <cstdint>

#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo {

#pragma pack(push, 1)

struct btrVersion {
  std::int16_t majorVersion;
  std::int16_t minorVersion;
  char moduleType;  // letter naming the module

  // Long name of the module type; "Unknown Type" for letters it does not know.
  const _TCHAR* moduleTypeString() const;
  // Writes the short text with the version numbers (such as "Reqster 6.15")
  // into buffer, which holds size characters with the terminator, and
  // returns buffer; a text that does not fit is cut. For a module type
  // without a short text returns "Unknown Type" and leaves buffer alone.
  // 24 characters hold every text.
  const _TCHAR* moduleVersionShortString(_TCHAR* buffer, std::size_t size) const;

  // The narrow and wide forms behind the two above.
  const char* moduleTypeStringA() const;
  const wchar_t* moduleTypeStringW() const;
  const char* moduleVersionShortStringA(char* buffer, std::size_t size) const;
  const wchar_t* moduleVersionShortStringW(wchar_t* buffer, std::size_t size) const;
};

struct btrVersions {
  btrVersion versions[4];
};

#pragma pack(pop)

static_assert(sizeof(btrVersion) == 5, "version entry is 5 bytes");
static_assert(sizeof(btrVersions) == 20, "version record is 20 bytes");

}  // namespace qlm::db::protocol::nubo

#endif
