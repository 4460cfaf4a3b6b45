#ifndef QLM_DB_ENGINE_SERVER_SERVER_H
#define QLM_DB_ENGINE_SERVER_SERVER_H

// The engine server's network side: accepts connections on a listening
// socket and serves each in a thread of its own, with one core session per
// connection. A connection that breaks, even inside a frame, ends only its
// own session (the core then aborts its transaction and closes its files).
//
// Hostile or broken peers cost little: a connection over the limit, or one
// that arrives when no descriptor is left, is refused at once with a
// refusal greeting (refusals at the limit are told on standard error,
// refusal_report.h); one that never greets or stalls inside a request is
// closed after the stall time-out. A connection's socket is closed as soon
// as its session ends, so its descriptor serves the next client at once.
// The accept loop wakes at least every `turnMilliseconds` to join finished
// connection threads and to notice a stop, whatever accept is doing.
//
// Clients on the server's own host may move to a Unix-domain socket it
// also listens on (the local route, wire.h): their sessions are served by
// the same code, under the same limits and time-outs; only the stream
// differs. Only a TCP peer at a loopback address is offered the route: the
// offer names the data directory and opens a session, which a peer on
// another host has no use for. A connection on the socket counts against
// the limit like any other; the TCP connection that offered its ticket ends
// when the ticket is used, and its slot goes with it. That connection must
// then be idle: its ticket is withdrawn as soon as it sends another
// request, so that a slot is never freed under a request still running and
// the limit bounds the sessions at work.
//
// The server borrows the engine and the listening sockets; all must
// outlive it. `run` blocks the calling thread; `stop` may be called from
// any thread (a signal-handling thread, say) and makes `run` return once
// every connection thread has finished, or after `drainSeconds` without.

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/server/refusal_report.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qlm::db::engine::server {

struct serverLimits {
  std::size_t maxConnections = 512;
  int stallTimeoutMilliseconds = 30000;
};

class server {
public:
  static constexpr int turnMilliseconds = 100;
  static constexpr int drainSeconds = 10;

  server(core::engine& storage, int listenFd, const serverLimits& limits = serverLimits());
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Offers the local route through this listening Unix-domain socket, at
  // `path`; before `run`.
  void offerLocalRoute(int localListenFd, const std::string& path);

  // False when a connection thread was still busy `drainSeconds` after the
  // stop: the server must then end without its destructor or the engine's,
  // which would wait for that thread.
  bool run();
  void stop();

private:
  struct client {
    // Guards `link` between its thread, which closes it when the session
    // ends, and a stop that wakes it.
    std::mutex linkMutex;
    std::unique_ptr<protocol::stream> link;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool local = false;  // came through the Unix-domain socket
    bool mayTakeLocalRoute = false;  // a TCP peer at a loopback address
    // Whether it holds one of the `m_served` slots (until it ends, or its
    // ticket moves its client to the socket).
    std::atomic<bool> counted{true};
    std::string ticket;  // its outstanding ticket, under m_ticketMutex
    // Whether it may hold a ticket: set and cleared by its own thread alone,
    // so that the requests of the others take no shared lock.
    bool mayHoldTicket = false;
    bool moved = false;  // its ticket was used, under m_ticketMutex
  };
  struct pendingTicket {
    std::string proof;
    client* issuer;  // alive while the ticket is listed
  };

  void serve(client& peer, std::uint64_t sessionToken);
  // Joins the threads of finished connections.
  void reapFinished();
  // Wakes every connection thread (its session then ends).
  void wakeAll();
  // The end of a connection: its socket closed, its slot free.
  void finish(client& peer);
  void startServing(std::unique_ptr<protocol::stream> link, bool local);
  // Takes what waits on one listener: serves it, or refuses it over the
  // limit. False when the listener broke.
  bool acceptWaiting(int listenFd, bool local);
  // Takes one waiting connection only to refuse it, using the descriptor
  // kept in reserve when none is left. False when none could be taken.
  bool refuseWaiting(int listenFd);
  // The greeting of a connection; false when its session is not to start.
  bool greet(client& peer, std::uint64_t sessionToken);
  // The local route: a ticket for `peer` (replacing its last one) and the
  // offer to send (ticket, proof, path); false when there is no route.
  bool issueTicket(client& peer, std::string& offer);
  // Uses up a ticket: its proof, and the end of the connection it came
  // through. False for an unknown ticket.
  bool redeemTicket(const std::string& ticket, std::string& proof);
  void withdrawTicket(client& peer);
  // Before a request of `peer` runs: withdraws its ticket. False when the
  // ticket was used already, and the request must not run.
  bool beginRequest(client& peer);

  core::engine& m_engine;
  const int m_listenFd;
  const serverLimits m_limits;
  int m_reserveFd = -1;
  const std::uint64_t m_runNonce;
  std::atomic<std::uint32_t> m_sessions{0};
  std::atomic<std::size_t> m_served{0};  // connections whose session runs
  std::atomic<bool> m_stopping{false};
  refusalReport m_refusals;  // of the accept loop
  std::mutex m_mutex;
  std::list<std::unique_ptr<client>> m_clients;
  int m_localListenFd = -1;
  std::string m_localPath;
  std::mutex m_ticketMutex;  // taken before any client's linkMutex
  std::map<std::string, pendingTicket> m_tickets;
};

}  // namespace qlm::db::engine::server

#endif
