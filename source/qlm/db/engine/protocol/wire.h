#ifndef QLM_DB_ENGINE_PROTOCOL_WIRE_H
#define QLM_DB_ENGINE_PROTOCOL_WIRE_H

// The wire format between the engine client library and the server: how
// one engine call travels as a request frame and comes back as a reply
// frame, and which bytes of the caller's buffers each operation carries.
// Client and server both use this header, so the two cannot drift.
//
// Everything here is plain data and pure functions: safe from any thread.
// Decoders never trust a length they read; each is checked against the
// bytes actually present and the limits below before anything is used.
//
// Byte order: every integer is little-endian.
//
// A connection starts with a greeting each way:
//
//   client -> server, 8 bytes                server -> client, 16 bytes
//   offset size field                        offset size field
//   0      4    magic "QLMW"                 0      4    magic "QLMW"
//   4      2    u16 protocol version (1)     4      2    u16 protocol version
//   6      2    u16 reserved, 0              6      2    u16 reserved, 0
//                                            8      8    u64 session token
//
// The session token names the server session behind the connection; it is
// unique across the server's restarts (high half random per server run).
// A server that speaks another version answers with its own version and
// closes the connection. A server that cannot take the connection (it
// serves as many as it may, or has no descriptor left) answers with token
// 0 and reserved field 1, then closes it.
//
// The local route. A client that reached the server over TCP at a loopback
// address may move to the server's Unix-domain socket. As its first request
// on the TCP connection it sends operation `localRouteOperation` (no data,
// no key, data capacity for the answer); a server without such a socket
// (or an older one, which does not know the operation) answers a status
// other than 0, and the client stays on TCP. So does one whose TCP peer
// address is not a loopback address: the route is not offered to it. Otherwise the reply's data is
//   offset size  field
//   0      16    ticket: names this offer on the socket
//   16     16    proof: the server's secret, never sent anywhere else
//   32     rest  the socket's absolute path (no NUL)
// The client connects to the path and greets with reserved field
// `localRouteGreeting`, the ticket right behind the 8 greeting bytes. The
// server answers its 16-byte greeting (a new session token) followed by
// the proof, in one write and only once the ticket is used, and ends the
// TCP connection the offer came through; the session goes on over the
// socket. A ticket serves once and only while its TCP connection lasts and
// has sent no other request since (the server withdraws it then);
// for an unknown one the server answers a greeting with token 0 and
// closes. Whoever else holds the path learns the ticket but not the proof:
// a client that does not get the proof back closes the socket and goes on
// over its TCP connection (over a new one when nothing at all came back in
// time, since the server may have used the ticket and ended the first).
// The socket serves only greetings with a ticket.
//
// Then frames, strictly one reply per request, in order. Every frame is a
// u32 body length followed by that many body bytes.
//
// Request frame:
//   offset size         field
//   0      4            u32 body length = 20 + data size + key size
//                           (+ 4 + blob list size with flag 1)
//   4      2            u16 operation, bias included
//   6      1            i8  key number (or the operation's mode)
//   7      1            u8  flags: 1 = a blob list follows the key
//   8      4            u32 cursor id (0 = none)
//   12     4            u32 data capacity: the caller's data length, room
//                           for the reply's data
//   16     2            u16 key capacity: the caller's key length
//   18     4            u32 data size: data bytes that follow
//   22     2            u16 key size: key bytes that follow
//   24     data size    data bytes
//   ...    key size     key bytes
//   ...    4            u32 blob list size (flag 1 only)
//   ...    list size    the blob list
//
// Blob list: the rows of blob values the caller sent (operation 92) for
// the write that carries them (2, 3, 70, 40), each a u32 byte count and
// the row's values in the received-blob layout. Operation 92 itself never
// crosses the wire: the engine client keeps the list until the next write.
//
// Reply frame:
//   offset size         field
//   0      4            u32 body length = 14 + data size + key size
//   4      2            i16 status
//   6      1            u8  flags: 1 = data returned, 2 = key returned
//   7      1            u8  reserved, 0
//   8      4            u32 cursor id (the one an open created, else the
//                           request's)
//   12     4            u32 data size: returned data length
//   16     2            u16 key size
//   18     data size    data bytes
//   ...    key size     key bytes
//
// A returned data (key) size never exceeds the request's data (key)
// capacity, and only operations whose traits allow it return data or a key;
// a reply that breaks either rule is a broken connection, not a result.
//
// Which bytes of the caller's buffers each operation sends and may get back
// is one table, in wire.cpp, reached through `traitsOf`; the meaning of
// those bytes is the core's (core/engine.h).

#include "qlm/db/protocol/nubo/engine_status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlm::db::engine::protocol {

constexpr char greetingMagic[4] = {'Q', 'L', 'M', 'W'};
constexpr std::uint16_t protocolVersion = 2;
constexpr std::size_t clientGreetingSize = 8;
constexpr std::size_t serverGreetingSize = 16;

// The local route (above).
constexpr std::uint16_t localRouteOperation = 99;
constexpr std::uint16_t localRouteGreeting = 2;
constexpr std::size_t localTicketSize = 16;
constexpr std::size_t localProofSize = 16;
// Room for the offer's path, which a socket address does not bound (the
// client reaches a longer one through its directory).
constexpr std::uint32_t localRouteAnswerCapacity =
    localTicketSize + localProofSize + 4096;

// The port a server listens on and a URI without a port reaches.
constexpr std::uint16_t defaultPort = 8610;

constexpr std::size_t lengthFieldSize = 4;
constexpr std::size_t requestHeaderSize = 20;  // body bytes before the data
constexpr std::size_t replyHeaderSize = 14;

// The largest frame body either side accepts. A length field above it is a
// lie or an attack: the reader stops before allocating anything.
constexpr std::uint32_t maxFrameBody = 64u * 1024u * 1024u;

// Statuses the protocol layer gives itself, on either side.
namespace engineStatus = ::qlm::db::protocol::nubo::engineStatus;
enum : std::int16_t {
  statusInvalidOperation = engineStatus::badOperation,  // unknown operation, malformed frame
  statusIoError = engineStatus::ioError,  // the engine client could not carry out the call
  statusFileNotOpen = engineStatus::fileNotOpen,  // position block not ours, or of no live session
  statusInvalidFileName = engineStatus::badFileName,  // not a "nubo://" URI, or an unusable one
  statusKeyBufferTooShort = engineStatus::keyBufferTooShort,
  statusDataBufferTooShort = engineStatus::dataBufferTooShort,
  statusServerBusy = engineStatus::serverBusy,
  statusMessageTooLarge = engineStatus::messageTooLarge,
  statusHostNotAnswering = engineStatus::hostNotAnswering,
  statusConnectionLost = engineStatus::connectionLost,
};

// How an operation's data buffer travels to the server.
enum class dataInput : std::uint8_t {
  none,      // nothing: the operation only returns data
  whole,     // every byte of the data length (record images, names, specs)
  bookmark,  // the first 4 bytes at most (bookmark or percentage)
  request,   // an extended-read request: its own u16 total length at offset
             // 0, at most the data length
  blobValue, // one blob value: the engine client turns the caller's `blob`
             // record (size, field number, address) into u32 size, u16 field
             // number and the value's bytes; the server reads them whole
};

// How an operation finds the server session it runs in.
enum class routing : std::uint8_t {
  cursor,   // the open file named by the position block
  uri,      // the host named by a URI in the key (or data) buffer
  session,  // the client's current session (no position block needed)
  local,    // answered by the engine client alone
  transport,  // between the engine client and the server's network side
              // only; never a caller's operation
};

struct operationTraits {
  bool known = false;
  dataInput data = dataInput::none;
  bool keyIn = false;    // the key buffer (key length bytes) is sent
  bool dataOut = false;  // the reply may carry data
  bool keyOut = false;   // the reply may carry a key
  routing route = routing::local;
  bool blobsIn = false;  // a write that may carry the blob list
};

// The operation code without its bias (lock, wait or transaction bias are
// whole hundreds).
inline std::uint16_t baseOperation(std::uint16_t operation) { return operation % 100; }

// The traits of an operation (bias included); `known` false for any code
// this engine does not serve.
operationTraits traitsOf(std::uint16_t operation);

// The bytes of the data buffer an operation sends, given the caller's data
// buffer and data length.
std::uint32_t dataBytesToSend(const operationTraits& traits, const void* data,
                              std::uint32_t dataLength);

struct requestHeader {
  std::uint16_t operation = 0;
  std::int8_t keyNumber = 0;
  std::uint32_t cursorId = 0;
  std::uint32_t dataCapacity = 0;
  std::uint16_t keyCapacity = 0;
  std::uint32_t dataSize = 0;
  std::uint16_t keySize = 0;
  bool blobList = false;  // a blob list follows the key
  std::uint32_t blobListSize = 0;
};

struct replyHeader {
  std::int16_t status = 0;
  bool dataReturned = false;
  bool keyReturned = false;
  std::uint32_t cursorId = 0;
  std::uint32_t dataSize = 0;
  std::uint16_t keySize = 0;
};

// Appends a whole request frame (length field included) to `out`; with
// `header.blobList`, `blobList` holds its `blobListSize` bytes.
void appendRequest(std::string& out, const requestHeader& header, const void* data,
                   const void* key, const void* blobList = nullptr);

// The bytes of a request frame with these sizes, length field included.
std::uint64_t requestFrameSize(const requestHeader& header);

// Blob lists: appends one row; splits a whole list into its rows (false
// when the counts do not fill the bytes exactly).
void appendBlobListRow(std::string& list, const std::string& row);
bool splitBlobList(const char* list, std::size_t size, std::vector<std::string>& rows);

// Appends a whole reply frame (length field included) to `out`.
void appendReply(std::string& out, const replyHeader& header, const void* data,
                 const void* key);

// The outcome of reading a request body; anything but `ok` leaves the
// frame unexecuted.
enum class requestCheck {
  ok,
  malformed,        // sizes disagree with the body length
  unknownOperation,
  dataNotExpected,  // data sent that the operation does not read
  dataTooLong,      // more data than the operation reads, or than its capacity
  keyNotExpected,
  keyTooLong,
  blobListNotExpected,  // a blob list on an operation that writes no record
};

// Parses and checks a request body (the bytes after the length field).
// On `ok`, `header` holds the fields, and the data and key bytes lie at
// body + requestHeaderSize and right behind them; a blob list, 4 bytes
// behind the key (requestBlobListOffset).
requestCheck parseRequest(const char* body, std::size_t size, requestHeader& header);

inline std::size_t requestBlobListOffset(const requestHeader& header) {
  return requestHeaderSize + header.dataSize + header.keySize + 4;
}

// The status a server answers for a request that failed `parseRequest`.
std::int16_t statusFor(requestCheck check);

// Parses and checks a reply body against the request it answers. False for
// any reply that breaks the format or the request's limits.
bool parseReply(const char* body, std::size_t size, const requestHeader& request,
                replyHeader& header);

// Greetings.
std::string clientGreeting();
std::string serverGreeting(std::uint64_t sessionToken);
// The answer of a server that cannot take the connection.
std::string serverRefusal();
// True when `bytes` (serverGreetingSize) are such an answer.
bool isServerRefusal(const char* bytes);
// True when `bytes` (clientGreetingSize of them) greet in our version.
bool acceptClientGreeting(const char* bytes);
// The greeting on the local route: the usual 8 bytes with reserved field
// localRouteGreeting, then the ticket.
std::string clientLocalGreeting(const char* ticket);
// True when the 8 greeting bytes announce a ticket behind them.
bool announcesTicket(const char* bytes);
// True when `bytes` (serverGreetingSize) greet in our version, and do not
// refuse; sets the token.
bool acceptServerGreeting(const char* bytes, std::uint64_t& sessionToken);

// Little-endian field access, for this format and the layouts it carries.
inline void putU16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v);
  at[1] = static_cast<char>(v >> 8);
}
inline void putU32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}
inline void putU64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(v >> (8 * i));
}
inline std::uint16_t getU16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) |
                                    (static_cast<unsigned char>(at[1]) << 8));
}
inline std::uint32_t getU32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}
inline std::uint64_t getU64(const char* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

}  // namespace qlm::db::engine::protocol

#endif
