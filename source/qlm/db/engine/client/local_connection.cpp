#include "qlm/db/engine/client/local_connection.h"

#include "qlm/db/engine/client/local_store.h"
#include "qlm/db/engine/dispatch/execute.h"
#include "qlm/db/protocol/nubo/engine_status.h"
#include "qlm/db/protocol/nubo/operation_bias.h"


#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <random>

namespace qlm::db::engine::client {
namespace {

// A child forked from a process that has used local databases holds a copy
// of the parent's stores without their threads: touching them could corrupt
// what the parent writes. Its calls fail, its new opens are refused, and it
// closes nothing.
bool inheritedByFork() { return localStore::inheritedByFork(); }

constexpr std::int16_t statusIoError = ::qlm::db::protocol::nubo::engineStatus::ioError;

// Close (1), reset (28) and stop (25): what a program does to let go of a
// store, answered even when the store is lost.
bool letsGo(std::uint16_t operation) {
  const std::uint16_t base = protocol::baseOperation(operation);
  return base == 1 || base == 25 || base == 28;
}

// The reads that land on records: they acknowledge nothing the lost store
// would not keep.
bool readsOnly(std::uint16_t operation) {
  return ::qlm::db::protocol::nubo::landsOnRecord(protocol::baseOperation(operation));
}

class localConnection : public connection {
public:
  localConnection(std::shared_ptr<localStore> store, std::uint64_t token)
      : connection(token), m_store(std::move(store)), m_session(m_store->engine().openSession()) {}
  ~localConnection() override { close(); }

  bool call(const protocol::requestHeader& request, const void* data, const void* key,
            void* dataOut, void* keyOut, protocol::replyHeader& reply, std::string* dataSink,
            const std::string* blobList) override {
    // Checked before the mutex: a thread of the parent may have held it
    // when the process forked, and in the child nobody ever releases it.
    if (inheritedByFork()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_session) return false;
    // Checked where a call could acknowledge what the lost store would not
    // keep; a read or write inside an open transaction or snapshot leaves
    // that to the call that ends it, and saves the check's system call.
    if (!letsGo(request.operation) && !m_session->withinOpenUnit(request.operation) &&
        (readsOnly(request.operation) ? m_store->lostLately() : m_store->lost())) {
      reply = protocol::replyHeader();
      reply.status = statusIoError;
      reply.cursorId = request.cursorId;
      return true;
    }
    dispatch::execute(*m_session, request, static_cast<const char*>(data),
                      static_cast<const char*>(key), blobList ? blobList->data() : nullptr,
                      m_call, m_result, reply);
    if (dataSink != nullptr)
      dataSink->assign(m_result.data, 0, reply.dataSize);
    else if (reply.dataReturned && reply.dataSize)
      std::memcpy(dataOut, m_result.data.data(), reply.dataSize);
    if (reply.keyReturned && reply.keySize)
      std::memcpy(keyOut, m_result.key.data(), reply.keySize);
    return true;
  }

  // The session goes before the store it lives in.
  void close() override {
    if (inheritedByFork()) {
      m_alive = false;
      // Left as they are: closing the parent's copies would write its files.
      m_session.release();
      new std::shared_ptr<localStore>(std::move(m_store));
      return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alive = false;
    m_session.reset();
    m_store.reset();
  }

private:
  std::mutex m_mutex;
  std::shared_ptr<localStore> m_store;
  std::unique_ptr<core::session> m_session;
  core::request m_call;
  core::reply m_result;
};

// Session tokens of this process: a random high half, so that a block
// written in another process (or for a server) is not taken for ours.
std::uint64_t nextToken() {
  static const std::uint64_t run = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | 0x80000000ull;
  }();
  static std::atomic<std::uint32_t> counter{0};
  return run | (++counter & 0x7FFFFFFFu);
}

// Every local connection of the process, closed at exit. The handler is
// registered after the first store has opened, so it runs before the
// storage's own static objects (made during that open) are destroyed.
class liveConnections {
public:
  void add(const std::shared_ptr<connection>& link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_links.remove_if([](const std::weak_ptr<connection>& w) { return w.expired(); });
    m_links.push_back(link);
  }
  void closeAll() {
    std::list<std::weak_ptr<connection>> links;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      links.swap(m_links);
    }
    for (const auto& w : links)
      if (auto link = w.lock()) link->close();
  }

private:
  std::mutex m_mutex;
  std::list<std::weak_ptr<connection>> m_links;
};

liveConnections& live() {
  static auto* const single = new liveConnections();  // still there for the exit handler
  return *single;
}

void closeAtExit() {
  if (!inheritedByFork()) live().closeAll();
}

}  // namespace

std::shared_ptr<connection> openLocalConnection(const std::string& directory, bool create,
                                                std::int16_t& status) {
  constexpr std::int16_t statusFileLocked = ::qlm::db::protocol::nubo::engineStatus::fileLocked;
  if (inheritedByFork()) {
    status = statusFileLocked;  // the parent owns the stores
    return nullptr;
  }
  std::shared_ptr<localStore> store;
  status = localStore::open(directory, create, store);
  if (status != 0) return nullptr;
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(closeAtExit); });
  auto link = std::make_shared<localConnection>(std::move(store), nextToken());
  live().add(link);
  return link;
}

}  // namespace qlm::db::engine::client
