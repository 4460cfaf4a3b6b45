// The engine client library against a scripted server: routing by URI and
// position block, what crosses the wire, the statuses it gives itself, and
// replies that break the rules; and whether the owner of a local store
// still runs.

#define BOOST_TEST_MODULE engine_client
#include <boost/test/unit_test.hpp>

#include "qlm/db/engine/client/btrcallid.h"
#include "qlm/db/engine/client/process_state.h"
#include "qlm/db/engine/client/uri.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/protocol/nubo/blob_records.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wire = qlm::db::engine::protocol;
using qlm::db::engine::client::parseServerAddress;
using qlm::db::engine::client::serverAddress;

namespace {

struct seenRequest {
  wire::requestHeader header;
  std::string data;
  std::string key;
  std::string blobList;
};

// A server that answers by a fixed script and remembers every request.
//   0  open: cursor 42 when the URI names dbfile=ok, else 12
//   5  get equal: data "REC:" + key, the key back
//   13 get last: one byte more data than the caller has room for
//   24 step next: the connection is dropped without a reply
//   26 version: two entries "SRV01" "MOD02"
//   78 connect: 26049 for the database "missing", else 0
//   93 blob values: two rows announced, one record sent
//   99 the local route: 1, as from a server without one (not remembered)
//   anything else: status 0
class scriptedServer {
public:
  scriptedServer() {
    std::string error;
    m_listenFd = wire::listenOn("127.0.0.1", 0, error);
    BOOST_REQUIRE_MESSAGE(m_listenFd >= 0, error);
    m_port = wire::boundPort(m_listenFd);
    m_acceptor = std::thread([this] { acceptLoop(); });
  }
  ~scriptedServer() {
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptor.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& link : m_links) link->shutdownBoth();
    }
    for (auto& t : m_threads) t.join();
    ::close(m_listenFd);
  }

  std::string uri(const std::string& rest) const {
    return "nubo://127.0.0.1:" + std::to_string(m_port) + "/" + rest;
  }
  std::vector<seenRequest> seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  int sessions() const { return m_sessions.load(); }

private:
  void acceptLoop() {
    for (;;) {
      std::unique_ptr<wire::stream> link = wire::acceptFrom(m_listenFd);
      if (!link) return;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_links.push_back(std::move(link));
      wire::stream* raw = m_links.back().get();
      m_threads.emplace_back([this, raw] { serve(*raw); });
    }
  }

  void serve(wire::stream& link) {
    char greeting[wire::clientGreetingSize];
    if (!link.readExact(greeting, sizeof greeting) || !wire::acceptClientGreeting(greeting))
      return;
    link.writeAll(wire::serverGreeting(0xABCD00000000ull + ++m_sessions));
    for (;;) {
      const char* body = nullptr;
      std::size_t size = 0;
      if (link.readFrame(body, size) != wire::stream::readResult::ok) return;
      seenRequest r;
      if (wire::parseRequest(body, size, r.header) != wire::requestCheck::ok) return;
      if (r.header.operation == wire::localRouteOperation) {
        // Answered as a server without the local route answers it; the
        // client goes on over this connection. Not part of any script.
        wire::replyHeader none;
        none.status = wire::statusInvalidOperation;
        std::string out;
        wire::appendReply(out, none, nullptr, nullptr);
        link.writeAll(out);
        continue;
      }
      r.data.assign(body + wire::requestHeaderSize, r.header.dataSize);
      r.key.assign(body + wire::requestHeaderSize + r.header.dataSize, r.header.keySize);
      if (r.header.blobList)
        r.blobList.assign(body + wire::requestBlobListOffset(r.header), r.header.blobListSize);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(r);
      }
      wire::replyHeader reply;
      reply.cursorId = r.header.cursorId;
      std::string data;
      std::string key;
      switch (wire::baseOperation(r.header.operation)) {
        case 0:
          if (r.key.find("dbfile=ok") != std::string::npos)
            reply.cursorId = 42;
          else
            reply.status = 12;
          break;
        case 5:
          data = "REC:" + r.key;
          key = r.key;
          break;
        case 13:
          data.assign(r.header.dataCapacity + 1, 'x');
          break;
        case 24:
          link.shutdownBoth();
          return;
        case 26:
          data = "SRV01MOD02";
          break;
        case 78:
          if (r.key.find("/missing") != std::string::npos) reply.status = 26049;
          break;
        case 93:
          data.assign("\x02\x00\x01\x00" "\x03\x00\x00\x00" "\x00\x00" "abc" "\x00\x00", 15);
          break;
        default:
          break;
      }
      reply.dataReturned = !data.empty();
      reply.dataSize = static_cast<std::uint32_t>(data.size());
      reply.keyReturned = !key.empty();
      reply.keySize = static_cast<std::uint16_t>(key.size());
      std::string frame;
      wire::appendReply(frame, reply, data.data(), key.data());
      if (!link.writeAll(frame)) return;
    }
  }

  int m_listenFd = -1;
  std::uint16_t m_port = 0;
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::list<std::unique_ptr<wire::stream>> m_links;
  std::vector<std::thread> m_threads;
  std::vector<seenRequest> m_seen;
  std::atomic<int> m_sessions{0};
};

using clientId = std::array<unsigned char, 16>;

clientId makeClient(std::uint16_t slot) {
  clientId id{};
  id[12] = 'G';
  id[13] = 'X';
  id[14] = static_cast<unsigned char>(slot);
  id[15] = static_cast<unsigned char>(slot >> 8);
  return id;
}

struct table {
  unsigned char block[128] = {};
  clientId client;
  explicit table(std::uint16_t slot) : client(makeClient(slot)) {}

  std::int16_t open(const std::string& uri) {
    std::string key = uri;
    std::uint32_t dataLength = 0;
    return BTRCALLID(0, block, nullptr, &dataLength, &key[0],
                     static_cast<std::uint16_t>(key.size() + 1), 0, client.data());
  }
  std::int16_t call(std::uint16_t op, char* data, std::uint32_t& dataLength, char* key,
                    std::uint16_t keyLength, std::int8_t keyNumber = 0) {
    return BTRCALLID(op, block, data, &dataLength, key, keyLength, keyNumber, client.data());
  }
};

std::int16_t connect(const std::string& uri, const clientId& client, std::int8_t keyNumber = 0) {
  std::string key = uri;
  std::uint32_t dataLength = 0;
  return BTRCALLID(78, nullptr, nullptr, &dataLength, &key[0],
                   static_cast<std::uint16_t>(key.size() + 1), keyNumber,
                   const_cast<unsigned char*>(client.data()));
}

}  // namespace

BOOST_AUTO_TEST_CASE(server_addresses_from_uris) {
  struct testCase {
    std::string uri;
    bool ok;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<testCase> cases = {
      {"nubo://localhost/test?dbfile=test.bdf", true, "localhost", wire::defaultPort},
      {"nubo://127.0.0.1:9000/test", true, "127.0.0.1", 9000},
      {"NUBO://Host.Example:1/", true, "Host.Example", 1},
      {"nubo://[::1]:7000/db?dbfile=x", true, "::1", 7000},
      {"nubo://[::1]/db", true, "::1", wire::defaultPort},
      {"nubo://host", true, "host", wire::defaultPort},
      {"nubo:///db", false, "", 0},
      {"nubo://host:/db", true, "host", wire::defaultPort},
      {"nubo://host:0/db", false, "", 0},
      {"nubo://host:65536/db", false, "", 0},
      {"nubo://host:12ab/db", false, "", 0},
      {"nubo://[::1/db", false, "", 0},
      {"btrv://host/db", false, "", 0},
      {"C:\\data\\file.dat", false, "", 0},
  };
  for (const testCase& c : cases) {
    BOOST_TEST_CONTEXT(c.uri) {
      serverAddress got;
      BOOST_TEST(parseServerAddress(c.uri.data(), c.uri.size(), got) == c.ok);
      if (c.ok) {
        BOOST_TEST(got.host == c.host);
        BOOST_TEST(got.port == c.port);
      }
    }
  }
  // A NUL ends the text: nothing behind it is read.
  const char withNul[] = "nubo://a\0b:99/db";
  serverAddress got;
  BOOST_TEST(parseServerAddress(withNul, sizeof withNul, got));
  BOOST_TEST(got.host == "a");
  BOOST_TEST(!parseServerAddress(nullptr, 10, got));
}

BOOST_AUTO_TEST_CASE(open_then_keyed_read_carries_only_what_it_needs) {
  scriptedServer server;
  table t(1);
  BOOST_REQUIRE(t.open(server.uri("db?dbfile=ok")) == 0);

  char data[64];
  std::memset(data, '#', sizeof data);
  char key[16] = "abc";
  std::uint32_t dataLength = 32;  // room for 32 of the 64 bytes
  BOOST_TEST(t.call(5, data, dataLength, key, 3) == 0);
  BOOST_TEST(dataLength == 7u);
  BOOST_TEST(std::string(data, 7) == "REC:abc");
  BOOST_TEST(data[7] == '#');

  const std::vector<seenRequest> seen = server.seen();
  BOOST_REQUIRE(seen.size() == 2u);
  BOOST_TEST(seen[0].header.operation == 0);
  BOOST_TEST(seen[0].key == server.uri("db?dbfile=ok") + std::string(1, '\0'));
  BOOST_TEST(seen[1].header.cursorId == 42u);
  BOOST_TEST(seen[1].header.dataSize == 0u);
  BOOST_TEST(seen[1].header.dataCapacity == 32u);
  BOOST_TEST(seen[1].key == "abc");
}

BOOST_AUTO_TEST_CASE(blob_values_wait_for_the_write_that_carries_them) {
  scriptedServer server;
  table t(8);
  BOOST_REQUIRE(t.open(server.uri("db?dbfile=ok")) == 0);
  const auto send = [&](const char* text, int keyNumber = 0) {
    qlm::db::blob value{text ? static_cast<std::uint32_t>(std::strlen(text)) : 0, 1, text};
    std::uint32_t length = sizeof value;
    return t.call(92, text ? reinterpret_cast<char*>(&value) : nullptr, length, nullptr, 0,
                  static_cast<std::int8_t>(keyNumber));
  };
  const auto row = [](const std::string& text) {
    std::string r(6, '\0');
    wire::putU32(&r[0], static_cast<std::uint32_t>(text.size()));
    r[4] = 1;
    return r + text + std::string(2, '\0');
  };
  const auto insert = [&] {
    char record[8] = "rec";
    std::uint32_t length = sizeof record;
    char key[8];
    return t.call(2, record, length, key, sizeof key);
  };
  // Two rows, then the write: one request.
  BOOST_TEST(send("abc") == 0);
  BOOST_TEST(send(nullptr, qlm::db::blobEndRowKeyNumber) == 0);
  BOOST_TEST(send("xy") == 0);
  BOOST_TEST(send(nullptr, qlm::db::blobEndRowKeyNumber) == 0);
  BOOST_TEST(send("left open") == 0);  // a row never ended goes nowhere
  BOOST_TEST(server.seen().size() == 1u);
  BOOST_REQUIRE(insert() == 0);
  // The list went with it and is used up; an ended list sends nothing.
  BOOST_TEST(send("gone") == 0);
  BOOST_TEST(send(nullptr, qlm::db::blobEndRowKeyNumber) == 0);
  BOOST_TEST(send(nullptr) == 0);
  BOOST_REQUIRE(insert() == 0);
  // A buffer too short for a blob record.
  std::uint32_t shortLength = 4;
  char shortBuffer[4] = {};
  BOOST_TEST(t.call(92, shortBuffer, shortLength, nullptr, 0) == wire::statusDataBufferTooShort);

  const std::vector<seenRequest> seen = server.seen();
  BOOST_REQUIRE(seen.size() == 3u);
  std::string expected;
  wire::appendBlobListRow(expected, row("abc"));
  wire::appendBlobListRow(expected, row("xy"));
  BOOST_TEST(seen[1].header.operation == 2);
  BOOST_TEST(seen[1].header.blobList);
  BOOST_TEST(seen[1].blobList == expected);
  BOOST_TEST(!seen[2].header.blobList);
}

BOOST_AUTO_TEST_CASE(position_blocks_that_are_not_ours) {
  scriptedServer server;
  table t(2);
  BOOST_REQUIRE(t.open(server.uri("db?dbfile=ok")) == 0);
  table other(3);
  std::memcpy(other.block, t.block, sizeof t.block);  // another client's block

  char data[16];
  char key[8] = {};
  std::uint32_t length = sizeof data;
  table zeroed(2);
  table scribbled(2);
  std::memcpy(scribbled.block, t.block, sizeof t.block);
  scribbled.block[13] ^= 1;  // cursor id changed behind the library's back

  for (table* bad : {&zeroed, &scribbled, &other}) {
    length = sizeof data;
    BOOST_TEST(bad->call(12, data, length, key, 8) == wire::statusFileNotOpen);
  }
  BOOST_TEST(BTRCALLID(12, nullptr, data, &length, key, 8, 0, t.client.data()) ==
             wire::statusFileNotOpen);
  BOOST_TEST(server.seen().size() == 1u);  // none of them reached the server

  // A closed file's block is dead too.
  length = 0;
  BOOST_TEST(t.call(1, nullptr, length, nullptr, 0) == 0);
  length = sizeof data;
  BOOST_TEST(t.call(12, data, length, key, 8) == wire::statusFileNotOpen);
}

BOOST_AUTO_TEST_CASE(uris_hosts_and_connections) {
  scriptedServer server;
  const clientId client = makeClient(4);
  table t(4);
  BOOST_TEST(t.open(server.uri("db?dbfile=missing")) == 12);
  BOOST_TEST(t.block[0] == 0);  // a failed open leaves no usable block
  BOOST_TEST(t.open("btrv://host/db?dbfile=x") == wire::statusInvalidFileName);
  BOOST_TEST(t.open("nubo://127.0.0.1:1/db?dbfile=ok") == wire::statusHostNotAnswering);

  BOOST_TEST(connect(server.uri(""), client) == 0);
  BOOST_TEST(connect(server.uri("test"), client) == 0);
  BOOST_TEST(connect(server.uri("missing"), client) == 26049);
  BOOST_TEST(connect(server.uri("missing"), client, 1) == 0);  // disconnect
  BOOST_TEST(connect("nubo://127.0.0.1:1/", client) == wire::statusHostNotAnswering);
  BOOST_TEST(connect("nubo://127.0.0.1:1/", client, 1) == 0);
  BOOST_TEST(server.sessions() == 1);  // one connection per client and host

  const clientId second = makeClient(5);
  BOOST_TEST(connect(server.uri(""), second, 3) == 0);
  BOOST_TEST(server.sessions() == 2);
}

// Transaction and snapshot calls carry no position block: they go to the
// server of the client's last file call, not of its last open.
BOOST_AUTO_TEST_CASE(transactions_follow_the_server_last_used) {
  scriptedServer first, second;
  // The scripted servers number their sessions alike: one more session on
  // the second keeps the two tokens apart.
  BOOST_REQUIRE(connect(second.uri(""), makeClient(21)) == 0);
  table a(20), b(20);
  BOOST_REQUIRE(a.open(first.uri("db?dbfile=ok")) == 0);
  BOOST_REQUIRE(b.open(second.uri("db?dbfile=ok")) == 0);
  char data[64] = {}, key[8] = "k";
  std::uint32_t length = sizeof data;
  BOOST_REQUIRE(a.call(5, data, length, key, 2) == 0);
  auto sent = [](scriptedServer& s, std::uint16_t op) {
    int n = 0;
    for (const auto& r : s.seen()) n += wire::baseOperation(r.header.operation) == op;
    return n;
  };
  std::uint32_t none = 0;
  BOOST_REQUIRE(BTRCALLID(19, nullptr, nullptr, &none, nullptr, 0, 0, a.client.data()) == 0);
  BOOST_TEST(sent(first, 19) == 1);
  BOOST_TEST(sent(second, 19) == 0);
  length = sizeof data;
  BOOST_REQUIRE(b.call(5, data, length, key, 2) == 0);
  BOOST_REQUIRE(BTRCALLID(88, nullptr, nullptr, &none, nullptr, 0, 0, a.client.data()) == 0);
  BOOST_TEST(sent(second, 88) == 1);
  BOOST_TEST(sent(first, 88) == 0);
}

BOOST_AUTO_TEST_CASE(host_that_never_answers_times_out) {
  // Accepts connections (the kernel does) but never greets.
  std::string error;
  const int silent = wire::listenOn("127.0.0.1", 0, error);
  BOOST_REQUIRE(silent >= 0);
  const std::string uri = "nubo://127.0.0.1:" + std::to_string(wire::boundPort(silent)) + "/";
  BOOST_TEST(connect(uri, makeClient(6)) == wire::statusHostNotAnswering);
  ::close(silent);
}

BOOST_AUTO_TEST_CASE(calls_that_need_no_server) {
  const clientId never = makeClient(7);
  std::uint32_t length = 0;
  auto id = const_cast<unsigned char*>(never.data());
  BOOST_TEST(BTRCALLID(28, nullptr, nullptr, &length, nullptr, 0, 0, id) == 0);
  BOOST_TEST(BTRCALLID(25, nullptr, nullptr, &length, nullptr, 0, 0, id) == 0);
  BOOST_TEST(BTRCALLID(16, nullptr, nullptr, &length, nullptr, 0, 0, id) ==
             wire::statusInvalidOperation);

  char versions[20] = {};
  length = sizeof versions;
  unsigned char scratch[128] = {};
  BOOST_TEST(BTRCALLID(26, scratch, versions, &length, nullptr, 0, 0, id) == 0);
  BOOST_TEST(length == 5u);
  BOOST_TEST(wire::getU16(versions) == 1);
  BOOST_TEST(wire::getU16(versions + 2) == 2);
  BOOST_TEST(versions[4] == 'N');
  length = 4;
  BOOST_TEST(BTRCALLID(26, scratch, versions, &length, nullptr, 0, 0, id) ==
             wire::statusDataBufferTooShort);
}

BOOST_AUTO_TEST_CASE(version_asks_the_server_for_its_entries) {
  scriptedServer server;
  const clientId client = makeClient(8);
  BOOST_REQUIRE(connect(server.uri(""), client) == 0);
  char versions[20] = {};
  std::uint32_t length = sizeof versions;
  BOOST_TEST(BTRCALLID(26, nullptr, versions, &length, nullptr, 0, 0,
                       const_cast<unsigned char*>(client.data())) == 0);
  BOOST_TEST(length == 15u);
  BOOST_TEST(versions[4] == 'N');
  BOOST_TEST(std::string(versions + 5, 10) == "SRV01MOD02");
  BOOST_TEST(server.seen().back().header.dataCapacity == 15u);
}

BOOST_AUTO_TEST_CASE(broken_replies_and_lost_servers) {
  scriptedServer server;
  table t(9);
  BOOST_REQUIRE(t.open(server.uri("db?dbfile=ok")) == 0);
  char data[16];
  std::memset(data, '#', sizeof data);
  std::uint32_t length = 8;
  char key[8] = {};
  // Blob rows that announce more records than they carry: refused before
  // the caller could walk past them.
  BOOST_TEST(t.call(93, data, length, key, 8) == wire::statusIoError);
  BOOST_TEST(data[0] == '#');
  // More data than the caller had room for: refused, nothing written.
  BOOST_TEST(t.call(13, data, length, key, 8) == wire::statusConnectionLost);
  BOOST_TEST(data[8] == '#');
  BOOST_TEST(data[0] == '#');
  // The session is gone with its connection.
  BOOST_TEST(t.call(12, data, length, key, 8) == wire::statusFileNotOpen);

  // A new open makes a new connection; a server that drops it mid-call.
  BOOST_REQUIRE(t.open(server.uri("db?dbfile=ok")) == 0);
  BOOST_TEST(server.sessions() == 2);
  length = 8;
  BOOST_TEST(t.call(24, data, length, key, 8) == wire::statusConnectionLost);
}

// Threads sharing a client id and a file: one builds a blob list while
// the other closes the file over and over (which forgets the cursor's
// memory). Neither may find the other inside that memory.
BOOST_AUTO_TEST_CASE(a_cursor_shared_by_threads_keeps_its_memory_whole) {
  scriptedServer server;
  table sending(30);
  BOOST_REQUIRE(sending.open(server.uri("db?dbfile=ok")) == 0);
  table closing(30);
  std::memcpy(closing.block, sending.block, sizeof closing.block);
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      std::uint32_t length = 0;
      std::memcpy(closing.block, sending.block, sizeof closing.block);
      closing.call(1, nullptr, length, nullptr, 0);
    }
  });
  const std::string text(200, 'v');
  qlm::db::blob value{static_cast<std::uint32_t>(text.size()), 1, text.data()};
  int failed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t length = sizeof value;
    failed += BTRCALLID(92, sending.block, &value, &length, nullptr, 0, 0, sending.client.data()) != 0;
    if (i % 16 == 15) {
      length = 0;
      BTRCALLID(92, sending.block, nullptr, &length, nullptr, 0, 0, sending.client.data());
    }
  }
  done = true;
  closer.join();
  BOOST_TEST(failed == 0);
}

BOOST_AUTO_TEST_CASE(clients_in_many_threads) {
  scriptedServer server;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&, n] {
      table t(static_cast<std::uint16_t>(100 + n));
      if (t.open(server.uri("db?dbfile=ok")) != 0) ++failures;
      for (int i = 0; i < 200; ++i) {
        char data[32];
        std::string k = std::to_string(n * 1000 + i);
        std::uint32_t length = sizeof data;
        if (t.call(5, data, length, &k[0], static_cast<std::uint16_t>(k.size())) != 0 ||
            std::string(data, length) != "REC:" + k)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  BOOST_TEST(failures.load() == 0);
  BOOST_TEST(server.sessions() == 8);
}

// A process that has ended (Z, X) or is being torn down (PF_EXITING in its
// flags, SIGKILL pending for it or its main thread) no longer runs; text
// that cannot be read says nothing.
BOOST_AUTO_TEST_CASE(an_owner_that_ended_or_is_ending_does_not_run) {
  namespace client = qlm::db::engine::client;
  struct statLine {
    const char* name;
    std::string text;
    bool ending;
  };
  const statLine stats[] = {
      {"sleeping", "4321 (writer) S 1 4321 4321 0 -1 4194560 90 0 0 0 5 1 0 0 20 0 9 0", false},
      {"running", "4321 (writer) R 1 4321 4321 0 -1 4194304 90 0 0 0", false},
      {"exiting", "4321 (writer) D 1 4321 4321 0 -1 4194564 90 0 0 0", true},
      {"zombie", "4321 (writer) Z 1 4321 4321 0 -1 4227084 90 0 0 0", true},
      {"dead", "4321 (writer) X 1 4321 4321 0 -1 4194304 90 0 0 0", true},
      {"name-with-parentheses", "4321 (a) Z (b) S 1 4321 4321 0 -1 4194304 90", false},
      {"cut-short", "4321 (writer) S 1 4321", false},
      {"no-name", "garbage", false},
  };
  for (const statLine& k : stats)
    BOOST_TEST_CONTEXT(k.name) { BOOST_TEST(client::statShowsEnding(k.text) == k.ending); }

  const std::string head = "Name:\twriter\nState:\tS (sleeping)\nSigQ:\t1/95000\n";
  struct statusText {
    const char* name;
    std::string pending;
    bool killed;
  };
  const statusText statuses[] = {
      {"nothing-pending", "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\n", false},
      {"sigkill-for-the-process", "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000100\n", true},
      {"sigkill-for-the-thread", "SigPnd:\t0000000000000100\nShdPnd:\t0000000000000000\n", true},
      {"sigterm-only", "SigPnd:\t0000000000000000\nShdPnd:\t0000000000004000\n", false},
      {"no-signal-lines", "", false},
  };
  for (const statusText& k : statuses)
    BOOST_TEST_CONTEXT(k.name) {
      BOOST_TEST(client::statusShowsKillPending(head + k.pending + "SigBlk:\t0000000000000100\n") ==
                 k.killed);
    }

  BOOST_TEST(client::processRuns(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  BOOST_REQUIRE(child > 0);
  siginfo_t ended{};
  BOOST_REQUIRE(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) == 0);
  BOOST_TEST(!client::processRuns(child));  // ended, not yet waited for
  BOOST_REQUIRE(::waitpid(child, nullptr, 0) == child);
  BOOST_TEST(!client::processRuns(child));
}
