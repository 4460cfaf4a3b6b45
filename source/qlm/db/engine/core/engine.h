#ifndef QLM_DB_ENGINE_CORE_ENGINE_H
#define QLM_DB_ENGINE_CORE_ENGINE_H

// The record engine's core: every record operation of every client, carried
// out on the files of one data directory (a RocksDB database).
//
// An `engine` owns the storage and is shared by all sessions; it is safe to
// use from several threads at once. A `session` is one client of the
// engine (the server makes one per connection): it owns that client's
// cursors, transaction, snapshot and record locks, and belongs to one thread
// at a time. Destroying a session aborts its transaction, releases its locks
// and closes its cursors; every session must be destroyed before its engine.
//
// The core knows nothing of sockets or position blocks: a request names its
// cursor by the id the core handed out when the file was opened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlm/db/engine/core/reopen_backoff.h"

namespace rocksdb {
class Env;
}

namespace qlm::db::engine::core {

// Which bytes each operation reads and what it answers. "data" is the
// caller's data buffer up to the data length it passed, "key" its key buffer
// up to the key length; the caller's lengths arrive as the capacities. An
// operation never returns more than the capacity: when its answer does not
// fit it gives 22 (data) or 21 (key) and returns nothing. Anything not
// listed is neither read nor returned. The operation code may carry a bias
// (a multiple of 100): lock biases up to 400 on reads, any on 19.
//
//   op      reads                          returns (on status 0)
//   0       key: URI (nubo://host/db?dbfile=file, up to a NUL);
//           data: owner name (up to a NUL) when given
//                                          cursorId of the new cursor
//   1       -                              cursorId 0
//   2       data: record image             key: key image of the record;
//                                          data: the image again when the
//                                          engine filled auto-increment values
//   3, 70   data: record image; 70 also key: the key value of the record
//   4       -
//   71      key: the key value
//   5, 8-11 key: key value (at least the key's image length)
//                                          data: record; key: its key image
//   6, 7, 12, 13, 24, 33-35                data: record (6, 7, 12, 13 also key)
//   14      key: URI; data: file spec (key number 0/-1) or definition image
//           (1); -128 drop: key URI; -127 rename and -126 swap: data URI
//           (old / first) and key URI (new / second), one database
//   15      -                              data: 16-byte head (record length at
//                                          0, count u32 at 6) + 16 per segment
//   17      key: directory text            (18) key: the directory + NUL
//   19-21, 25, 28, 88, 89 -                (no cursor needed)
//   22      -                              data: 4-byte bookmark
//   23      data: 4-byte bookmark          data: record; key: its key image
//   26      -                              data: 2 version entries (10 bytes),
//                                          the database server and this module;
//                                          the client puts its own in front
//   27      data: 4-byte bookmark (key number -1)
//   29      key (else data): owner name up to a NUL; key number: owner mode
//   30, 90  -
//   31      data: key specs (16 bytes per segment); key number +128:
//           the key number is taken from the first key spec
//   32      - (key number; +128: the other keys keep their numbers)
//   36-39, 72, 73, 95
//           data: extended-read request (extended_read.h); 72, 73, 95 also
//           key: the key value (72/73)     data: the reply rows, also with
//                                          the statuses 9, 60 and 64
//   40      data: u16 count, then per record u16 length + image
//                                          data: u16 count inserted
//   42      data: file list (ignored)
//   44      data: 4-byte percentage        data: record; key: its key image
//   45      data: 4-byte bookmark (key number -1)
//                                          data: 4-byte percentage 0..10000
//   78      key: URI (key number 0/3 connect, 1 disconnect)
//   92      data: one blob value, u32 size + u16 field number + the bytes
//           (the bytes behind the client's pointer); no data with key number
//           131 (-125) ends a row; no data otherwise ends the list. The next
//           insert or update takes the first row, a bulk insert one row per
//           record; values not sent are empty. A write may instead bring
//           its rows along (`blobRowsSent`): they replace the list.
//   93      -                              data: u16 rows, u16 values per row,
//           then each value as a received blob record (u32 size, u16 field
//           number, bytes, 2 zero bytes); after an extended read, one row
//           per reply row; every row holds every blob field of the table.
//           Not bounded by the capacity: the engine client keeps it in its
//           own memory; an extended read holds back rows whose values would
//           not fit in `largestReplyData`, so it always fits
//
// No answer's data is larger than `largestReplyData`, whatever capacity the
// caller gives: a reply must cross the wire in one frame, and a frame the
// peer refuses would end the session and its transaction. An extended read
// that reaches the bound (or the capacity, or 65535 rows) stops before the
// row that would pass it and answers 0 with the rows so far, like a read
// that reached its row limit; the next request goes on from there.
// A cursor id the session does not hold gives 3. Unknown operations give 1.

constexpr std::uint32_t largestReplyData = (64u << 20) - (128u << 10);

// One engine call as it reaches the core.
struct request {
  std::uint16_t operation = 0;  // operation code, biases included
  std::int8_t keyNumber = 0;    // key number or the operation's mode
  std::uint32_t cursorId = 0;   // the open file this call is on; 0 = none
  std::string data;             // the bytes of the data buffer the operation reads
  std::uint32_t dataCapacity = 0;  // the caller's data length: room for the reply
  std::string key;              // the bytes of the key buffer the operation reads
  std::uint16_t keyCapacity = 0;   // the caller's key length: room for the reply
  // Rows of blob values that a write (2, 3, 70, 40) carries in place of
  // earlier 92 calls; each row is what 92 would have gathered.
  bool blobRowsSent = false;
  std::vector<std::string> blobRows;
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
  // Memory for blocks read from the storage's files; 0 picks the default
  // (an eighth of the machine's memory, at most defaultCacheLimit).
  std::size_t cacheBytes = 0;
  // Whether the block cache is the process's one, shared with every engine
  // of the process that shares it too (then the first one's size holds).
  bool shareCache = false;
  static constexpr std::size_t defaultCacheLimit = std::size_t(512) << 20;
  // The files under the storage; empty: the machine's own. (Tests put one
  // here that fails reads on demand.)
  std::shared_ptr<rocksdb::Env> storageEnv;
  // Told in one line when the storage starts refusing writes after a write
  // error (a full disk), saying how much room it waits for, and when it
  // takes writes again; empty: nobody is told.
  std::function<void(const std::string&)> storageNews;
  // Called on the storage's own thread by each reopen once calls find the
  // storage closed, before any session has let go of it (tests hold a
  // reopen there); empty: nothing is called.
  std::function<void()> closedForReopen;
  // How often the storage tries to reopen after a write error, and tells
  // of a reopen that failed (reopen_backoff.h). Tests shorten it.
  reopenPacing storageReopen;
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

  // For a stop that must not wait: ends the storage's way back from write
  // errors at once, unless a reopen of the storage is under way (its replay
  // of the logs takes as long as they are large). False then, and the
  // engine must not be destroyed, which would wait for the reopen: the
  // process ends without it, as after a kill, and the next open replays the
  // logs again; nothing acknowledged is lost.
  bool stopUnlessReopening();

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

  // Lets go of what the session keeps between calls only to be quicker (its
  // cached iterators, which pin the storage's memory tables and blocks, and
  // scratch buffers grown by a large call). Called while the client is
  // idle; the next call rebuilds what it needs.
  void idle();

  // Whether the operation only reads or writes records inside a transaction
  // or snapshot the session has open: nothing it does lasts before that
  // ends, so the end is the call that must learn of a lost store.
  bool withinOpenUnit(std::uint16_t operation) const;

  struct state;
private:
  friend class engine;
  explicit session(engine::state& owner);
  std::unique_ptr<state> m_state;
};

}  // namespace qlm::db::engine::core

#endif
