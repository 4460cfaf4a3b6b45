/*
 * Finds, opens and drops the connections that the calls of one client id share, keyed by server
 * address or local directory. Both ways to connect go through linkFor, which searches under the
 * mutex, opens without it and looks again before storing. The table holds shared pointers, while a
 * client's current connection is a weak one set by bySession or makeCurrent, so it does not keep a
 * dropped connection alive. Lookups test alive() before they hand a connection out.
 */
#include "qlm/db/engine/client/registry.h"

#include "qlm/db/engine/client/local_connection.h"

#include <pthread.h>

namespace qlm::db::engine::client {

registry& registry::instance() {
  // The table's mutex is held across fork (it is only ever held for a few
  // map steps), so that a forked child never finds it taken by a thread it
  // does not have.
  static registry* const single = [] {
    auto* made = new registry();
    pthread_atfork([] { instance().m_mutex.lock(); }, [] { instance().m_mutex.unlock(); },
                   [] { instance().m_mutex.unlock(); });
    return made;
  }();
  return *single;
}

// Two threads of one client may both find nothing and both call `make`; the second look under the
// lock lets one result win. A failed `make` returns null and adds no entry, so the next call tries
// again.
template <class maker>
std::shared_ptr<connection> registry::linkFor(const clientKey& client, const std::string& where,
                                              maker make) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto c = m_clients.find(client);
    if (c != m_clients.end()) {
      auto s = c->second.byServer.find(where);
      if (s != c->second.byServer.end()) {
        if (s->second->alive()) return s->second;
        // Dropped before the new attempt, so a broken connection does not stay in the table if
        // that attempt fails.
        c->second.byServer.erase(s);
      }
    }
  }
  std::shared_ptr<connection> made = make();
  if (!made) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The subscripts create missing entries: closeAll may have erased the client while the
  // connection was being opened.
  std::shared_ptr<connection>& slot = m_clients[client].byServer[where];
  if (slot && slot->alive()) {
    made->close();  // another thread of this client got there first
    return slot;
  }
  slot = made;
  return made;
}

std::shared_ptr<connection> registry::connectionTo(const clientKey& client,
                                                   const serverAddress& server, bool& refused) {
  refused = false;
  // Connecting may take the whole time-out: linkFor does it outside the lock.
  return linkFor(client, server.key(), [&server, &refused] {
    std::string error;
    return connection::open(server, error, refused);
  });
}

std::shared_ptr<connection> registry::localConnectionTo(const clientKey& client,
                                                        const std::string& directory,
                                                        bool create, std::int16_t& status) {
  // Stays 0 when a live session is reused, since `make` does not run then.
  status = 0;
  // Server keys never start with '/': a host name holds none.
  return linkFor(client, "/" + directory, [&] {
    return openLocalConnection(directory, create, status);
  });
}

std::shared_ptr<connection> registry::bySession(const clientKey& client,
                                                std::uint64_t sessionToken) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto c = m_clients.find(client);
  if (c == m_clients.end()) return nullptr;
  for (const auto& s : c->second.byServer) {
    if (s.second->sessionToken() == sessionToken && s.second->alive()) {
      // Transactions and snapshots follow the server the client works on.
      c->second.current = s.second;
      return s.second;
    }
  }
  return nullptr;
}

std::shared_ptr<connection> registry::current(const clientKey& client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto c = m_clients.find(client);
  if (c == m_clients.end()) return nullptr;
  // Expired once the last shared pointer is gone, which gives null here just as a broken
  // connection does.
  std::shared_ptr<connection> link = c->second.current.lock();
  return link && link->alive() ? link : nullptr;
}

void registry::makeCurrent(const clientKey& client, const std::shared_ptr<connection>& link) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_clients[client].current = link;
}

std::vector<std::shared_ptr<connection>> registry::connectionsOf(const clientKey& client) {
  std::vector<std::shared_ptr<connection>> links;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto c = m_clients.find(client);
  if (c == m_clients.end()) return links;
  for (const auto& s : c->second.byServer)
    if (s.second->alive()) links.push_back(s.second);
  return links;
}

void registry::closeAll(const clientKey& client) {
  clientState gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto c = m_clients.find(client);
    if (c == m_clients.end()) return;
    // Moved out under the lock and closed after it, so that other clients need not wait for the
    // closing. Calls that start meanwhile no longer find these connections.
    gone = std::move(c->second);
    m_clients.erase(c);
  }
  for (const auto& s : gone.byServer) s.second->close();
}

void registry::forget(const std::shared_ptr<connection>& link) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& c : m_clients) {
    for (auto s = c.second.byServer.begin(); s != c.second.byServer.end(); ++s) {
      // Compared by pointer, not by key: a newer connection already stored for the same server
      // stays. The erase invalidates `s`, so the search ends here.
      if (s->second == link) {
        c.second.byServer.erase(s);
        return;
      }
    }
  }
}

}  // namespace qlm::db::engine::client
