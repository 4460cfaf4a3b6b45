/*
 * Turns a wire request into a core request, runs it on the session and derives the reply header
 * from the result. A blob list that does not split and an exception from the core both end as a
 * status in a fresh result, so one path fills the header for success and failure alike.
 */
#include "qlm/db/engine/dispatch/execute.h"

#include <exception>

namespace qlm::db::engine::dispatch {

namespace wire = protocol;

// Every reply the core gives, with the largest key, fits in one frame.
static_assert(core::largestReplyData + wire::replyHeaderSize + 0xFFFFu <= wire::maxFrameBody,
              "a reply must fit in one frame");

void execute(core::session& session, const wire::requestHeader& header, const char* data,
             const char* key, const char* blobList, core::request& call, core::reply& result,
             wire::replyHeader& reply) {
  call.operation = header.operation;
  call.keyNumber = header.keyNumber;
  call.cursorId = header.cursorId;
  call.dataCapacity = header.dataCapacity;
  call.keyCapacity = header.keyCapacity;
  call.data.assign(data, header.dataSize);
  call.key.assign(key, header.keySize);
  call.blobRowsSent = header.blobList;
  try {
    // Without a list, blobRows is left as an earlier call set it; blobRowsSent tells the two cases
    // apart.
    if (header.blobList && !wire::splitBlobList(blobList, header.blobListSize, call.blobRows)) {
      result = core::reply{};
      result.status = wire::statusDataBufferTooShort;
      result.cursorId = header.cursorId;
    } else {
      result = session.execute(call);
    }
  } catch (const std::exception&) {
    // The throw skipped the assignment, so `result` may still hold the previous call's bytes and
    // flags.
    result = core::reply{};
    result.status = wire::statusIoError;
    result.cursorId = header.cursorId;
  }
  const wire::operationTraits traits = wire::traitsOf(header.operation);
  reply.status = result.status;
  reply.cursorId = result.cursorId;
  reply.dataReturned = result.dataReturned && traits.dataOut;
  reply.keyReturned = result.keyReturned && traits.keyOut;
  // The core keeps within the caller's room; should it not, the caller gets
  // a status rather than a buffer overrun.
  if (reply.dataReturned &&
      (result.data.size() > header.dataCapacity || result.data.size() > core::largestReplyData)) {
    reply.status = wire::statusDataBufferTooShort;
    reply.dataReturned = false;
  }
  // Checked after the data, so when both are too large the key's status is the one reported.
  if (reply.keyReturned && result.key.size() > header.keyCapacity) {
    reply.status = wire::statusKeyBufferTooShort;
    reply.keyReturned = false;
  }
  // Sizes follow the final flags: a refused part counts 0 bytes although `result` still holds it.
  reply.dataSize = reply.dataReturned ? static_cast<std::uint32_t>(result.data.size()) : 0;
  reply.keySize = reply.keyReturned ? static_cast<std::uint16_t>(result.key.size()) : 0;
}

}  // namespace qlm::db::engine::dispatch
