#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_DBDEF_IMPL_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_DBDEF_IMPL_H

// The implementation record of the schema dictionary (dbdimple), shared by
// the dictionary's source files. Internal to the library.
//
// Ownership: every non-null slot that is not the all-ones marker is a malloc
// block the dictionary owns; slotSize holds its size in bytes, so that no
// copy into a slot is ever longer than the slot.

#include <cstdint>
#include <cstdlib>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

// Bytes the read buffer starts with and grows by.
constexpr std::uint32_t readBufStep = 32384;
// Bytes of a definition block made by insertTable.
constexpr std::size_t newDefinitionBlock = 65535;
// Characters of the version text with its terminator, and the index of the
// schema-version digit in it.
constexpr int versionTextSize = 9;
constexpr int versionDigit = 7;
constexpr int slotCount = dbdef::maxTableId + 1;

struct dbdimple {
  explicit dbdimple(short type);
  ~dbdimple();
  dbdimple(const dbdimple&) = delete;
  dbdimple& operator=(const dbdimple&) = delete;

  // A slot holding the all-ones address counts as absent and is never freed.
  static bool present(const tabledef* p) {
    return p != nullptr && p != reinterpret_cast<const tabledef*>(~std::uintptr_t(0));
  }

  unsigned char keyBuf[128] = {};
  unsigned char* readBuf = nullptr;
  std::uint32_t readBufSize = readBufStep;
  bool noStore = false;
  short defType = 0;
  _TCHAR ddfOwner[20] = {};
  tabledef* tables[slotCount] = {};
  std::size_t slotSize[slotCount] = {};
  _TCHAR version[versionTextSize] = {};
  short ddfFieldId = 0;
  short tableCount = 0;
  void* relateData = nullptr;
  short openMode = 1;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
