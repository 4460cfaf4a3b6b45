/*
 * Turns the server's argument list into a filled serverOptions and builds the texts for help and
 * version. One loop splits each argument into flag and value, checks the value with a small parser
 * and stores it, stopping at the first bad argument with a one-line reason. The caller's struct
 * brings the defaults, so an option not given keeps what was there. After a failure the struct may
 * be partly filled and should not be used.
 */
#include "qlm/db/engine/server/options.h"

#include "qlm/db/engine/core/server_version.h"

namespace qlm::db::engine::server {
namespace {

// A decimal number from 1 to `most`.
bool parseCount(const std::string& text, unsigned long most, unsigned long& value) {
  // Nine digits at most keep the number within even a 32-bit unsigned long, so std::stoul cannot
  // throw. The digits-only test also turns away signs and spaces, which std::stoul would accept.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoul(text);
  // The value is already written when the range check fails, so callers use it only after true.
  return value >= 1 && value <= most;
}

// Zero passes, unlike in parseCount, since it asks for a free port. On failure the port is left as
// it was.
bool parsePort(const std::string& text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(text);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// ADDR, ADDR:PORT, [V6ADDR] or [V6ADDR]:PORT.
bool parseListen(const std::string& text, std::string& address, std::uint16_t& port) {
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:80" the bracket closes at index 4, so the address is "::1" and the rest is ":80".
    address = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    const std::size_t colon = text.find(':');
    // Without a colon, substr up to npos takes the whole text as the address.
    address = text.substr(0, colon);
    if (colon != std::string::npos) {
      if (text.find(':', colon + 1) != std::string::npos) return false;  // bare IPv6
      portText = text.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  if (address.empty()) return false;
  // With no port in the text, the caller's port stays untouched.
  return portText.empty() || parsePort(portText, port);
}

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, serverOptions& out,
                  std::string& error) {
  // --port is held back until the loop ends, so it beats a port in --listen whichever comes first.
  bool portGiven = false;
  std::uint16_t explicitPort = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string flag = arguments[i];
    std::string value;
    bool hasValue = false;
    const std::size_t equals = flag.find('=');
    // Only the first equals sign splits, so "--datadir=/a=b" gives the value "/a=b".
    if (flag.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
      hasValue = true;
    }
    // Takes the value after the equals sign, even an empty one, or else consumes the next
    // argument, whatever it looks like, by moving the loop's own index on.
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= arguments.size()) {
        error = "option " + flag + " needs a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    if (flag == "--help" || flag == "-h") {
      out.helpWanted = true;
    } else if (flag == "--version" && !hasValue) {
      out.versionWanted = true;
    } else if (flag == "--sync" && !hasValue) {
      out.syncEveryCommit = true;
    } else if (flag == "--datadir") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = "option --datadir needs a directory";
        return false;
      }
      out.dataDirectory = value;
    } else if (flag == "--cache-mb") {
      if (!takeValue()) return false;
      // The order matters: std::stoul throws on empty or non-numeric text, so it runs last. Zero
      // is refused because in the options it means the engine's default.
      if (value.empty() || value.size() > 7 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) == 0) {
        error = "bad --cache-mb value '" + value + "' (expected 1 to 9999999)";
        return false;
      }
      out.cacheMegabytes = std::stoul(value);
    } else if (flag == "--max-connections") {
      unsigned long count = 0;
      if (!takeValue()) return false;
      if (!parseCount(value, 1000000, count)) {
        error = "bad --max-connections value '" + value + "' (expected 1 to 1000000)";
        return false;
      }
      out.maxConnections = count;
    } else if (flag == "--stall-timeout") {
      unsigned long seconds = 0;
      if (!takeValue()) return false;
      if (!parseCount(value, 86400, seconds)) {
        error = "bad --stall-timeout value '" + value + "' (expected 1 to 86400)";
        return false;
      }
      // The limit of 86400 keeps the cast lossless, and the count in milliseconds, 86400000, still
      // fits a 32-bit int.
      out.stallTimeoutSeconds = static_cast<int>(seconds);
    } else if (flag == "--listen") {
      if (!takeValue()) return false;
      if (!parseListen(value, out.listenAddress, out.port)) {
        error = "bad --listen value '" + value + "' (expected ADDR or ADDR:PORT)";
        return false;
      }
    } else if (flag == "--port") {
      if (!takeValue()) return false;
      if (!parsePort(value, explicitPort)) {
        error = "bad --port value '" + value + "' (expected 0 to 65535)";
        return false;
      }
      portGiven = true;
    } else {
      // Quotes the argument as typed, so "--sync=1", which lands here because --sync takes no
      // value, is shown whole.
      error = "unknown option '" + arguments[i] + "' (try --help)";
      return false;
    }
  }
  if (portGiven) out.port = explicitPort;
  // Help and version need no directory, but a bad argument beside them still fails in the loop.
  if (!out.helpWanted && !out.versionWanted && out.dataDirectory.empty()) {
    error = "--datadir DIR is required (try --help)";
    return false;
  }
  return true;
}

// The default port comes from the protocol's constant; the defaults 512 and 30 are written out
// here and must be kept in step with serverOptions.
std::string usageText() {
  return "usage: osclsrv --datadir DIR [--listen ADDR[:PORT]] [--port PORT] [--sync]\n"
         "               [--cache-mb MB] [--max-connections N] [--stall-timeout SECONDS]\n"
         "       osclsrv --version | --help\n"
         "  --datadir DIR    where the databases live (created when missing)\n"
         "  --listen ADDR    address and port to listen on (default 127.0.0.1:" +
         std::to_string(protocol::defaultPort) +
         ")\n"
         "  --port PORT      port to listen on; 0 picks a free one\n"
         "  --sync           flush every commit to disk before answering\n"
         "  --cache-mb MB    memory for file blocks read (default: an eighth of the\n"
         "                   machine's memory, at most 512)\n"
         "  --max-connections N\n"
         "                   connections served at once (default 512); one more is\n"
         "                   refused at once, and so is one that finds no file\n"
         "                   descriptor left\n"
         "  --stall-timeout SECONDS\n"
         "                   a connection that does not greet, or stops sending in the\n"
         "                   middle of a request, is closed after SECONDS (default 30);\n"
         "                   an idle connection between requests is kept\n"
         "  --version        print the server's and the wire protocol's versions\n"
         "The first line on standard output is the port the server listens on. Standard\n"
         "error gets one line at start (version, address, data directory), one at a\n"
         "clean stop, one per error, and at most one a second with the number of\n"
         "connections refused at --max-connections since the last.\n";
}

// The text must end in exactly one newline: main prints it as it is for --version, and removes the
// last character to build its start line.
std::string versionText() {
  return "osclsrv " + std::to_string(core::serverMajorVersion) + "." +
         std::to_string(core::serverMinorVersion) + ", wire protocol " +
         std::to_string(protocol::protocolVersion) + "\n";
}

}  // namespace qlm::db::engine::server
