// The server under peers that hold on, hold back or ask too much: the
// descriptor limit, the connection limit, half-sent frames and silent
// connections, calls too large for a frame, and an open that has nowhere to
// leave its file. Each case starts a server of its own with the settings it
// needs.

#define BOOST_TEST_MODULE engine_hostile_server
#include <boost/test/unit_test.hpp>

#include "elapsed.h"
#include "engine_calls.h"
#include "server_process.h"

#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/protocol/wire.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qlm::tests;
namespace wire = qlm::db::engine::protocol;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

void setReceiveTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

enum class answer { served, refused, silent };

std::ostream& operator<<(std::ostream& out, answer a) {
  return out << (a == answer::served ? "served" : a == answer::refused ? "refused" : "silent");
}

struct peer {
  std::unique_ptr<wire::stream> link;
  answer got = answer::silent;
};

// A raw connection that greets and reads the server's answer, waiting at
// most `waitMs` for it.
peer greet(std::uint16_t port, int waitMs = 2000) {
  peer p;
  std::string error;
  p.link = wire::connectTo("127.0.0.1", port, waitMs, error);
  if (!p.link) return p;
  setReceiveTimeout(p.link->fd(), waitMs);
  const auto start = steady_clock::now();
  char greeting[wire::serverGreetingSize];
  p.link->writeAll(wire::clientGreeting());
  if (p.link->readExact(greeting, sizeof greeting)) {
    std::uint64_t token = 0;
    p.got = wire::acceptServerGreeting(greeting, token) ? answer::served : answer::refused;
  } else {
    // Closed without an answer is a refusal too; no answer at all is not.
    p.got = millisecondsSince(start) < waitMs - 100 ? answer::refused : answer::silent;
  }
  return p;
}

std::string fileUri(const serverProcess& server, const std::string& file) {
  return server.uri("hostile?dbfile=" + file);
}

// Creates a file, retrying while the server refuses connections, for at
// most `waitMs`.
std::int16_t createWhenServed(client& c, const std::string& uri, int waitMs) {
  const auto start = steady_clock::now();
  std::int16_t status;
  while ((status = c.create(uri)) == wire::statusServerBusy && millisecondsSince(start) < waitMs)
    std::this_thread::sleep_for(milliseconds(20));
  return status;
}

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

BOOST_AUTO_TEST_CASE(at_the_descriptor_limit_connections_are_refused_and_service_recovers) {
  serverProcess server({}, 64);
  std::vector<peer> peers;
  int served = 0;
  int refused = 0;
  for (int i = 0; i < 120; ++i) {
    peers.push_back(greet(server.port()));
    if (peers.back().got == answer::silent) break;
    (peers.back().got == answer::served ? served : refused) += 1;
  }
  BOOST_TEST(peers.back().got != answer::silent, "a connection was left waiting");
  BOOST_TEST(served > 0);
  BOOST_TEST(refused > 0);
  peers.clear();

  // Once the others are gone, a new client is served at once.
  client c(1);
  table t(c);
  const auto start = steady_clock::now();
  BOOST_TEST(createWhenServed(c, fileUri(server, "t.dat"), 2000) == 0);
  BOOST_TEST(t.open(fileUri(server, "t.dat")) == 0);
  BOOST_TEST(millisecondsSince(start) < 2000);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(server.stopWithin(5000) == 0);
}

BOOST_AUTO_TEST_CASE(connections_over_the_limit_are_refused_with_a_status) {
  serverProcess server({"--max-connections", "2"});
  std::vector<peer> peers;
  peers.push_back(greet(server.port()));
  peers.push_back(greet(server.port()));
  BOOST_TEST((peers[0].got == answer::served && peers[1].got == answer::served));
  BOOST_TEST((greet(server.port()).got == answer::refused));

  client c(2);
  BOOST_TEST(c.create(fileUri(server, "t.dat")) == wire::statusServerBusy);
  peers.pop_back();
  BOOST_TEST(createWhenServed(c, fileUri(server, "t.dat"), 2000) == 0);
}

BOOST_AUTO_TEST_CASE(refusals_at_the_limit_are_told_on_standard_error_at_most_once_a_second) {
  serverProcess server({"--max-connections", "1"}, 0, {}, true);
  const peer kept = greet(server.port());
  BOOST_REQUIRE(kept.got == answer::served);
  const auto start = steady_clock::now();
  constexpr int refusals = 6;
  for (int i = 0; i < refusals; ++i) BOOST_REQUIRE(greet(server.port()).got == answer::refused);
  // Every refusal is counted in some line, however the burst fell across
  // the seconds.
  const std::regex told("osclsrv: refused ([0-9]+) connections? at the limit of 1 ");
  int counted = 0;
  int lines = 0;
  while (counted < refusals && millisecondsSince(start) < 10000) {
    std::this_thread::sleep_for(milliseconds(50));
    const std::string text = server.errorTextSoFar();
    counted = lines = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), told), end; it != end; ++it) {
      counted += std::stoi((*it)[1].str());
      ++lines;
    }
  }
  BOOST_TEST(counted == refusals);
  BOOST_TEST(lines <= 1 + millisecondsSince(start) / 1000);
}

BOOST_AUTO_TEST_CASE(half_sent_frames_hold_no_memory_and_silent_peers_are_closed) {
  serverProcess server({"--stall-timeout", "1"});
  const long before = residentKilobytes(server.pid());
  // Each claims a frame of 60 MB and sends 100 bytes of it.
  std::vector<peer> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(greet(server.port()));
    BOOST_REQUIRE(peers.back().got == answer::served);
    std::string frame(4 + 100, 'x');
    wire::putU32(&frame[0], 60u << 20);
    BOOST_REQUIRE(peers.back().link->writeAll(frame));
  }
  peer silent;
  std::string error;
  silent.link = wire::connectTo("127.0.0.1", server.port(), 2000, error);
  BOOST_REQUIRE(silent.link);
  std::this_thread::sleep_for(milliseconds(300));
  BOOST_TEST(residentKilobytes(server.pid()) - before < 32 * 1024);

  // The server gives up on all of them after its time-out.
  const auto start = steady_clock::now();
  peers.push_back(std::move(silent));
  for (peer& p : peers) {
    setReceiveTimeout(p.link->fd(), 5000);
    char byte;
    BOOST_TEST(::recv(p.link->fd(), &byte, 1, 0) == 0);
  }
  BOOST_TEST(millisecondsSince(start) < 4000);
}

BOOST_AUTO_TEST_CASE(a_peer_that_trickles_a_frame_is_closed_after_its_deadline) {
  // One byte every 700 ms stays inside a stall time-out of 1 s, but a
  // 100-byte frame must be whole within about a second.
  serverProcess server({"--stall-timeout", "1"});
  peer p = greet(server.port());
  BOOST_REQUIRE(p.got == answer::served);
  std::string head(4, '\0');
  wire::putU32(&head[0], 100);
  BOOST_REQUIRE(p.link->writeAll(head));
  const int fd = p.link->fd();
  const auto isClosed = [fd] {
    setReceiveTimeout(fd, 1);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  const auto start = steady_clock::now();
  bool closed = false;
  while (!closed && millisecondsSince(start) < 6000) {
    std::this_thread::sleep_for(milliseconds(700));
    const char byte = 'x';
    closed = isClosed() || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1;
  }
  BOOST_TEST(closed);
  BOOST_TEST(millisecondsSince(start) < 4000);
}

BOOST_AUTO_TEST_CASE(a_call_too_large_for_a_frame_returns_at_once_and_keeps_the_transaction) {
  serverProcess server;
  client c(3);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri(server, "t.dat")) == 0);
  BOOST_REQUIRE(c.call(19) == 0);
  BOOST_REQUIRE(t.insert(makeRecord(1, "kept")) == 0);

  t.data.assign(70u << 20, 'x');
  const auto start = steady_clock::now();
  BOOST_TEST(t.call(2, static_cast<std::uint32_t>(t.data.size()), sizeof t.key) ==
             wire::statusMessageTooLarge);
  BOOST_TEST(millisecondsSince(start) < 1000);
  t.data.assign(4096, 0);

  BOOST_TEST(t.insert(makeRecord(2, "also kept")) == 0);
  BOOST_TEST(c.call(20) == 0);
  BOOST_TEST(t.count() == 2u);
}

BOOST_AUTO_TEST_CASE(an_open_without_a_position_block_opens_nothing) {
  serverProcess server;
  client opener(4);
  client dropper(5);
  const std::string uri = fileUri(server, "t.dat");
  BOOST_REQUIRE(dropper.create(uri) == 0);
  std::string name = uri;
  std::uint32_t length = 0;
  BOOST_TEST(BTRCALLID(0, nullptr, nullptr, &length, &name[0],
                       static_cast<std::uint16_t>(name.size() + 1), 0, opener.id.data()) != 0);
  BOOST_TEST(dropper.drop(uri) == 0);
}

// A burst of connections waits in the listen queue rather than having its
// handshakes dropped (a dropped one is retried by the peer only after a
// second or more): the queue is the system's largest. `ss` shows a listening
// socket's queue bound in its Send-Q column.
BOOST_AUTO_TEST_CASE(the_listen_queue_is_the_systems_largest) {
  std::ifstream limitFile("/proc/sys/net/core/somaxconn");
  long systemLimit = 0;
  if (!(limitFile >> systemLimit) || ::system("ss -V >/dev/null 2>&1") != 0) {
    BOOST_TEST_MESSAGE("no somaxconn or no ss here: nothing checked");
    return;
  }
  serverProcess server;
  const std::string command =
      "ss -ltnH 'sport = :" + std::to_string(server.port()) + "' | awk '{print $3}'";
  FILE* pipe = ::popen(command.c_str(), "r");
  BOOST_REQUIRE(pipe != nullptr);
  long backlog = -1;
  BOOST_TEST(std::fscanf(pipe, "%ld", &backlog) == 1);
  ::pclose(pipe);
  BOOST_TEST(backlog == systemLimit);
}
