#ifndef QLM_DB_ENGINE_CLIENT_CONNECTION_H
#define QLM_DB_ENGINE_CLIENT_CONNECTION_H

// One session of the engine client: a connection to a server (one
// server session; over the server's Unix-domain socket when the URI names
// this host and the server proves itself there, else over TCP), or a core
// session of a local database served in this process
// (local_connection.h). It carries out one engine call at a time and
// copies the reply into the caller's buffers, never past the capacities the
// request gave.
//
// Shared by the registry and the calls in flight (shared_ptr). `call` is
// safe from several threads: calls on one connection are serialised. Once a
// call finds the connection broken, the connection is dead for good and
// every later call fails at once; the session then ends (its transaction is
// aborted and its files closed).

#include "qlm/db/engine/client/uri.h"
#include "qlm/db/engine/protocol/wire.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qlm::db::engine::client {

// How long a host may take to accept and greet before it counts as not
// answering.
constexpr int connectTimeoutMilliseconds = 3000;

class connection {
public:
  // Connects to a server and greets (then moves to its local route when
  // it offers one, local_route.h). Null, with a one-line reason, when the
  // host cannot be reached or does not speak our protocol; `refused` then
  // tells whether it was our server refusing the connection (too many
  // connections).
  static std::shared_ptr<connection> open(const serverAddress& address, std::string& error,
                                          bool& refused);

  virtual ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  std::uint64_t sessionToken() const { return m_sessionToken; }
  bool alive() const { return m_alive.load(); }

  // Sends `request` with its data and key bytes (and its blob list) and
  // waits for the reply.
  // Returned data goes to `dataOut` (or, when `dataSink` is given, replaces
  // its contents), a returned key to `keyOut`; each at most the capacity the
  // request named. False when the connection broke or the reply broke the
  // format; `reply` is then undefined.
  virtual bool call(const protocol::requestHeader& request, const void* data, const void* key,
                    void* dataOut, void* keyOut, protocol::replyHeader& reply,
                    std::string* dataSink = nullptr, const std::string* blobList = nullptr) = 0;

  // What this library keeps for one cursor.
  struct cursorMemory {
    // Memory the caller may read after an operation on the cursor (the
    // blob values of the last read): kept until the next such call on the
    // cursor, its close, or the end of the connection.
    std::string area;
    // The blob values sent (operation 92) for the cursor's next write: the
    // finished rows as a blob list (wire.h), and the row being sent. They
    // travel with that write instead of costing round trips of their own.
    std::string list;
    std::string openRow;
    // `list` is what a refused write carried: it stays for that write's
    // retry (sent without 92 again), and the next 92 replaces it.
    bool listOfRefusedWrite = false;
  };
  // Runs `use` on the cursor's memory under the lock that guards every
  // cursor's memory: two threads on one cursor (a client id shared by
  // threads), or a close on another thread, never meet inside it.
  template <class function>
  auto withCursorMemory(std::uint32_t cursorId, function&& use) {
    std::lock_guard<std::mutex> lock(m_areasMutex);
    return use(m_areas[cursorId]);
  }
  // Forgets a cursor's memory (at its close, or when the server hands its
  // id to a new cursor).
  void dropCursorArea(std::uint32_t cursorId);
  // Forgets every cursor's memory (the session closed all its files).
  void dropCursorAreas();

  // Ends the connection and its session; later calls fail.
  virtual void close() = 0;

protected:
  explicit connection(std::uint64_t sessionToken);

  const std::uint64_t m_sessionToken;
  std::atomic<bool> m_alive{true};

private:
  std::mutex m_areasMutex;
  std::map<std::uint32_t, cursorMemory> m_areas;
};

}  // namespace qlm::db::engine::client

#endif
