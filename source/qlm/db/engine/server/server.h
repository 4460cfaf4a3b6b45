#ifndef QLM_DB_ENGINE_SERVER_SERVER_H
#define QLM_DB_ENGINE_SERVER_SERVER_H

// The engine server's network side: accepts connections on a listening
// socket and serves each in a thread of its own, with one core session per
// connection. A connection that breaks, even inside a frame, ends only its
// own session (the core then aborts its transaction and closes its files).
//
// The server borrows the engine and the listening socket; both must
// outlive it. `run` blocks the calling thread; `stop` may be called from
// any thread (a signal-handling thread, say) and makes `run` return once
// every connection thread has finished.

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/protocol/socket.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qlm {
namespace db {
namespace engine {
namespace server {

class server {
public:
  server(core::engine& storage, int listenFd);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  void run();
  void stop();

private:
  struct client {
    std::unique_ptr<protocol::stream> link;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void serve(client& peer, std::uint64_t sessionToken);
  void reapFinished();

  core::engine& m_engine;
  const int m_listenFd;
  const std::uint64_t m_runNonce;
  std::atomic<std::uint32_t> m_sessions{0};
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::list<std::unique_ptr<client>> m_clients;
};

}  // namespace server
}  // namespace engine
}  // namespace db
}  // namespace qlm

#endif
