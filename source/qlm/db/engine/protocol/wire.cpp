/*
 * Encodes and decodes the request frames, reply frames and greetings, working on plain byte
 * buffers without touching a socket. One static table, reached through `traitsOf`, says what each
 * operation may carry, and both directions lean on it: `dataBytesToSend` picks the bytes to send,
 * `parseRequest` refuses a request that carries something else, and `parseReply` holds a reply to
 * the operation and capacities of the request it answers. The append functions add to the end of a
 * caller's string, while the parse functions take a body whose length field is already stripped.
 * The table is the only state, and it is constant once built.
 */
#include "qlm/db/engine/protocol/wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qlm/db/protocol/nubo/operation_bias.h"

namespace qlm::db::engine::protocol {
namespace {

// The data kind is read in two places that have to agree: `dataBytesToSend` limits what goes out
// by it, and `parseRequest` limits what it accepts by it. A new kind needs a case in both.
constexpr dataInput none = dataInput::none;
constexpr dataInput whole = dataInput::whole;
constexpr dataInput bookmark = dataInput::bookmark;
constexpr dataInput request = dataInput::request;
constexpr dataInput blobValue = dataInput::blobValue;

// A row fills `operationTraits` by position: known, data, keyIn, dataOut, keyOut, route, blobsIn.
// Three neighbouring fields are bool, so reordering them in the struct would still compile and
// silently change what operations carry. Rows that leave out the last value get `blobsIn` false.
struct entry {
  std::uint16_t operation;
  operationTraits traits;
};

// Which buffers each operation carries each way. A read sends only the key
// it searches for and gets back the record and its key; a write sends the
// record image and may get back the image (auto-increment values filled in)
// and the key. Nothing else crosses the wire.
constexpr entry table[] = {
    //  op  known data      keyIn  dataOut keyOut route
    {0, {true, whole, true, false, false, routing::uri}},         // open: owner name, URI
    {1, {true, none, false, false, false, routing::cursor}},      // close
    {2, {true, whole, false, true, true, routing::cursor, true}},       // insert
    {3, {true, whole, false, true, true, routing::cursor, true}},       // update
    {4, {true, none, false, false, false, routing::cursor}},      // delete
    {5, {true, none, true, true, true, routing::cursor}},         // get equal
    {6, {true, none, false, true, true, routing::cursor}},        // get next
    {7, {true, none, false, true, true, routing::cursor}},        // get previous
    {8, {true, none, true, true, true, routing::cursor}},         // get greater
    {9, {true, none, true, true, true, routing::cursor}},         // get greater or equal
    {10, {true, none, true, true, true, routing::cursor}},        // get less than
    {11, {true, none, true, true, true, routing::cursor}},        // get less or equal
    {12, {true, none, false, true, true, routing::cursor}},       // get first
    {13, {true, none, false, true, true, routing::cursor}},       // get last
    {14, {true, whole, true, false, false, routing::uri}},        // create, drop, rename, swap
    {15, {true, none, false, true, true, routing::cursor}},       // stat
    {17, {true, none, true, false, false, routing::session}},     // set directory
    {18, {true, none, false, false, true, routing::session}},     // get directory
    {19, {true, none, false, false, false, routing::session}},    // begin transaction
    {20, {true, none, false, false, false, routing::session}},    // end transaction
    {21, {true, none, false, false, false, routing::session}},    // abort transaction
    {22, {true, none, false, true, false, routing::cursor}},      // get position
    {23, {true, bookmark, false, true, true, routing::cursor}},   // get direct
    {24, {true, none, false, true, true, routing::cursor}},       // step next
    {25, {true, none, false, false, false, routing::local}},      // stop
    {26, {true, none, false, true, false, routing::session}},     // version
    {27, {true, bookmark, false, false, false, routing::cursor}}, // unlock
    {28, {true, none, false, false, false, routing::session}},    // reset
    {29, {true, whole, true, false, false, routing::cursor}},     // set owner
    {30, {true, none, false, false, false, routing::cursor}},     // clear owner
    {31, {true, whole, false, false, false, routing::cursor}},    // create index
    {32, {true, none, false, false, false, routing::cursor}},     // drop index
    {33, {true, none, false, true, true, routing::cursor}},       // step first
    {34, {true, none, false, true, true, routing::cursor}},       // step last
    {35, {true, none, false, true, true, routing::cursor}},       // step previous
    {36, {true, request, false, true, true, routing::cursor}},    // get next extended
    {37, {true, request, false, true, true, routing::cursor}},    // get previous extended
    {38, {true, request, false, true, true, routing::cursor}},    // step next extended
    {39, {true, request, false, true, true, routing::cursor}},    // step previous extended
    {40, {true, whole, false, true, true, routing::cursor, true}},      // insert extended
    {42, {true, whole, false, false, false, routing::session}},   // continuous operation
    {44, {true, bookmark, false, true, true, routing::cursor}},   // get by percentage
    {45, {true, bookmark, false, true, false, routing::cursor}},  // find percentage
    {70, {true, whole, true, true, true, routing::cursor, true}},       // update by key
    {71, {true, none, true, false, false, routing::cursor}},      // delete by key
    {72, {true, request, true, true, true, routing::cursor}},     // keyed extended read forward
    {73, {true, request, true, true, true, routing::cursor}},     // keyed extended read backward
    {78, {true, none, true, false, false, routing::uri}},         // connect, disconnect
    {88, {true, none, false, false, false, routing::session}},    // begin snapshot
    {89, {true, none, false, false, false, routing::session}},    // end snapshot
    {90, {true, none, false, false, false, routing::cursor}},     // fill a new schema table
    {92, {true, blobValue, false, false, false, routing::cursor}}, // blob send list
    {93, {true, none, false, true, false, routing::cursor}},      // blob header
    {95, {true, request, true, true, true, routing::cursor}},     // multi-seek extended read
    {localRouteOperation, {true, none, false, true, false, routing::transport}},
};

// Spreads the rows into an array indexed by base operation. A code without a row, such as 16,
// keeps the default traits, whose `known` is false. Operations in the table must stay below 100,
// since the index is not checked, and of two rows with the same code the later would win.
std::array<operationTraits, 100> buildTable() {
  std::array<operationTraits, 100> traits{};
  for (const entry& e : table) traits[e.operation] = e.traits;
  return traits;
}

// The local static is built on the first call, and the language guarantees that concurrent first
// calls build it once.
const std::array<operationTraits, 100>& traitsTable() {
  static const std::array<operationTraits, 100> traits = buildTable();
  return traits;
}

}  // namespace

// The bias is checked before it is stripped, because the remainder alone would turn any code into
// a plausible one: 65505 % 100 is 5, a known operation. The remainder is at most 99, so it always
// fits the 100 entries.
operationTraits traitsOf(std::uint16_t operation) {
  if (!::qlm::db::protocol::nubo::biasAllowed(operation)) return operationTraits{};
  return traitsTable()[baseOperation(operation)];
}

// For a `request` buffer the count comes from the buffer's own leading u16, capped by the caller's
// length: with a data length of 100, a field of 40 sends 40 bytes and a field of 300 sends 100.
std::uint32_t dataBytesToSend(const operationTraits& traits, const void* data,
                              std::uint32_t dataLength) {
  // This test comes first because the `request` case reads through the pointer.
  if (data == nullptr) return 0;
  switch (traits.data) {
    case dataInput::none:
      return 0;
    case dataInput::whole:
    case dataInput::blobValue:
      return dataLength;
    case dataInput::bookmark:
      return std::min<std::uint32_t>(dataLength, 4);
    case dataInput::request:
      // With fewer than two bytes there is no complete length field to read, so what is there goes
      // out as it is.
      if (dataLength < 2) return dataLength;
      return std::min<std::uint32_t>(dataLength, getU16(static_cast<const char*>(data)));
  }
  return 0;
}

// The sum is made in 64 bits because two u32 sizes could wrap a 32-bit total and make a huge frame
// look small. Data 10, key 4 and a blob list of 7 give 4 + 20 + 10 + 4 + 4 + 7 = 49.
std::uint64_t requestFrameSize(const requestHeader& h) {
  return lengthFieldSize + requestHeaderSize + std::uint64_t(h.dataSize) + h.keySize +
         (h.blobList ? 4 + std::uint64_t(h.blobListSize) : 0);
}

// The sizes in `h` must match the buffers, as they are both written to the header and used as copy
// lengths. A buffer whose size is 0 is not touched and may be null. The total is not compared with
// maxFrameBody here, so the caller has to keep within it.
void appendRequest(std::string& out, const requestHeader& h, const void* data, const void* key,
                   const void* blobList) {
  // `out` may already hold earlier bytes; the new frame starts behind them.
  const std::size_t start = out.size();
  out.resize(start + lengthFieldSize + requestHeaderSize);
  // `p` holds only until the first append below, which may move the string's storage, so the whole
  // header is written before any payload.
  char* p = &out[start];
  // The length field does not count itself: a frame of 49 bytes announces a body of 45.
  putU32(p, static_cast<std::uint32_t>(requestFrameSize(h) - lengthFieldSize));
  putU16(p + 4, h.operation);
  p[6] = static_cast<char>(h.keyNumber);
  p[7] = h.blobList ? 1 : 0;
  putU32(p + 8, h.cursorId);
  putU32(p + 12, h.dataCapacity);
  putU16(p + 16, h.keyCapacity);
  putU32(p + 18, h.dataSize);
  putU16(p + 22, h.keySize);
  if (h.dataSize) out.append(static_cast<const char*>(data), h.dataSize);
  if (h.keySize) out.append(static_cast<const char*>(key), h.keySize);
  // The flag, not the size, decides whether the count is written: an empty list still takes its
  // four count bytes, as `requestFrameSize` assumes.
  if (h.blobList) {
    char size[4];
    putU32(size, h.blobListSize);
    out.append(size, 4);
    if (h.blobListSize) out.append(static_cast<const char*>(blobList), h.blobListSize);
  }
}

// A row of 3 bytes takes 7 in the list: its u32 count, then the bytes. `splitBlobList` undoes
// this.
void appendBlobListRow(std::string& list, const std::string& row) {
  char size[4];
  putU32(size, static_cast<std::uint32_t>(row.size()));
  list.append(size, 4);
  list += row;
}

// Walks count by count until the bytes are used up exactly. Counts 3 and 1 fill a list of 4 + 3 +
// 4 + 1 = 12 bytes and give two rows; an empty list gives none and succeeds. On false, `rows`
// still holds the rows split before the bad one, so the caller must not use them.
bool splitBlobList(const char* list, std::size_t size, std::vector<std::string>& rows) {
  rows.clear();
  for (std::size_t at = 0; at < size;) {
    if (size - at < 4) return false;
    const std::uint32_t length = getU32(list + at);
    at += 4;
    // Comparing with the bytes left, rather than adding `length` to `at`, cannot overflow however
    // large the count is.
    if (size - at < length) return false;
    rows.emplace_back(list + at, length);
    at += length;
  }
  return true;
}

// As in `appendRequest`, the header is complete before the appends, which may move the storage `p`
// points into.
void appendReply(std::string& out, const replyHeader& h, const void* data, const void* key) {
  const std::size_t start = out.size();
  out.resize(start + lengthFieldSize + replyHeaderSize);
  char* p = &out[start];
  putU32(p, static_cast<std::uint32_t>(replyHeaderSize + h.dataSize + h.keySize));
  putU16(p + 4, static_cast<std::uint16_t>(h.status));
  // The flags are separate from the sizes so that data returned with length 0 differs from no data
  // returned. Both returned gives 3.
  p[6] = static_cast<char>((h.dataReturned ? 1 : 0) | (h.keyReturned ? 2 : 0));
  p[7] = 0;
  putU32(p + 8, h.cursorId);
  putU32(p + 12, h.dataSize);
  putU16(p + 16, h.keySize);
  if (h.dataSize) out.append(static_cast<const char*>(data), h.dataSize);
  if (h.keySize) out.append(static_cast<const char*>(key), h.keySize);
}

// Checks the frame's shape first, then what the operation allows, so the later checks can read the
// payload. `h` is filled along the way and holds unchecked values unless the result is `ok`.
// Offsets are four less than in the frame layout, because `body` starts behind the length field.
requestCheck parseRequest(const char* body, std::size_t size, requestHeader& h) {
  if (size < requestHeaderSize) return requestCheck::malformed;
  h.operation = getU16(body);
  h.keyNumber = static_cast<std::int8_t>(body[2]);
  h.cursorId = getU32(body + 4);
  h.dataCapacity = getU32(body + 8);
  h.keyCapacity = getU16(body + 12);
  h.dataSize = getU32(body + 14);
  h.keySize = getU16(body + 18);
  // A flag bit other than the lowest makes the frame malformed instead of being ignored.
  if ((body[3] & ~1) != 0) return requestCheck::malformed;
  h.blobList = (body[3] & 1) != 0;
  h.blobListSize = 0;
  const std::uint64_t beforeList = std::uint64_t(requestHeaderSize) + h.dataSize + h.keySize;
  if (h.blobList) {
    // The list's count lies behind data and key, at a place the peer's sizes decide, so it must be
    // shown to lie inside the body before it is read.
    if (beforeList + 4 > size) return requestCheck::malformed;
    h.blobListSize = getU32(body + beforeList);
  }
  // The sizes must fill the body exactly, with neither missing nor trailing bytes. From here on
  // data, key and list are known to lie within `size`.
  if (requestFrameSize(h) - lengthFieldSize != size) return requestCheck::malformed;

  const operationTraits traits = traitsOf(h.operation);
  // A `local` operation such as 25 is answered by the client, so it counts as unknown when it
  // arrives here; the `transport` one passes.
  if (!traits.known || traits.route == routing::local) return requestCheck::unknownOperation;
  if (h.blobList && !traits.blobsIn) return requestCheck::blobListNotExpected;
  // The capacity is the caller's whole data length, and the bytes sent are part of it, so they
  // cannot be more.
  if (h.dataSize > h.dataCapacity) return requestCheck::dataTooLong;
  switch (traits.data) {
    case dataInput::none:
      if (h.dataSize != 0) return requestCheck::dataNotExpected;
      break;
    case dataInput::whole:
      break;
    case dataInput::blobValue:
      // A blob value starts with a u32 size and a u16 field number, so 1 to 5 bytes cannot hold
      // its head. No data at all passes.
      if (h.dataSize != 0 && h.dataSize < 6) return requestCheck::dataTooLong;
      break;
    case dataInput::bookmark:
      if (h.dataSize > 4) return requestCheck::dataTooLong;
      break;
    case dataInput::request:
      // The request says how long it is; it may not claim less than it sent.
      if (h.dataSize >= 2 && getU16(body + requestHeaderSize) < h.dataSize)
        return requestCheck::dataTooLong;
      break;
  }
  if (!traits.keyIn && h.keySize != 0) return requestCheck::keyNotExpected;
  if (h.keySize > h.keyCapacity) return requestCheck::keyTooLong;
  return requestCheck::ok;
}

// Several outcomes share one status, so the caller of the engine cannot tell a malformed frame
// from an unknown operation or an unexpected key.
std::int16_t statusFor(requestCheck check) {
  switch (check) {
    case requestCheck::ok:
      return 0;
    case requestCheck::malformed:
    case requestCheck::unknownOperation:
    case requestCheck::dataNotExpected:
    case requestCheck::keyNotExpected:
    case requestCheck::blobListNotExpected:
      return statusInvalidOperation;
    case requestCheck::dataTooLong:
      return statusDataBufferTooShort;
    case requestCheck::keyTooLong:
      return statusKeyBufferTooShort;
  }
  return statusInvalidOperation;
}

// `request` must be the header of the request this reply answers, since its operation and
// capacities set the limits. `h` is overwritten even when the result is false.
bool parseReply(const char* body, std::size_t size, const requestHeader& request,
                replyHeader& h) {
  if (size < replyHeaderSize) return false;
  h.status = static_cast<std::int16_t>(getU16(body));
  const unsigned flags = static_cast<unsigned char>(body[2]);
  if ((flags & ~3u) != 0 || body[3] != 0) return false;
  h.dataReturned = (flags & 1) != 0;
  h.keyReturned = (flags & 2) != 0;
  h.cursorId = getU32(body + 4);
  h.dataSize = getU32(body + 8);
  h.keySize = getU16(body + 12);
  // Widened to 64 bits so that a large data size cannot wrap round to the real body length.
  if (static_cast<std::uint64_t>(replyHeaderSize) + h.dataSize + h.keySize != size) return false;
  const operationTraits traits = traitsOf(request.operation);
  // With the flag set, the operation must be one that returns data and the size must fit: 120
  // bytes against a capacity of 100 fails. Without the flag the size must be 0. The key follows
  // the same rule below.
  if (h.dataReturned ? (!traits.dataOut || h.dataSize > request.dataCapacity) : h.dataSize != 0)
    return false;
  if (h.keyReturned ? (!traits.keyOut || h.keySize > request.keyCapacity) : h.keySize != 0)
    return false;
  return true;
}

// The zero fill also sets the reserved field at offset 6, which `clientLocalGreeting` overwrites.
std::string clientGreeting() {
  std::string g(clientGreetingSize, '\0');
  std::memcpy(&g[0], greetingMagic, 4);
  putU16(&g[4], protocolVersion);
  return g;
}

std::string serverGreeting(std::uint64_t sessionToken) {
  std::string g(serverGreetingSize, '\0');
  std::memcpy(&g[0], greetingMagic, 4);
  putU16(&g[4], protocolVersion);
  putU64(&g[8], sessionToken);
  return g;
}

namespace {
constexpr std::uint16_t refusedBusy = 1;
}  // namespace

// A normal greeting with token 0 and the reserved field set; `isServerRefusal` looks for both.
std::string serverRefusal() {
  std::string g = serverGreeting(0);
  putU16(&g[6], refusedBusy);
  return g;
}

// The version is not compared, so a refusal is recognised from a server of another version too.
bool isServerRefusal(const char* bytes) {
  return std::memcmp(bytes, greetingMagic, 4) == 0 && getU16(bytes + 6) == refusedBusy &&
         getU64(bytes + 8) == 0;
}

// The reserved field is not looked at, so a greeting that announces a ticket passes as well;
// `announcesTicket` tells the two apart.
bool acceptClientGreeting(const char* bytes) {
  return std::memcmp(bytes, greetingMagic, 4) == 0 && getU16(bytes + 4) == protocolVersion;
}

// `ticket` must point to localTicketSize bytes. They are appended by count, so zero bytes inside
// are kept, and the result is 8 + 16 = 24 bytes.
std::string clientLocalGreeting(const char* ticket) {
  std::string g = clientGreeting();
  putU16(&g[6], localRouteGreeting);
  g.append(ticket, localTicketSize);
  return g;
}

// Needs only the first 8 bytes, so a reader can decide from them whether to read the 16 ticket
// bytes that follow.
bool announcesTicket(const char* bytes) {
  return acceptClientGreeting(bytes) && getU16(bytes + 6) == localRouteGreeting;
}

// `sessionToken` is set only on success and keeps its old value otherwise.
bool acceptServerGreeting(const char* bytes, std::uint64_t& sessionToken) {
  if (std::memcmp(bytes, greetingMagic, 4) != 0 || getU16(bytes + 4) != protocolVersion ||
      isServerRefusal(bytes))
    return false;
  sessionToken = getU64(bytes + 8);
  return true;
}

}  // namespace qlm::db::engine::protocol
