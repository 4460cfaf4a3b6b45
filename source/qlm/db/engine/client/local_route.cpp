#include "qlm/db/engine/client/local_route.h"

#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/wire.h"

#include <string>

namespace qlm::db::engine::client {
namespace {

namespace wire = protocol;

// Compares all bytes whatever the first difference: how long the check
// took tells a peer nothing.
bool sameBytes(const char* a, const char* b, std::size_t size) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < size; ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

localRouteOutcome takeLocalRoute(wire::stream& tcp, int timeoutMilliseconds,
                                 std::unique_ptr<wire::stream>& local,
                                 std::uint64_t& sessionToken) {
  wire::requestHeader request;
  request.operation = wire::localRouteOperation;
  request.dataCapacity = wire::localRouteAnswerCapacity;
  std::string frame;
  wire::appendRequest(frame, request, nullptr, nullptr);
  const char* body = nullptr;
  std::size_t size = 0;
  wire::replyHeader reply;
  if (!tcp.writeAll(frame) || tcp.readFrame(body, size) != wire::stream::readResult::ok ||
      !wire::parseReply(body, size, request, reply))
    return localRouteOutcome::tcpSpent;
  // An older server, or one without a socket, says so with a status.
  constexpr std::size_t secrets = wire::localTicketSize + wire::localProofSize;
  if (reply.status != 0 || !reply.dataReturned || reply.dataSize <= secrets)
    return localRouteOutcome::stayed;
  const char* offer = body + wire::replyHeaderSize;
  const std::string ticket(offer, wire::localTicketSize);
  const std::string proof(offer + wire::localTicketSize, wire::localProofSize);
  const std::string path(offer + secrets, reply.dataSize - secrets);
  if (path[0] != '/' || path.find('\0') != std::string::npos) return localRouteOutcome::stayed;

  std::string error;
  std::unique_ptr<wire::stream> link = wire::connectLocal(path, error);
  if (!link) return localRouteOutcome::stayed;
  link->setStallTimeout(timeoutMilliseconds);
  // The answer is read even when the greeting could not go: a server that
  // refuses the connection may have answered and closed already.
  link->writeAll(wire::clientLocalGreeting(ticket.data()));
  // Silence leaves open whether the server used the ticket, which ends the
  // TCP connection.
  if (!link->inputWithin(timeoutMilliseconds)) return localRouteOutcome::tcpSpent;
  // Having used the ticket, the server sends its greeting and the proof in
  // one piece; anything else (a refusal, an unknown ticket, a close, an
  // impostor's guess) comes from one that did not use it.
  char answer[wire::serverGreetingSize + wire::localProofSize];
  std::uint64_t token = 0;
  if (!link->readExact(answer, sizeof answer) || !wire::acceptServerGreeting(answer, token) ||
      token == 0 ||
      !sameBytes(answer + wire::serverGreetingSize, proof.data(), wire::localProofSize))
    return localRouteOutcome::stayed;
  link->setStallTimeout(0);
  local = std::move(link);
  sessionToken = token;
  return localRouteOutcome::taken;
}

}  // namespace qlm::db::engine::client
