#ifndef QLM_DB_ENGINE_DISPATCH_EXECUTE_H
#define QLM_DB_ENGINE_DISPATCH_EXECUTE_H

// Carries out one engine call, as the wire format describes it, on a core
// session, and fills the reply header within the limits the request gave.
// The server runs it for every checked frame; the engine client runs it for
// local databases, which it serves in-process.
//
// Belongs to the thread that uses the session.

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/protocol/wire.h"

namespace qlm::db::engine::dispatch {

// `data` holds header.dataSize bytes, `key` header.keySize, `blobList` (when
// header.blobList) header.blobListSize. `call` and
// `result` are the caller's, reused from call to call; on return the reply's
// data and key bytes are result.data and result.key (reply.dataSize and
// reply.keySize of them). Never throws for a failing operation: the status
// says it.
void execute(core::session& session, const protocol::requestHeader& header, const char* data,
             const char* key, const char* blobList, core::request& call, core::reply& result,
             protocol::replyHeader& reply);

}  // namespace qlm::db::engine::dispatch

#endif
