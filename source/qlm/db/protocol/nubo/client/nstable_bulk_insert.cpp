// Bulk mode of a table handle: inserts collect in a batch (bulkInsert) that
// is sent with the insert-extended operation when it is committed, and on its
// own when it reaches its record count or size limit.

#include <new>

#include "qlm/db/protocol/nubo/client/bulk_insert.h"
#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"

namespace qlm::db::protocol::nubo::client {

void nstable::beginBulkInsert(int maximumSize) {
  if (refused()) return;
  bulkInsert*& batch = bulkInsSlot();
  delete batch;
  batch = new (std::nothrow) bulkInsert(maximumSize);
  if (batch == nullptr || !batch->valid()) {
    delete batch;
    batch = nullptr;
    m_stat = statusNoMemory;
    return;
  }
  m_stat = 0;
}

// The batch is sent and, when the engine took it, emptied. A batch the
// engine refused keeps its records: the status tells the caller, who may
// commit again or abort.
std::uint16_t nstable::sendBulkAutomatically() {
  const std::uint16_t result = commitBulkInsert(true);
  if (m_stat == 0 && bulkIns() != nullptr) bulkIns()->rewind();
  return result;
}

std::uint16_t nstable::appendBulkRecord() {
  bulkInsert* batch = bulkIns();
  const std::uint32_t length = m_datalen;
  std::uint16_t result = 0;
  m_stat = 0;
  if (!batch->canEverHold(length)) {
    m_stat = statusVariableLength;  // longer than the largest batch buffer
    return 0;
  }
  if (batch->isFull()) {
    result = sendBulkAutomatically();
    if (m_stat != 0) return 0;
  }
  while (!batch->fits(length)) {
    if (batch->grow()) continue;
    if (batch->count() == 0) {  // the buffer cannot grow to its maximum
      m_stat = statusNoMemory;
      return result;
    }
    result = sendBulkAutomatically();
    if (m_stat != 0) return 0;
  }
  batch->append(m_data, length);
  return result;
}

std::uint16_t nstable::doCommitBulkInsert(bool autoCommit) {
  bulkInsert*& batch = bulkInsSlot();
  if (batch == nullptr) return 0;
  if (batch->count() == 0) {
    // Nothing to send. A commit that ends the mode ends it all the same:
    // later inserts must reach the engine, not a batch nobody sends.
    if (!autoCommit) {
      delete batch;
      batch = nullptr;
    }
    return 0;
  }
  void* savedData = m_data;
  const std::uint32_t savedLength = m_datalen;
  batch->prepareSend();
  m_data = batch->buffer();
  m_datalen = batch->used();
  m_keylen = m_keybuflen;
  nubo(opInsertExtended);
  const std::uint16_t result = m_stat == 0 ? batch->answeredCount() : 0;
  m_data = savedData;
  m_datalen = savedLength;
  if (!autoCommit) {
    delete batch;
    batch = nullptr;
  }
  return result;
}

void nstable::doAbortBulkInsert() {
  bulkInsert*& batch = bulkInsSlot();
  delete batch;
  batch = nullptr;
  m_stat = 0;
}

}  // namespace qlm::db::protocol::nubo::client
