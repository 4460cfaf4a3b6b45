// The schema dictionary over DDF dictionary files (FILE.DDF, FIELD.DDF,
// INDEX.DDF). This build reads and writes schemas through the schema table
// only: a DDF dictionary is reported as not found (12), so a program that
// asks for one gets a status, never a half-read schema.

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/dbdef_impl.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

void dbdef::openDdf(const _TCHAR*, char, const _TCHAR*) { m_stat = statusFileNotFound; }

void dbdef::saveDDF(short, short, bool) { m_stat = statusFileNotFound; }

void dbdef::createDDF(const _TCHAR*) { m_stat = statusFileNotFound; }

short dbdef::getDDFNewTableIndex() { return 0; }

short dbdef::getDDFNewFieldIndex() { return ++m_impl->ddfFieldId; }

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm
