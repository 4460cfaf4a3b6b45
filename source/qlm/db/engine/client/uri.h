#ifndef QLM_DB_ENGINE_CLIENT_URI_H
#define QLM_DB_ENGINE_CLIENT_URI_H

// Where a "nubo://host[:port]/database?dbfile=name" URI points: the host
// and port the engine client connects to. The database and file names are
// the server's business; it reads them from the URI itself.
//
// Plain functions of their arguments: safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlm::db::engine::client {

struct serverAddress {
  std::string host;     // a name, an IPv4 address or an IPv6 address without brackets
  std::uint16_t port = 0;
  // The registry's name for the server: host in lower case, ':' and port.
  std::string key() const;
};

// Reads the server of a URI held in `size` bytes (UTF-8; a NUL ends it
// early). False when the text holds no "nubo://" URI with a usable host and
// port.
bool parseServerAddress(const char* text, std::size_t size, serverAddress& out);

}  // namespace qlm::db::engine::client

#endif
