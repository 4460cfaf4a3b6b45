#include "qlm/db/engine/client/uri.h"

#include "qlm/db/engine/protocol/wire.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/find.hpp>

#include <cstring>

namespace qlm::db::engine::client {

std::string serverAddress::key() const {
  return boost::algorithm::to_lower_copy(host) + ":" + std::to_string(port);
}

// `out` is to be used only after true: a bad port is found when the host is already written.
bool parseServerAddress(const char* text, std::size_t size, serverAddress& out) {
  if (text == nullptr) return false;
  const void* nul = std::memchr(text, '\0', size);
  const std::string uri(text, nul ? static_cast<const char*>(nul) - text : size);
  // Found in either case and at any position, so text before the scheme is skipped.
  const auto scheme = boost::algorithm::ifind_first(uri, "nubo://");
  if (scheme.empty()) return false;
  const std::size_t start = static_cast<std::size_t>(scheme.end() - uri.begin());
  const std::size_t end = uri.find_first_of("/?\\", start);
  const std::string authority =
      uri.substr(start, end == std::string::npos ? std::string::npos : end - start);

  std::string host;
  std::string port;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:4000" gives "::1" and
  // 4000. Unbracketed, "::1" splits at its first colon and fails with an empty host.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t@") != std::string::npos) return false;

  out.host = host;
  out.port = protocol::defaultPort;
  if (!port.empty()) {
    // Five digits at most keep stoul from overflowing; "70000" passes here and fails the range
    // test.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535) return false;
    out.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

}  // namespace qlm::db::engine::client
