#include "qlm/db/engine/client/btrcallid.h"

#include "qlm/db/engine/client/local_path.h"
#include "qlm/db/engine/client/position_block.h"
#include "qlm/db/engine/client/registry.h"
#include "qlm/db/engine/client/table_marker.h"
#include "qlm/db/engine/client/uri.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/btr_version.h"

#include <cstring>
#include <memory>

namespace qlm::db::engine::client {
namespace {

namespace wire = protocol;

// The version entry of this library: 1.2, module 'N' (the requester). The
// server adds its own entries behind it.
constexpr qlm::db::protocol::nubo::btrVersion clientVersion{1, 2, 'N'};
constexpr std::uint32_t versionEntrySize = sizeof(clientVersion);

// Key numbers of operations 14 and 78 that change where the URI is.
constexpr std::int8_t renameKeyNumber = -127;
constexpr std::int8_t swapKeyNumber = -126;
constexpr std::int8_t disconnectKeyNumber = 1;
// Key numbers of operation 14 that make a file.
constexpr std::int8_t createFromSpec = 0, createFromSpecNew = -1, createFromDefinition = 1;
constexpr std::int8_t dropKeyNumber = -128;

// "btrv://" names a kind of server we do not ship: not a name of ours.
constexpr std::int16_t statusNoSuchEngine = wire::statusInvalidFileName;
constexpr std::int16_t statusFileExists = wire::engineStatus::fileExists;
constexpr std::int16_t statusUnknownDatabase = wire::engineStatus::unknownDatabase;

// How the core names a file of a local store: the store is one database.
std::string coreUri(const std::string& file) {
  return "nubo://local/local?dbfile=" + file;
}

// One engine call with the caller's arguments, made safe to read: null
// buffers count as empty ones.
class engineCall {
public:
  engineCall(std::uint16_t operation, void* positionBlock, void* data, std::uint32_t* dataLength,
             void* key, std::uint16_t keyLength, std::int8_t keyNumber, const void* clientId)
      : m_operation(operation),
        m_traits(wire::traitsOf(operation)),
        m_positionBlock(positionBlock),
        m_data(data),
        m_dataLength(dataLength),
        m_dataCapacity(data != nullptr && dataLength != nullptr ? *dataLength : 0),
        m_key(key),
        m_keyLength(key != nullptr ? keyLength : 0),
        m_keyNumber(keyNumber) {
    m_client.fill(0);
    if (clientId != nullptr) std::memcpy(m_client.data(), clientId, m_client.size());
  }

  std::int16_t run() {
    if (!m_traits.known) return wire::statusInvalidOperation;
    switch (wire::baseOperation(m_operation)) {
      case 25:
        return stop();
      case 26:
        return version();
      case 28:
        return reset();
      case 78:
        return connectOrDisconnect();
      default:
        break;
    }
    switch (m_traits.route) {
      case wire::routing::cursor:
        return onFile();
      case wire::routing::uri:
        return onUri();
      case wire::routing::session:
        return onSession();
      case wire::routing::local:
      case wire::routing::transport:  // the library's own, not a caller's
        break;
    }
    return wire::statusInvalidOperation;
  }

private:
  // 25: the client ends every session it has. A client that never
  // connected has nothing to stop.
  std::int16_t stop() {
    registry::instance().closeAll(m_client);
    return 0;
  }

  // 28: every session of the client drops its files, transaction and locks.
  std::int16_t reset() {
    std::int16_t status = 0;
    for (const auto& link : registry::instance().connectionsOf(m_client)) {
      const std::int16_t one = forward(link, 0, m_data, m_dataCapacity);
      // The session's files are closed: what this library kept for them goes.
      if (one == 0) link->dropCursorAreas();
      if (status == 0) status = one;
    }
    return status;
  }

  // 26: our entry first, then whatever the server behind the position
  // block (or the client's current session) reports.
  std::int16_t version() {
    if (m_dataCapacity < versionEntrySize) return wire::statusDataBufferTooShort;
    char* out = static_cast<char*>(m_data);
    std::memcpy(out, &clientVersion, versionEntrySize);
    std::shared_ptr<connection> link;
    positionBlockContents block;
    if (readPositionBlock(m_positionBlock, block))
      link = registry::instance().bySession(m_client, block.sessionToken);
    if (!link) link = registry::instance().current(m_client);
    std::uint32_t returned = 0;
    std::int16_t status = 0;
    if (link) {
      status = forward(link, 0, out + versionEntrySize, m_dataCapacity - versionEntrySize,
                       &returned);
    }
    if (m_dataLength != nullptr) *m_dataLength = versionEntrySize + returned;
    return status;
  }

  // 78: a connect reaches the server (which knows its databases); a
  // disconnect leaves the session and its open files as they are.
  std::int16_t connectOrDisconnect() {
    if (m_keyNumber == disconnectKeyNumber) return 0;
    return onUri();
  }

  std::int16_t onFile() {
    positionBlockContents block;
    if (!readPositionBlock(m_positionBlock, block)) return wire::statusFileNotOpen;
    std::shared_ptr<connection> link = registry::instance().bySession(m_client, block.sessionToken);
    if (!link) return wire::statusFileNotOpen;
    switch (wire::baseOperation(m_operation)) {
      case 92:
        return sendBlob(link, block.cursorId);
      case 93:
        return blobValues(link, block.cursorId);
      case 2: case 3: case 40: case 70:
        return writeWithBlobs(link, block.cursorId);
      default:
        break;
    }
    const std::int16_t status = forward(link, block.cursorId, m_data, m_dataCapacity);
    if (status == 0 && wire::baseOperation(m_operation) == 1) {
      clearPositionBlock(m_positionBlock);
      link->dropCursorArea(block.cursorId);
    }
    return status;
  }

  // 92: kept here, not sent: the value behind the caller's `blob` record
  // (not its address) joins the cursor's list, which travels with the
  // next write. No record (a null buffer) ends a row or the list.
  std::int16_t sendBlob(const std::shared_ptr<connection>& link, std::uint32_t cursorId) {
    db::blob record{};
    const bool value = m_data != nullptr && m_dataCapacity > 0;
    if (value) {
      if (m_dataCapacity < sizeof(db::blob)) return wire::statusDataBufferTooShort;
      std::memcpy(&record, m_data, sizeof record);
      if (record.size > 0 && record.ptr == nullptr) return wire::statusDataBufferTooShort;
    }
    return link->withCursorMemory(cursorId, [&](connection::cursorMemory& pending) {
      return addToBlobList(pending, value ? &record : nullptr);
    });
  }

  // One value joins the open row; without one, the row (key number 131) or
  // the list ends. Called under the cursor memory's lock.
  std::int16_t addToBlobList(connection::cursorMemory& pending, const db::blob* value) {
    namespace layout = db::receivedBlobLayout;
    if (pending.listOfRefusedWrite) {
      pending.list.clear();
      pending.listOfRefusedWrite = false;
    }
    if (value) {
      const db::blob& record = *value;
      // The list must fit one request beside its write.
      const std::uint64_t listed =
          pending.list.size() + pending.openRow.size() + layout::recordBytes(record.size) + 4;
      if (listed > wire::maxFrameBody / 2) return wire::statusDataBufferTooShort;
      char head[layout::valueOffset];
      wire::putU32(head + layout::sizeOffset, record.size);
      wire::putU16(head + layout::fieldNumOffset, record.fieldNum);
      pending.openRow.append(head, sizeof head);
      pending.openRow.append(static_cast<const char*>(record.ptr), record.size);
      pending.openRow.append(layout::trailerBytes, '\0');
      return 0;
    }
    if (static_cast<std::uint8_t>(m_keyNumber) == db::blobEndRowKeyNumber) {
      wire::appendBlobListRow(pending.list, pending.openRow);
    } else {
      pending.list.clear();  // the end of the list: nothing is pending any more
    }
    pending.openRow.clear();
    return 0;
  }

  // 2, 3, 70, 40: the write takes the cursor's blob list with it. The list
  // belongs to the write that takes effect: a refused one (a lock, a
  // duplicate, a conflict, a lost connection, a frame too large to send)
  // leaves it for its retry, which the library sends without the 92 calls.
  std::int16_t writeWithBlobs(const std::shared_ptr<connection>& link, std::uint32_t cursorId) {
    std::string list;
    link->withCursorMemory(cursorId, [&](connection::cursorMemory& pending) {
      list.swap(pending.list);
      pending.openRow.clear();
      pending.listOfRefusedWrite = false;
    });
    const std::int16_t status = forward(link, cursorId, m_data, m_dataCapacity, nullptr, nullptr,
                                        list.empty() ? nullptr : &list);
    if (status != 0 && !list.empty()) {
      link->withCursorMemory(cursorId, [&](connection::cursorMemory& pending) {
        // Another thread on this cursor may have begun a new list meanwhile.
        if (!pending.list.empty() || !pending.openRow.empty()) return;
        pending.list.swap(list);
        pending.listOfRefusedWrite = true;
      });
    }
    return status;
  }

  // The library walks the rows by their counts and sizes alone, so a reply
  // whose records do not fill it exactly is refused here, before the caller
  // can follow it.
  static bool wellFormedBlobRows(const std::string& rows) {
    namespace layout = db::receivedBlobLayout;
    if (rows.size() < 4) return false;
    const std::uint64_t records =
        std::uint64_t(wire::getU16(rows.data())) * wire::getU16(rows.data() + 2);
    std::uint64_t at = 4;
    for (std::uint64_t i = 0; i < records; ++i) {
      if (rows.size() - at < layout::valueOffset) return false;
      const std::uint64_t bytes =
          layout::recordBytes(wire::getU32(rows.data() + at + layout::sizeOffset));
      if (rows.size() - at < bytes) return false;
      at += bytes;
    }
    return at == rows.size();
  }

  // 93: the server sends the values of the last read (u16 rows, u16 values
  // per row, the records); they stay in this library's memory behind a
  // `blobHeader`, whose address goes into the caller's data buffer.
  std::int16_t blobValues(const std::shared_ptr<connection>& link, std::uint32_t cursorId) {
    using db::blobHeader;
    if (m_dataCapacity < sizeof(blobHeader*)) return wire::statusDataBufferTooShort;
    std::string rows;
    const std::int16_t status =
        forward(link, cursorId, nullptr, 0xFFFFFFFFu, nullptr, &rows);
    if (status != 0) return status;
    if (!wellFormedBlobRows(rows)) return wire::statusIoError;
    char* const filled = link->withCursorMemory(cursorId, [&](connection::cursorMemory& memory) {
      std::string& area = memory.area;
      area.assign(sizeof(blobHeader), '\0');
      area.append(rows, 4, std::string::npos);
      blobHeader header{};
      header.rows = wire::getU16(rows.data());
      header.fieldCount = wire::getU16(rows.data() + 2);
      header.curRow = 0;
      header.nextBlob = reinterpret_cast<const unsigned char*>(area.data()) + sizeof(blobHeader);
      std::memcpy(&area[0], &header, sizeof header);
      return &area[0];
    });
    blobHeader* const address = reinterpret_cast<blobHeader*>(filled);
    std::memcpy(m_data, &address, sizeof address);
    if (m_dataLength != nullptr) *m_dataLength = sizeof address;
    return 0;
  }

  bool uriInData() const {
    return wire::baseOperation(m_operation) == 14 &&
           (m_keyNumber == renameKeyNumber || m_keyNumber == swapKeyNumber);
  }

  std::int16_t onUri() {
    const std::uint16_t base = wire::baseOperation(m_operation);
    // An open has nowhere to leave its file but the position block: without
    // one the engine would open a file that nothing can reach or close.
    if (base == 0 && m_positionBlock == nullptr) return wire::statusFileNotOpen;
    // Rename and swap name their first file in the data buffer.
    const char* text = static_cast<const char*>(uriInData() ? m_data : m_key);
    const std::size_t size = uriInData() ? m_dataCapacity : m_keyLength;
    // A mistyped scheme ("nubp://") is refused by the local path's reading.
    if (!isServerUri(text, size))
      return isForeignServerUri(text, size) ? statusNoSuchEngine : onLocalPath();
    serverAddress server;
    if (!parseServerAddress(text, size, server)) return wire::statusInvalidFileName;
    bool refused = false;
    std::shared_ptr<connection> link = registry::instance().connectionTo(m_client, server, refused);
    if (!link) return refused ? wire::statusServerBusy : wire::statusHostNotAnswering;
    registry::instance().makeCurrent(m_client, link);
    std::int16_t status = forward(link, 0, m_data, m_dataCapacity);
    // A connection that died while idle (the server restarted) shows only
    // when used. An open or connect lost with it changed nothing that a
    // new session could see, so it is tried once more on a new connection.
    if (status == wire::statusConnectionLost && (base == 0 || base == 78)) {
      link = registry::instance().connectionTo(m_client, server, refused);
      if (!link) return refused ? wire::statusServerBusy : wire::statusHostNotAnswering;
      registry::instance().makeCurrent(m_client, link);
      status = forward(link, 0, m_data, m_dataCapacity);
    }
    return opened(link, status);
  }

  // An open hands its cursor to the caller's position block.
  std::int16_t opened(const std::shared_ptr<connection>& link, std::int16_t status) {
    if (status == 0 && wire::baseOperation(m_operation) == 0) {
      // A cursor id may come back after its file was closed by a reset:
      // nothing of the old cursor may reach the new one.
      link->dropCursorArea(m_replyCursor);
      writePositionBlock(m_positionBlock, {link->sessionToken(), m_replyCursor});
    }
    return status;
  }

  // A plain path: a table file of a local database, served in-process by
  // the store of its directory. The core gets the file's name inside the
  // store; the file system gets a marker at the path itself.
  std::int16_t onLocalPath() {
    const std::uint16_t base = wire::baseOperation(m_operation);
    if (base == 78) return connectLocal();
    localPath path;
    localPath second;  // rename and swap: the new name, or the other file
    if (const std::int16_t status = parseLocalFile(static_cast<const char*>(uriInData() ? m_data : m_key),
                                                   uriInData() ? m_dataCapacity : m_keyLength, path))
      return status;
    if (uriInData()) {
      if (const std::int16_t status =
              parseLocalFile(static_cast<const char*>(m_key), m_keyLength, second))
        return status;
      if (second.directory != path.directory) return wire::statusInvalidFileName;
    }
    const bool creating = base == 14 && (m_keyNumber == createFromSpec ||
                                         m_keyNumber == createFromSpecNew ||
                                         m_keyNumber == createFromDefinition);
    if (creating && foreignFileAt(path.full())) return statusFileExists;
    if (base == 14 && m_keyNumber == renameKeyNumber && foreignFileAt(second.full()))
      return statusFileExists;
    // A drop that could not remove the table's file would leave a file that
    // no create may replace: refused before anything is dropped.
    if (base == 14 && m_keyNumber == dropKeyNumber && unreadableFileAt(path.full()))
      return wire::statusIoError;

    std::int16_t status = 0;
    std::shared_ptr<connection> link =
        registry::instance().localConnectionTo(m_client, path.directory, creating, status);
    if (!link) return status;
    registry::instance().makeCurrent(m_client, link);

    std::string data;
    const void* dataIn = m_data;
    std::uint32_t dataSize = wire::dataBytesToSend(m_traits, m_data, m_dataCapacity);
    std::uint32_t dataCapacity = m_dataCapacity;
    const std::string key = coreUri(uriInData() ? second.file : path.file);
    if (uriInData()) {
      data = coreUri(path.file);
      dataIn = data.data();
      dataSize = dataCapacity = static_cast<std::uint32_t>(data.size());
    }
    wire::requestHeader request;
    request.operation = m_operation;
    request.keyNumber = m_keyNumber;
    request.dataCapacity = dataCapacity;
    request.dataSize = dataSize;
    request.keyCapacity = request.keySize = static_cast<std::uint16_t>(key.size());
    wire::replyHeader reply;
    if (!link->call(request, dataIn, key.data(), nullptr, nullptr, reply)) {
      registry::instance().forget(link);
      return wire::statusConnectionLost;
    }
    m_replyCursor = reply.cursorId;
    std::int16_t result = reply.status;
    if (reply.status == 0 && base == 14) {
      if (creating)
        writeTableMarker(path.full());
      else if (m_keyNumber == dropKeyNumber && !removeTableMarker(path.full()))
        result = wire::statusIoError;  // the table is gone; a create replaces its file
      else if (m_keyNumber == renameKeyNumber)
        moveTableMarker(path.full(), second.full());
    }
    return opened(link, result);
  }

  // 78 on a directory: a database that holds a store; no store is made.
  std::int16_t connectLocal() {
    std::string directory;
    if (parseLocalDirectory(static_cast<const char*>(m_key), m_keyLength, directory) != 0)
      return wire::statusInvalidFileName;
    std::int16_t status = 0;
    std::shared_ptr<connection> link =
        registry::instance().localConnectionTo(m_client, directory, false, status);
    if (!link) return status == wire::engineStatus::fileNotFound ? statusUnknownDatabase : status;
    registry::instance().makeCurrent(m_client, link);
    return 0;
  }

  std::int16_t onSession() {
    std::shared_ptr<connection> link = registry::instance().current(m_client);
    if (!link) {
      // No session yet: the current directory is empty, and there is
      // nothing a transaction or snapshot could cover.
      if (wire::baseOperation(m_operation) == 18) {
        if (m_keyLength > 0) static_cast<char*>(m_key)[0] = '\0';
        return 0;
      }
      return wire::statusFileNotOpen;
    }
    return forward(link, 0, m_data, m_dataCapacity);
  }

  // Sends the call on `link`, with `blobList` when given; returned data
  // goes to `dataOut` (room for `dataCapacity` bytes) and its size to
  // `returned` when given, else to the caller's data length; or, with
  // `dataSink`, into that string alone.
  std::int16_t forward(const std::shared_ptr<connection>& link, std::uint32_t cursorId,
                       void* dataOut, std::uint32_t dataCapacity,
                       std::uint32_t* returned = nullptr, std::string* dataSink = nullptr,
                       const std::string* blobList = nullptr) {
    wire::requestHeader request;
    request.operation = m_operation;
    request.keyNumber = m_keyNumber;
    request.cursorId = cursorId;
    request.dataCapacity = dataCapacity;
    request.keyCapacity = m_keyLength;
    request.dataSize = wire::dataBytesToSend(m_traits, dataOut, dataCapacity);
    request.keySize = m_traits.keyIn ? m_keyLength : 0;
    request.blobList = blobList != nullptr;
    request.blobListSize = blobList ? static_cast<std::uint32_t>(blobList->size()) : 0;
    // The server would refuse such a frame and end the connection, and with
    // it the session's transaction: refuse it here, with nothing lost.
    if (wire::requestFrameSize(request) - wire::lengthFieldSize > wire::maxFrameBody)
      return wire::statusMessageTooLarge;
    wire::replyHeader reply;
    if (!link->call(request, dataOut, m_key, dataOut, m_key, reply, dataSink, blobList)) {
      registry::instance().forget(link);
      return wire::statusConnectionLost;
    }
    m_replyCursor = reply.cursorId;
    if (reply.dataReturned && dataSink == nullptr) {
      if (returned != nullptr)
        *returned = reply.dataSize;
      else if (m_dataLength != nullptr)
        *m_dataLength = reply.dataSize;
    }
    return reply.status;
  }

  const std::uint16_t m_operation;
  const wire::operationTraits m_traits;
  void* const m_positionBlock;
  void* const m_data;
  std::uint32_t* const m_dataLength;
  const std::uint32_t m_dataCapacity;
  void* const m_key;
  const std::uint16_t m_keyLength;
  const std::int8_t m_keyNumber;
  clientKey m_client;
  std::uint32_t m_replyCursor = 0;
};

}  // namespace
}  // namespace qlm::db::engine::client

extern "C" __attribute__((visibility("default"))) std::int16_t BTRCALLID(
    std::uint16_t operation, void* positionBlock, void* data, std::uint32_t* dataLength,
    void* key, std::uint16_t keyLength, std::int8_t keyNumber, void* clientId) {
  using namespace qlm::db::engine;
  try {
    return client::engineCall(operation, positionBlock, data, dataLength, key, keyLength,
                              keyNumber, clientId)
        .run();
  } catch (...) {
    // Out of memory or the like: the call did not happen.
    return protocol::statusIoError;
  }
}
