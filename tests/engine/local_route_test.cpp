// Clients on the server's host and its Unix-domain socket: a loopback URI
// takes the socket; a missing socket, an impostor on its path or a path
// that is not the server's own leaves the client on TCP, working; the
// socket's sessions keep the limits and time-outs of TCP ones. Each case
// starts a server of its own.

#define BOOST_TEST_MODULE engine_local_route
#include <boost/test/unit_test.hpp>

#include "elapsed.h"
#include "engine_calls.h"
#include "server_process.h"

#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/protocol/wire.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qlm::tests;
namespace wire = qlm::db::engine::protocol;
namespace fs = boost::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// The socket inodes this process holds.
std::set<std::string> ownSocketInodes() {
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    boost::system::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.compare(0, 8, "socket:[") == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// How this process is connected to a server: TCP connections to its port,
// and connected Unix-domain streams.
struct routes {
  int tcp = 0;
  int local = 0;
};

routes connectionsTo(std::uint16_t port) {
  const std::set<std::string> own = ownSocketInodes();
  routes found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      const std::string remotePort = remoteAddress.substr(remoteAddress.find(':') + 1);
      if (state == "01" && own.count(inode) && std::stoul(remotePort, nullptr, 16) == port)
        ++found.tcp;
    }
  }
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode;
    if (type == "0001" && state == "03" && own.count(inode)) ++found.local;
  }
  return found;
}

std::string fileUri(const std::string& host, std::uint16_t port, const std::string& file) {
  return "nubo://" + host + ":" + std::to_string(port) + "/route?dbfile=" + file;
}

// Creates, opens, writes and reads a file through `host`; returns the
// connections this took (the client stays connected).
routes workThrough(client& c, const std::string& host, std::uint16_t port,
                   const std::string& file) {
  const routes before = connectionsTo(port);
  const std::string uri = fileUri(host, port, file);
  table t(c);
  BOOST_TEST(c.create(uri) == 0);
  BOOST_TEST(t.open(uri) == 0);
  BOOST_TEST(t.insert(makeRecord(1, "one")) == 0);
  BOOST_TEST(t.read(5, 1) == 0);
  BOOST_TEST(t.count() == 1u);
  const routes after = connectionsTo(port);
  BOOST_TEST(t.close() == 0);
  return {after.tcp - before.tcp, after.local - before.local};
}

// A raw TCP connection to the server at host:port, greeted.
std::unique_ptr<wire::stream> greetedTcp(const std::string& host, std::uint16_t port) {
  std::string error;
  std::unique_ptr<wire::stream> link = wire::connectTo(host, port, 2000, error);
  BOOST_REQUIRE_MESSAGE(link, error);
  link->setStallTimeout(3000);
  char greeting[wire::serverGreetingSize];
  std::uint64_t token = 0;
  BOOST_REQUIRE(link->writeAll(wire::clientGreeting()));
  BOOST_REQUIRE(link->readExact(greeting, sizeof greeting));
  BOOST_REQUIRE(wire::acceptServerGreeting(greeting, token));
  return link;
}

bool sendRequest(wire::stream& link, const wire::requestHeader& request,
                 const std::string& data = {}, const std::string& key = {}) {
  std::string frame;
  wire::appendRequest(frame, request, data.data(), key.data());
  return link.writeAll(frame);
}

// The status of the reply that comes next (-1 when none comes), its data
// in `answer` and its cursor in `cursor` when given.
std::int16_t replyStatus(wire::stream& link, const wire::requestHeader& request,
                         std::string* answer = nullptr, std::uint32_t* cursor = nullptr) {
  const char* body = nullptr;
  std::size_t size = 0;
  wire::replyHeader reply;
  if (link.readFrame(body, size) != wire::stream::readResult::ok ||
      !wire::parseReply(body, size, request, reply))
    return -1;
  if (answer != nullptr)
    answer->assign(body + wire::replyHeaderSize, reply.dataReturned ? reply.dataSize : 0);
  if (cursor != nullptr) *cursor = reply.cursorId;
  return reply.status;
}

// Asks for the local route on a greeted connection: the status, and the
// offer's bytes in `answer`.
std::int16_t askForTicket(wire::stream& link, std::string& answer) {
  wire::requestHeader request;
  request.operation = wire::localRouteOperation;
  request.dataCapacity = wire::localRouteAnswerCapacity;
  if (!sendRequest(link, request)) return -1;
  return replyStatus(link, request, &answer);
}

// What a server offers for the local route over a raw TCP connection.
struct offer {
  std::unique_ptr<wire::stream> tcp;
  std::string ticket, proof, path;
};

// A ticket for `o.tcp`, a connection that has greeted.
void takeTicket(offer& o) {
  std::string data;
  BOOST_REQUIRE(askForTicket(*o.tcp, data) == 0);
  o.ticket = data.substr(0, wire::localTicketSize);
  o.proof = data.substr(wire::localTicketSize, wire::localProofSize);
  o.path = data.substr(wire::localTicketSize + wire::localProofSize);
}

offer askForLocalRoute(std::uint16_t port) {
  offer o;
  o.tcp = greetedTcp("127.0.0.1", port);
  takeTicket(o);
  return o;
}

// Greets on the socket with `ticket` (none: a plain greeting); returns the
// session token of the answer (0: not served) and the 16 bytes after it.
std::uint64_t greetLocally(wire::stream& link, const std::string& ticket, std::string& after) {
  link.setStallTimeout(3000);
  const std::string greeting =
      ticket.empty() ? wire::clientGreeting() : wire::clientLocalGreeting(ticket.data());
  if (!link.writeAll(greeting)) return 0;
  char answer[wire::serverGreetingSize];
  std::uint64_t token = 0;
  if (!link.readExact(answer, sizeof answer) || !wire::acceptServerGreeting(answer, token))
    return 0;
  char proof[wire::localProofSize];
  if (token != 0 && link.readExact(proof, sizeof proof)) after.assign(proof, sizeof proof);
  return token;
}

// Whether the peer closes `link` within `ms` (whatever it sends first).
bool closedWithin(wire::stream& link, int ms) {
  const auto start = steady_clock::now();
  for (;;) {
    const long left = ms - millisecondsSince(start);
    pollfd p{link.fd(), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char bytes[64];
    const ssize_t n = ::recv(link.fd(), bytes, sizeof bytes, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
}

// Something else on the server's socket path, serving one connection with
// `answer` (given the 24 greeting bytes it read) and then closing it.
class impostor {
public:
  impostor(const std::string& path, std::function<std::string(const std::string&)> answer) {
    ::unlink(path.c_str());
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    BOOST_REQUIRE(path.size() < sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    BOOST_REQUIRE(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    BOOST_REQUIRE(::listen(m_fd, 4) == 0);
    m_thread = std::thread([this, answer] {
      const int fd = ::accept(m_fd, nullptr, nullptr);
      if (fd < 0) return;
      wire::stream link(fd);
      link.setStallTimeout(3000);
      std::string greeting(wire::clientGreetingSize + wire::localTicketSize, '\0');
      if (link.readExact(&greeting[0], greeting.size())) {
        m_heard = true;
        link.writeAll(answer(greeting));
      }
    });
  }
  ~impostor() {
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  // Waits until its one connection has been served; whether it heard a
  // greeting.
  bool heard() {
    if (m_thread.joinable()) m_thread.join();
    return m_heard;
  }

private:
  int m_fd = -1;
  std::thread m_thread;
  bool m_heard = false;
};

// This thread in a network namespace of its own while the object lives:
// its loopback interface up, and holding `address` as well, an address of
// no loopback range that reaches nothing outside. Processes started
// meanwhile live in it too. `made` is false when the system does not let
// the test make one.
class privateNetwork {
public:
  explicit privateNetwork(const char* address) {
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    m_inside = true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
    ifreq alias{};
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* at = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    at->sin_family = AF_INET;
    up = up && ::inet_pton(AF_INET, address, &at->sin_addr) == 1 &&
         ::ioctl(fd, SIOCSIFADDR, &alias) == 0;
    if (fd >= 0) ::close(fd);
    m_made = up;
  }
  ~privateNetwork() {
    if (m_inside) BOOST_CHECK(::setns(m_home, CLONE_NEWNET) == 0);
    if (m_home >= 0) ::close(m_home);
  }
  privateNetwork(const privateNetwork&) = delete;
  privateNetwork& operator=(const privateNetwork&) = delete;
  bool made() const { return m_made; }

private:
  int m_home = -1;
  bool m_inside = false;
  bool m_made = false;
};

bool canListenOnIpv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return bound;
}

std::string localSocketPath(const serverProcess& server) {
  return fs::canonical(server.dataDirectory()).string() + "/local-socket/engine.sock";
}

}  // namespace

BOOST_AUTO_TEST_CASE(loopback_names_reach_the_server_through_its_local_socket) {
  serverProcess server;
  std::uint16_t slot = 1;
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    BOOST_TEST_CONTEXT(host) {
      client c(slot++);
      const routes taken = workThrough(c, host, server.port(), "t" + std::to_string(slot) + ".dat");
      BOOST_TEST(taken.local == 1);
      BOOST_TEST(taken.tcp == 0);
      // The route's request is the library's own, never a caller's.
      BOOST_TEST(c.call(wire::localRouteOperation) == wire::statusInvalidOperation);
      BOOST_TEST(c.call(25) == 0);
    }
  }
  // A data directory whose socket path is too long for a socket address
  // is reached through the socket's directory.
  {
    const fs::path deep = fs::temp_directory_path() / fs::unique_path("osclsrv-test-%%%%-%%%%") /
                          std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    serverProcess far({}, 0, deep.string());
    BOOST_REQUIRE(localSocketPath(far).size() > sizeof(sockaddr_un::sun_path));
    client c(slot++);
    const routes taken = workThrough(c, "127.0.0.1", far.port(), "deep.dat");
    BOOST_TEST(taken.local == 1);
    BOOST_TEST(c.call(25) == 0);
    far.stop();
    fs::remove_all(deep.parent_path().parent_path());
  }
  // The socket is the server's, and goes with its clean stop.
  const std::string path = localSocketPath(server);
  struct stat about {};
  BOOST_TEST(::lstat(path.c_str(), &about) == 0);
  BOOST_TEST(S_ISSOCK(about.st_mode));
  BOOST_TEST(server.stop() == 0);
  BOOST_TEST(!fs::exists(path));
}

BOOST_AUTO_TEST_CASE(without_the_servers_own_socket_clients_stay_on_tcp) {
  const auto greetingAndEcho = [](const std::string& greeting) {
    // Passes for the server as far as it can: a greeting, and the ticket
    // handed back in place of the proof it does not know.
    return wire::serverGreeting(777) + greeting.substr(wire::clientGreetingSize);
  };
  const auto refusal = [](const std::string&) { return wire::serverRefusal(); };
  const auto nothing = [](const std::string&) { return std::string(); };
  struct spoiler {
    const char* what;
    std::function<std::string(const std::string&)> answer;  // none: no socket
  };
  const std::vector<spoiler> cases = {
      {"socket removed", nullptr},
      {"impostor echoing the ticket", greetingAndEcho},
      {"impostor refusing", refusal},
      {"impostor closing at once", nothing},
  };
  std::uint16_t slot = 10;
  for (const spoiler& s : cases) {
    BOOST_TEST_CONTEXT(s.what) {
      serverProcess server;
      const std::string path = askForLocalRoute(server.port()).path;
      BOOST_TEST(path == localSocketPath(server));
      std::unique_ptr<impostor> fake;
      if (s.answer)
        fake = std::make_unique<impostor>(path, s.answer);
      else
        BOOST_REQUIRE(::unlink(path.c_str()) == 0);
      client c(slot++);
      const auto start = steady_clock::now();
      const routes taken = workThrough(c, "127.0.0.1", server.port(), "t.dat");
      BOOST_TEST(millisecondsSince(start) < 2500);
      if (fake) BOOST_TEST(fake->heard());
      BOOST_TEST(taken.tcp == 1);
      BOOST_TEST(taken.local == 0);
      BOOST_TEST(c.call(25) == 0);
    }
  }
}

BOOST_AUTO_TEST_CASE(a_stale_socket_is_replaced_and_nothing_else_is_followed_or_removed) {
  // A killed server leaves its socket behind; the next one on the data
  // directory takes the path over.
  {
    serverProcess server;
    server.kill();
    BOOST_REQUIRE(fs::exists(fs::symlink_status(localSocketPath(server))));
    server.restart();
    client c(20);
    const routes taken = workThrough(c, "127.0.0.1", server.port(), "t.dat");
    BOOST_TEST(taken.local == 1);
    BOOST_TEST(c.call(25) == 0);
  }
  // The socket's directory a symbolic link elsewhere, or its name taken by
  // something that is not a socket: left as it is, and clients use TCP.
  const fs::path elsewhere = fs::temp_directory_path() / fs::unique_path("local-route-%%%%-%%%%");
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "engine.sock") << "not the server's";
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"directory is a symbolic link",
       [&](const fs::path& data) { fs::create_directory_symlink(elsewhere, data / "local-socket"); }},
      {"name is a plain file",
       [&](const fs::path& data) {
         fs::create_directories(data / "local-socket");
         std::ofstream(data / "local-socket" / "engine.sock") << "a file";
       }},
  };
  std::uint16_t slot = 21;
  for (const auto& spoil : cases) {
    BOOST_TEST_CONTEXT(spoil.first) {
      const fs::path data = fs::temp_directory_path() / fs::unique_path("osclsrv-test-%%%%-%%%%");
      fs::create_directories(data);
      spoil.second(data);
      serverProcess server({}, 0, data.string());
      client c(slot++);
      const routes taken = workThrough(c, "127.0.0.1", server.port(), "t.dat");
      BOOST_TEST(taken.tcp == 1);
      BOOST_TEST(taken.local == 0);
      BOOST_TEST(c.call(25) == 0);
      BOOST_TEST(server.stop() == 0);
      BOOST_TEST(fs::is_regular_file(data / "local-socket" / "engine.sock"));
    }
  }
  std::ifstream kept((elsewhere / "engine.sock").string());
  std::string text;
  std::getline(kept, text);
  BOOST_TEST(text == "not the server's");
  fs::remove_all(elsewhere);
}

BOOST_AUTO_TEST_CASE(the_socket_serves_only_tickets_once_and_ends_the_tcp_connection) {
  serverProcess server;
  std::string error;
  std::string proof;
  // A plain greeting, and one with a ticket the server never gave.
  const std::string path = askForLocalRoute(server.port()).path;
  auto plain = wire::connectLocal(path, error);
  BOOST_REQUIRE(plain);
  BOOST_TEST(greetLocally(*plain, "", proof) == 0u);
  auto forged = wire::connectLocal(path, error);
  BOOST_REQUIRE(forged);
  BOOST_TEST(greetLocally(*forged, std::string(wire::localTicketSize, 'x'), proof) == 0u);

  offer o = askForLocalRoute(server.port());
  auto first = wire::connectLocal(o.path, error);
  BOOST_REQUIRE(first);
  BOOST_TEST(greetLocally(*first, o.ticket, proof) != 0u);
  BOOST_TEST(proof == o.proof);
  BOOST_TEST(closedWithin(*o.tcp, 2000));
  auto again = wire::connectLocal(o.path, error);
  BOOST_REQUIRE(again);
  BOOST_TEST(greetLocally(*again, o.ticket, proof) == 0u);
}

BOOST_AUTO_TEST_CASE(the_socket_keeps_the_connection_limit_and_the_time_outs) {
  {
    // A socket session holds a slot like a TCP one. The last slot cannot
    // hold a TCP connection and its move to the socket at once: that
    // client stays on TCP.
    serverProcess server({"--max-connections", "2"});
    client a(30), b(31), c(32);
    BOOST_TEST(workThrough(a, "127.0.0.1", server.port(), "a.dat").local == 1);
    BOOST_TEST(workThrough(b, "127.0.0.1", server.port(), "b.dat").tcp == 1);
    BOOST_TEST(c.create(fileUri("127.0.0.1", server.port(), "c.dat")) == wire::statusServerBusy);
    BOOST_TEST(a.call(25) == 0);
    std::int16_t status = wire::statusServerBusy;
    const auto start = steady_clock::now();
    while (status == wire::statusServerBusy && millisecondsSince(start) < 2000)
      status = c.create(fileUri("127.0.0.1", server.port(), "c.dat"));
    BOOST_TEST(status == 0);
  }
  serverProcess server({"--stall-timeout", "1"});
  std::string error;
  std::string proof;
  const std::string path = askForLocalRoute(server.port()).path;
  // A connection that never greets, one that stops inside its greeting,
  // and a session that stops inside a frame: each closed after about a
  // second.
  auto silent = wire::connectLocal(path, error);
  BOOST_REQUIRE(silent);
  auto halfGreeting = wire::connectLocal(path, error);
  BOOST_REQUIRE(halfGreeting);
  BOOST_REQUIRE(halfGreeting->writeAll(wire::clientLocalGreeting("0123456789abcdef").substr(0, 12)));
  offer o = askForLocalRoute(server.port());
  auto session = wire::connectLocal(o.path, error);
  BOOST_REQUIRE(session);
  BOOST_REQUIRE(greetLocally(*session, o.ticket, proof) != 0u);
  std::string head(4 + 10, 'x');
  wire::putU32(&head[0], 100);
  BOOST_REQUIRE(session->writeAll(head));
  const auto start = steady_clock::now();
  for (auto* link : {silent.get(), halfGreeting.get(), session.get()})
    BOOST_TEST(closedWithin(*link, 5000));
  BOOST_TEST(millisecondsSince(start) < 4000);

  // A frame over the limit gets its status, then the end of the session.
  offer big = askForLocalRoute(server.port());
  auto tooLarge = wire::connectLocal(big.path, error);
  BOOST_REQUIRE(tooLarge);
  BOOST_REQUIRE(greetLocally(*tooLarge, big.ticket, proof) != 0u);
  std::string claim(4, '\0');
  wire::putU32(&claim[0], wire::maxFrameBody + 1);
  BOOST_REQUIRE(tooLarge->writeAll(claim));
  const char* body = nullptr;
  std::size_t size = 0;
  tooLarge->setStallTimeout(3000);
  BOOST_REQUIRE(tooLarge->readFrame(body, size) == wire::stream::readResult::ok);
  wire::requestHeader any;
  wire::replyHeader reply;
  BOOST_TEST(wire::parseReply(body, size, any, reply));
  BOOST_TEST(reply.status == wire::statusInvalidOperation);
  BOOST_TEST(closedWithin(*tooLarge, 2000));
}

BOOST_AUTO_TEST_CASE(the_route_is_offered_to_loopback_peers_only) {
  // A peer at an address of this host that is not a loopback one, in a
  // network namespace of the test's own: nothing leaves it.
  privateNetwork network("192.0.2.1");
  if (!network.made()) {
    BOOST_TEST_MESSAGE("skipped: no network namespace of its own for the test here");
    return;
  }
  struct peerCase {
    const char* listen;
    const char* peer;
    bool offered;
  };
  std::vector<peerCase> cases = {
      {"0.0.0.0", "127.0.0.1", true},
      {"0.0.0.0", "192.0.2.1", false},
  };
  // Through an IPv6 listener an IPv4 peer arrives as a mapped address.
  if (canListenOnIpv6())
    cases.insert(cases.end(), {{"[::]", "::1", true},
                               {"[::]", "127.0.0.1", true},
                               {"[::]", "192.0.2.1", false}});
  for (const peerCase& c : cases) {
    BOOST_TEST_CONTEXT(c.listen << " from " << c.peer) {
      serverProcess server({"--listen", c.listen});
      std::unique_ptr<wire::stream> tcp = greetedTcp(c.peer, server.port());
      std::string answer;
      const std::int16_t status = askForTicket(*tcp, answer);
      if (c.offered) {
        BOOST_TEST(status == 0);
      } else {
        BOOST_TEST(status == wire::statusInvalidOperation);
        BOOST_TEST(answer.empty());
        // The connection goes on as it was.
        BOOST_TEST(askForTicket(*tcp, answer) == wire::statusInvalidOperation);
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(a_ticket_frees_no_slot_under_a_request_that_runs) {
  // Under a limit of two, a TCP connection asks for a ticket, then starts
  // an index build (long: 100,000 records) and its ticket is offered on
  // the socket, once after the build was answered and once at once. The
  // ticket may serve only while no request of its connection runs: a
  // client that moved had its build refused, one whose build ran stays
  // where it was.
  serverProcess server({"--max-connections", "2"});
  const std::string uri = server.uri("route?dbfile=big.dat");
  client owner(40);
  {
    table t(owner);
    BOOST_REQUIRE(t.createAndOpen(uri) == 0);
    std::vector<testRecord> batch;
    for (std::int32_t id = 1; id <= 100000; ++id) {
      batch.push_back(makeRecord(id, "r"));
      if (batch.size() == 1000) {
        std::uint16_t inserted = 0;
        BOOST_REQUIRE(t.bulkInsert(batch, inserted) == 0);
        batch.clear();
      }
    }
    BOOST_REQUIRE(t.close() == 0);
    BOOST_REQUIRE(owner.call(25) == 0);
  }
  std::string idKey(16, '\0');  // on the id, with duplicates
  auto* key = reinterpret_cast<nubo::keySpec*>(&idKey[0]);
  key->keyPos = 1;
  key->keyLen = 4;
  key->flags = nubo::keyFlagExtendedType | nubo::keyFlagDuplicates;
  key->extendedType = nubo::ft_integer;

  for (const bool waitForTheBuild : {true, false}) {
    BOOST_TEST_CONTEXT((waitForTheBuild ? "build answered" : "build running")) {
      offer o;
      o.tcp = greetedTcp("127.0.0.1", server.port());
      wire::requestHeader open;
      open.keySize = open.keyCapacity = static_cast<std::uint16_t>(uri.size() + 1);
      std::uint32_t cursor = 0;
      BOOST_REQUIRE(sendRequest(*o.tcp, open, {}, uri + '\0'));
      BOOST_REQUIRE(replyStatus(*o.tcp, open, nullptr, &cursor) == 0);
      takeTicket(o);
      wire::requestHeader build;
      build.operation = 31;
      build.cursorId = cursor;
      build.dataCapacity = build.dataSize = static_cast<std::uint32_t>(idKey.size());
      BOOST_REQUIRE(sendRequest(*o.tcp, build, idKey));
      std::int16_t answered = -1;
      if (waitForTheBuild) BOOST_REQUIRE((answered = replyStatus(*o.tcp, build)) == 0);
      std::string error;
      std::string proof;
      auto local = wire::connectLocal(o.path, error);
      BOOST_REQUIRE(local);
      const bool moved = greetLocally(*local, o.ticket, proof) != 0;
      if (!waitForTheBuild && !moved) BOOST_TEST((answered = replyStatus(*o.tcp, build)) == 0);
      local.reset();
      o.tcp.reset();
      BOOST_TEST(moved == (answered != 0));

      // Once the TCP session has closed the file (an index build is refused
      // until then), an index of our own shows whether the first was built.
      table t(owner);
      std::int16_t status = wire::statusServerBusy;
      const auto start = steady_clock::now();
      while (status == wire::statusServerBusy && millisecondsSince(start) < 20000)
        status = t.open(uri);
      BOOST_REQUIRE(status == 0);
      status = 85;
      while (status == 85 && millisecondsSince(start) < 20000) {
        std::memcpy(t.data.data(), idKey.data(), idKey.size());
        t.keyNumber = 0;
        status = t.call(31, static_cast<std::uint32_t>(idKey.size()), sizeof t.key);
        if (status == 85) std::this_thread::sleep_for(milliseconds(20));
      }
      BOOST_REQUIRE(status == 0);
      t.keyNumber = 3;
      const bool built = t.move(12) == 0;
      BOOST_TEST(built == !moved);
      // Back to the two keys of the file.
      for (std::int8_t number = built ? 3 : 2; number >= 2; --number) {
        t.keyNumber = number;
        BOOST_REQUIRE(t.call(32, 0, sizeof t.key) == 0);
      }
      BOOST_REQUIRE(t.close() == 0);
      BOOST_REQUIRE(owner.call(25) == 0);
    }
  }
}
