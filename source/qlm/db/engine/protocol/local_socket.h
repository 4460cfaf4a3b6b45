#ifndef QLM_DB_ENGINE_PROTOCOL_LOCAL_SOCKET_H
#define QLM_DB_ENGINE_PROTOCOL_LOCAL_SOCKET_H

// Unix-domain endpoints for clients on the server's own host: the server's
// listening socket in a directory of its own, and the client's connect. The
// streams they give are the same `stream` as over TCP (socket.h), so a
// session behind either is served by one code path.
//
// Where the socket lives is the server's business: it names the path to a
// client over the TCP connection the client opened first, and proves itself
// on the socket with a secret sent along (wire.h, the local route). A client
// therefore never has to trust who holds a path.
//
// Plain functions: safe from any thread, on distinct arguments.

#include "qlm/db/engine/protocol/socket.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace qlm::db::engine::protocol {

// A listening Unix-domain socket and what is needed to remove it again.
struct localListener {
  int fd = -1;
  std::string path;      // absolute path of the socket, as clients reach it
  int directoryFd = -1;  // the socket's directory, checked to be ours
  std::string name;      // the socket's name inside that directory
  dev_t device = 0;      // the socket file the listener made
  ino_t inode = 0;
};

// Listens on `name` inside `directory`, which is made (mode 0755) when
// missing. The directory must be a real directory (not a symbolic link)
// owned by this process's user and writable by no one else; its mode is
// set to 0755 so that other users may connect (they reach the TCP port
// anyway). An entry left under `name` (the socket of a server that died) is
// removed only when it is a socket owned by this user: the caller must make
// sure no live server uses it (the data directory's lock does). Nothing
// outside the directory is followed or removed. False, with a one-line
// reason in `error`, when any of this does not hold; nothing is left open.
bool listenLocal(const std::string& directory, const std::string& name, localListener& out,
                 std::string& error);

// Closes the listener and removes its socket file, when the entry there is
// still the one it made.
void closeLocal(localListener& listener);

// Connects to the Unix-domain socket at `path` (of any length). Null, with
// a one-line reason in `error`, when nothing listens there or its queue is
// full; never waits for room.
std::unique_ptr<stream> connectLocal(const std::string& path, std::string& error);

// Whether `host` names this host's loopback: "localhost", an address in
// 127.0.0.0/8, or ::1 (also as an IPv4-mapped address).
bool isLoopbackHost(const std::string& host);

// Whether a connected TCP socket's peer is a loopback address.
bool peerIsLoopback(int fd);

// `size` bytes from the system's random source; false when it fails.
bool randomBytes(void* out, std::size_t size);

}  // namespace qlm::db::engine::protocol

#endif
