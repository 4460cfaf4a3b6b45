#ifndef QLM_DB_ENGINE_CORE_ENGINE_H
#define QLM_DB_ENGINE_CORE_ENGINE_H

// The record engine's core: every record operation of every client, carried
// out on the files of one data directory (a RocksDB database).
//
// An `engine` owns the storage and is shared by all sessions; it is safe to
// use from several threads at once. A `session` is one client of the
// engine (the server makes one per connection): it owns that client's
// cursors, transaction, snapshot and record locks, and belongs to one thread
// at a time. Destroying a session aborts its transaction and closes its
// cursors.
//
// The core knows nothing of sockets or position blocks: a request names its
// cursor by the id the core handed out when the file was opened.

#include <cstdint>
#include <memory>
#include <string>

namespace qlm {
namespace db {
namespace engine {
namespace core {

// One engine call as it reaches the core.
struct request {
  std::uint16_t operation = 0;  // operation code, biases included
  std::int8_t keyNumber = 0;    // key number or the operation's mode
  std::uint32_t cursorId = 0;   // the open file this call is on; 0 = none
  std::string data;             // the bytes of the data buffer the operation reads
  std::uint32_t dataCapacity = 0;  // the caller's data length: room for the reply
  std::string key;              // the bytes of the key buffer the operation reads
  std::uint16_t keyCapacity = 0;   // the caller's key length: room for the reply
};

// What goes back to the caller.
struct reply {
  std::int16_t status = 0;
  std::uint32_t cursorId = 0;   // the cursor an open created, else the request's
  bool dataReturned = false;    // whether `data` replaces the caller's data buffer
  std::string data;             // its size is the returned data length
  bool keyReturned = false;     // whether `key` replaces the caller's key buffer
  std::string key;
};

struct options {
  std::string dataDirectory;    // created when missing
  bool syncEveryCommit = false; // fsync each commit, not only write the log
};

class session;

class engine {
public:
  // Opens (or creates) the storage; throws std::runtime_error with a one-line
  // reason when the directory cannot be used.
  explicit engine(const options& settings);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  std::unique_ptr<session> openSession();

  struct state;
private:
  std::unique_ptr<state> m_state;
};

class session {
public:
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Carries out one operation. Never throws for bad input: a malformed
  // request gives a status.
  reply execute(const request& call);

  struct state;
private:
  friend class engine;
  explicit session(engine::state& owner);
  std::unique_ptr<state> m_state;
};

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm

#endif
