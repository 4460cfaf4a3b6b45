#ifndef QLM_DB_ENGINE_PROTOCOL_SOCKET_H
#define QLM_DB_ENGINE_PROTOCOL_SOCKET_H

// TCP endpoints for the engine's wire format: a connected `stream` that
// writes whole buffers and reads whole frames, and the functions that make
// one (connect with a time-out, listen, accept).
//
// A `stream` owns its socket and closes it when destroyed. One thread reads
// and writes a stream at a time; `shutdownBoth` alone may be called from
// another thread, to wake a reader that blocks on it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlm {
namespace db {
namespace engine {
namespace protocol {

class stream {
public:
  explicit stream(int fd);
  ~stream();
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  // Sends every byte or fails (the peer went away).
  bool writeAll(const char* bytes, std::size_t size);
  bool writeAll(const std::string& bytes) { return writeAll(bytes.data(), bytes.size()); }

  // Reads exactly `size` bytes.
  bool readExact(char* out, std::size_t size);

  enum class readResult { ok, closed, tooLong, failed };

  // Reads one frame: its u32 length field, then the body. On `ok`, `body`
  // and `size` name the body inside the stream's buffer, valid until the
  // next read. A length above maxFrameBody gives `tooLong` before anything
  // is allocated; a peer that closes cleanly between frames gives `closed`,
  // one that closes inside a frame `failed`.
  readResult readFrame(const char*& body, std::size_t& size);

  // Wakes a thread blocked reading or writing this stream; safe from any
  // thread.
  void shutdownBoth();

  int fd() const { return m_fd; }

private:
  // Makes at least `count` unread bytes available; false on end or error.
  bool fill(std::size_t count, bool& sawEnd);

  int m_fd;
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

}  // namespace protocol
}  // namespace engine
}  // namespace db
}  // namespace qlm

#endif
