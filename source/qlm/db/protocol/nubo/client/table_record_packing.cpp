// The record-packing members of table: packing around writes, unpacking
// after reads, and the blob lists of operations 92 and 93.

#include <cstring>

#include "qlm/db/protocol/nubo/client/engine_call.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/record_packing.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"

namespace qlm::db::protocol::nubo::client {

// Packs the record in place, so ptr holds the packed form afterwards, and the flag and
// packedLength record that. Without a definition or a buffer, size comes back unchanged and
// neither is touched.
std::uint32_t table::pack(char* ptr, std::uint32_t size) {
  if (m_tableDef == nullptr || ptr == nullptr) return size;
  const std::uint32_t length =
      packRecord(*m_tableDef, reinterpret_cast<unsigned char*>(ptr), size);
  m_impl->setFlag(tableBitPacked, true);
  m_impl->packedLength = length;
  return length;
}

// Reverses pack in the same buffer. A failed unpacking returns 0, puts its status in m_stat and
// leaves the packed flag set; a missing definition or buffer also returns 0, but with m_stat as it
// was.
std::uint32_t table::unPack(char* ptr, std::uint32_t size) {
  if (m_tableDef == nullptr || ptr == nullptr) return 0;
  const unpackResult r =
      unpackRecord(*m_tableDef, reinterpret_cast<unsigned char*>(ptr), size, m_buflen);
  if (r.status != 0) {
    m_stat = r.status;
    return 0;
  }
  m_impl->setFlag(tableBitPacked, false);
  return r.length;
}

// The call to nubo works on m_data, m_datalen and m_stat, so all three are borrowed and put back;
// a write under way keeps its record buffer and status. A null b sends a length of 0.
short table::addSendBlob(const blob* b) {
  const short keptStatus = m_stat;
  void* const keptData = m_data;
  const std::uint32_t keptLength = m_datalen;
  m_data = const_cast<blob*>(b);
  m_datalen = b ? sizeof(blob) : 0;
  nubo(opBlobSend);
  const short status = m_stat;
  m_data = keptData;
  m_datalen = keptLength;
  m_stat = keptStatus;
  // Kept so that the write can report a value that never reached the engine.
  if (status != 0 && m_impl->blobSendStatus == 0) m_impl->blobSendStatus = status;
  return status;
}

void table::addBlobEndRow() {
  const char keptKeyNumber = m_keynum;
  // The end of a row is the same empty send as in resetSendBlob; this key number tells the two
  // apart.
  m_keynum = static_cast<char>(blobEndRowKeyNumber);
  addSendBlob(nullptr);
  m_keynum = keptKeyNumber;
}

void table::resetSendBlob() {
  addSendBlob(nullptr);
  m_impl->blobBuffers.clear();
}

blobHeader* table::getBlobHeader() {
  short status;
  return fetchBlobHeader(status);
}

blobHeader* table::fetchBlobHeader(short& status) {
  // This 93 replaces the values of the cached reply's rows.
  m_impl->recCache->keepBlobs();
  const short keptStatus = m_stat;
  void* const keptData = m_data;
  const std::uint32_t keptLength = m_datalen;
  unsigned char address[sizeof(blobHeader*)] = {};
  m_data = address;
  m_datalen = sizeof address;
  nubo(opBlobHeader);
  status = m_stat;
  m_data = keptData;
  m_datalen = keptLength;
  m_stat = keptStatus;
  if (status != 0) return nullptr;
  blobHeader* header = nullptr;
  // The reply is an address received as plain bytes; copying it avoids reading a pointer from an
  // array that need not be aligned for one.
  std::memcpy(&header, address, sizeof header);
  return header;
}

short table::setBlobFieldPointer(char* ptr, blobHeader* hd) {
  if (hd == nullptr || ptr == nullptr || m_tableDef == nullptr) return 0;
  const short status =
      setBlobFieldPointers(*m_tableDef, reinterpret_cast<unsigned char*>(ptr), m_buflen, *hd);
  // m_stat changes only on failure, so a success does not hide an earlier status.
  if (status != 0) m_stat = status;
  return status;
}

std::uint32_t table::writeImageLength() {
  // Cleared for each write, since addSendBlob keeps only the first failure and would otherwise
  // hold on to that of an earlier row.
  m_impl->blobSendStatus = 0;
  if (m_tableDef == nullptr || m_data == nullptr) return m_buflen;
  const bool blobs = blobFieldUsed();
  const bool variableFormat = valiableFormatType();
  const bool variableLength = (m_tableDef->flags & tableFlagVariableLength) != 0;
  if (!blobs && !variableFormat && !variableLength) return m_buflen;

  unsigned char* image = static_cast<unsigned char*>(m_data);
  if (blobs) {
    // The blobs are read from the image before pack below rewrites the same buffer in place, so
    // this order must stay.
    for (const blob& b : rowBlobs(*m_tableDef, image, m_buflen)) addSendBlob(&b);
    addBlobEndRow();
  } else {
    addSendBlob(nullptr);
  }
  if (variableFormat) return pack(static_cast<char*>(m_data), m_buflen);
  return variableLengthWriteLength(*m_tableDef, image, m_buflen);
}

short table::blobSendStatus() const { return m_impl->blobSendStatus; }

}  // namespace qlm::db::protocol::nubo::client
