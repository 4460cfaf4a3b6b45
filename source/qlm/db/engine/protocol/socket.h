#ifndef QLM_DB_ENGINE_PROTOCOL_SOCKET_H
#define QLM_DB_ENGINE_PROTOCOL_SOCKET_H

// TCP endpoints for the engine's wire format: a connected `stream` that
// writes whole buffers and reads whole frames, and the functions that make
// one (connect with a time-out, listen, accept). A stream works the same
// over a Unix-domain socket (local_socket.h), and `tryAccept` takes
// connections from either kind of listener.
//
// A `stream` owns its socket and closes it when destroyed. One thread reads
// and writes a stream at a time; `shutdownBoth` alone may be called from
// another thread, to wake a reader that blocks on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlm::db::engine::protocol {

class stream {
public:
  // Takes `fd` over; a TCP connection gets the engine's settings (no delay,
  // keep-alive probes).
  explicit stream(int fd);
  ~stream();
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  // Sends every byte or fails (the peer went away).
  bool writeAll(const char* bytes, std::size_t size);
  bool writeAll(const std::string& bytes) { return writeAll(bytes.data(), bytes.size()); }

  // Reads exactly `size` bytes; with a stall time-out set, gives up when the
  // peer sends nothing for that long, even before the first byte.
  bool readExact(char* out, std::size_t size);

  enum class readResult { ok, closed, tooLong, failed };

  // Reads one frame: its u32 length field, then the body. On `ok`, `body`
  // and `size` name the body inside the stream's buffer, valid until the
  // next read. A length above maxFrameBody gives `tooLong` before anything
  // is allocated; a peer that closes cleanly between frames gives `closed`,
  // one that closes inside a frame `failed`, and so does one that stalls
  // inside a frame for longer than the stall time-out. The buffer grows
  // with the bytes that arrive, never ahead of them to the length a frame
  // claims.
  readResult readFrame(const char*& body, std::size_t& size);

  // Whether input is there or arrives within `milliseconds` (also when the
  // peer closed or failed: the next read tells which).
  bool inputWithin(int milliseconds);

  // Gives back the room a large frame needed once nothing unread is left in
  // it; the frame read last is then gone.
  void releaseSpareRoom();

  // How long a peer may stay silent inside a frame or a greeting (0, the
  // default: for ever); with it, the whole frame or greeting must arrive
  // within that time plus one second per 64 KB it holds. Waiting between
  // frames is never timed.
  void setStallTimeout(int milliseconds) { m_stallTimeoutMilliseconds = milliseconds; }

  // Wakes a thread blocked reading or writing this stream; safe from any
  // thread.
  void shutdownBoth();

  int fd() const { return m_fd; }

private:
  // Makes at least `count` unread bytes available; false on end, error or
  // a stall. `timedFromStart`: the stall time-out runs before the first
  // byte too (otherwise only once some unread bytes are in).
  bool fill(std::size_t count, bool& sawEnd, bool timedFromStart);
  // Waits until the socket has bytes; false when the stall time-out ends
  // or the deadline of the read has passed.
  bool awaitBytes(std::chrono::steady_clock::time_point deadline);
  // On a Unix-domain stream, takes what arrives within a short while
  // without blocking; true when bytes came (or the peer closed or failed:
  // the next read tells which).
  bool spinForInput();

  int m_fd;
  // A Unix-domain peer is on this host and answers within tens of
  // microseconds: about what waking a blocked thread costs on a virtual
  // machine whose processors sleep when idle. A wait for its bytes first
  // reads without blocking for a while (spinForInput); the peers of a TCP
  // stream may be far away, and a wait for them blocks at once.
  // When it does block, a Unix-domain peer that takes our bytes wakes every
  // thread blocked in a read of this socket, although nothing arrived for
  // it (the kernel tells the sender there is room again). A wait in poll for
  // input alone sleeps through that: one wake-up and two context switches
  // less per round trip on the waiting side, for one call more. Only untimed
  // reads (a client waiting for its reply) need it: timed ones wait in poll
  // already, and so does a server between requests.
  bool m_unixDomain = false;
  int m_stallTimeoutMilliseconds = 0;
  std::vector<char> m_buffer;
  std::size_t m_begin = 0;  // first unread byte
  std::size_t m_end = 0;    // one past the last received byte
};

// Connects to host:port, giving up after `timeoutMilliseconds`. Returns
// null with a one-line reason in `error` when the host cannot be resolved,
// refuses, or does not answer in time. The stream has TCP_NODELAY and
// keep-alive probes set.
std::unique_ptr<stream> connectTo(const std::string& host, std::uint16_t port,
                                  int timeoutMilliseconds, std::string& error);

// A listening socket on address:port (port 0: any free port). Returns the
// descriptor, or -1 with a one-line reason in `error`.
int listenOn(const std::string& address, std::uint16_t port, std::string& error);

// The port a listening socket is bound to.
std::uint16_t boundPort(int listenFd);

// Accepts one connection; null when the listener was shut down or failed.
// The stream has TCP_NODELAY and keep-alive probes set.
std::unique_ptr<stream> acceptFrom(int listenFd);

// One try at accepting on a non-blocking listener, for a loop that keeps
// control between connections: `accepted` sets `out` (tuned as above);
// `nothing` when no connection is waiting (or one died in the queue);
// `outOfDescriptors` when the process or system has no descriptor left;
// `failed` when the listener was shut down or broke.
enum class acceptResult { accepted, nothing, outOfDescriptors, failed };
acceptResult tryAccept(int listenFd, std::unique_ptr<stream>& out);

}  // namespace qlm::db::engine::protocol

#endif
