// osclbench_engine: how fast the engine is through its client library.
//
//   osclbench_engine [--host ADDR:PORT] [--records N] [--only bulk|read|clients]
//
// Without --host it starts the osclsrv beside itself on a free port in a
// temporary data directory and removes both afterwards. It measures:
//   - a keyed read round trip against a bare loopback request and reply of
//     the same sizes, in the same run;
//   - bulk insert (operation 40) of 45-byte records in 64535-byte batches;
//   - two clients inserting into one file, each in transactions of its own;
//   - begin + 20 inserts + end against the same 20 inserts alone;
//   - eight clients on disjoint key ranges against one client.

#include "qlm/db/engine/bench/server_launcher.h"
#include "qlm/db/engine/client/btrcallid.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/file_spec.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nubo = qlm::db::protocol::nubo;
namespace wire = qlm::db::engine::protocol;
using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t recordLength = 45;
constexpr std::uint32_t bulkBufferSize = 64535;  // what the programs pass

double secondsSince(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::vector<char> fileSpecOf45ByteRecords() {
  std::vector<char> spec(nubo::fileSpecLength(1), 0);
  auto* head = reinterpret_cast<nubo::fileSpec*>(spec.data());
  head->recLen = recordLength;
  head->pageSize = 4096;
  head->indexCount = 1;
  nubo::keySpec* key = head->keySpecs();
  key->keyPos = 1;
  key->keyLen = 4;
  key->flags = nubo::keyFlagExtendedType;
  key->extendedType = nubo::ft_integer;
  return spec;
}

void fillRecord(char* at, std::int32_t id) {
  std::memset(at, 0, recordLength);
  std::memcpy(at, &id, 4);
  std::snprintf(at + 4, recordLength - 4, "record %d", id);
}

// One database object's view of the engine: a client id and one open file.
class benchClient {
public:
  explicit benchClient(std::uint16_t slot) {
    m_id[12] = 'G';
    m_id[13] = 'X';
    std::memcpy(&m_id[14], &slot, 2);
  }
  ~benchClient() {
    std::uint32_t length = 0;
    BTRCALLID(25, nullptr, nullptr, &length, nullptr, 0, 0, m_id.data());
  }

  std::int16_t create(const std::string& uri) {
    std::vector<char> spec = fileSpecOf45ByteRecords();
    std::string key = uri;
    std::uint32_t length = static_cast<std::uint32_t>(spec.size());
    unsigned char scratch[128] = {};
    return BTRCALLID(14, scratch, spec.data(), &length, &key[0],
                     static_cast<std::uint16_t>(key.size()), 0, m_id.data());
  }
  std::int16_t open(const std::string& uri) {
    std::string key = uri;
    std::uint32_t length = 0;
    return BTRCALLID(0, m_block, nullptr, &length, &key[0],
                     static_cast<std::uint16_t>(key.size() + 1), 0, m_id.data());
  }
  std::int16_t insert(std::int32_t id) {
    fillRecord(m_record, id);
    std::uint32_t length = recordLength;
    return BTRCALLID(2, m_block, m_record, &length, m_key, sizeof m_key, 0, m_id.data());
  }
  std::int16_t readEqual(std::int32_t id) {
    std::memcpy(m_key, &id, 4);
    std::uint32_t length = sizeof m_record;
    return BTRCALLID(5, m_block, m_record, &length, m_key, 4, 0, m_id.data());
  }
  std::int16_t whole(std::uint16_t op) {
    std::uint32_t length = 0;
    return BTRCALLID(op, nullptr, nullptr, &length, nullptr, 0, 0, m_id.data());
  }
  // One operation 40 with the ids [first, first + count).
  std::int16_t bulkInsert(std::int32_t first, std::uint16_t count) {
    m_batch.resize(2 + count * (2 + recordLength));
    std::memcpy(&m_batch[0], &count, 2);
    char* at = &m_batch[2];
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = recordLength;
      std::memcpy(at, &length, 2);
      fillRecord(at + 2, first + i);
      at += 2 + recordLength;
    }
    std::uint32_t length = static_cast<std::uint32_t>(m_batch.size());
    return BTRCALLID(40, m_block, &m_batch[0], &length, m_key, sizeof m_key, 0, m_id.data());
  }

private:
  std::array<unsigned char, 16> m_id{};
  unsigned char m_block[128] = {};
  char m_record[256] = {};
  char m_key[255] = {};
  std::vector<char> m_batch;
};

// Records of one bulk buffer, as the library packs them.
constexpr std::uint16_t recordsPerBatch = (bulkBufferSize - 2) / (2 + recordLength);

void bulkLoad(benchClient& c, std::int32_t first, std::int32_t count) {
  for (std::int32_t done = 0; done < count;) {
    const std::uint16_t n =
        static_cast<std::uint16_t>(std::min<std::int32_t>(recordsPerBatch, count - done));
    require(c.bulkInsert(first + done, n) == 0, "bulk insert failed");
    done += n;
  }
}

// A bare request/reply partner over loopback: answers every frame with a
// frame of the given body size, touching nothing else.
class echoServer {
public:
  explicit echoServer(std::size_t replyBody) : m_reply(4 + replyBody, 'r') {
    wire::putU32(&m_reply[0], static_cast<std::uint32_t>(replyBody));
    std::string error;
    m_listen = wire::listenOn("127.0.0.1", 0, error);
    require(m_listen >= 0, error);
    m_thread = std::thread([this] {
      std::unique_ptr<wire::stream> link = wire::acceptFrom(m_listen);
      if (!link) return;
      const char* body;
      std::size_t size;
      while (link->readFrame(body, size) == wire::stream::readResult::ok)
        if (!link->writeAll(m_reply)) return;
    });
  }
  ~echoServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  std::uint16_t port() const { return wire::boundPort(m_listen); }

private:
  std::string m_reply;
  int m_listen = -1;
  std::thread m_thread;
};

// Microseconds per keyed read and per bare round trip of the same sizes.
void keyedReadAgainstLoopback(const std::string& uri, int records) {
  benchClient c(1);
  require(c.open(uri) == 0, "open failed");
  // A keyed read sends the request head and a 4-byte key, and gets back the
  // reply head, the 45-byte record and its 4-byte key.
  const std::size_t requestBody = wire::requestHeaderSize + 4;
  const std::size_t replyBody = wire::replyHeaderSize + recordLength + 4;
  echoServer echo(replyBody);
  std::string error;
  std::unique_ptr<wire::stream> link = wire::connectTo("127.0.0.1", echo.port(), 3000, error);
  require(link != nullptr, error);
  std::string request(4 + requestBody, 'q');
  wire::putU32(&request[0], static_cast<std::uint32_t>(requestBody));

  std::mt19937 random(42);
  std::uniform_int_distribution<std::int32_t> anyId(1, records);
  const int rounds = 20000;
  double bestRead = 1e9;
  double bestBare = 1e9;
  for (int pass = 0; pass < 3; ++pass) {
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) require(c.readEqual(anyId(random)) == 0, "read failed");
    bestRead = std::min(bestRead, secondsSince(start) / rounds * 1e6);
    start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
      const char* body;
      std::size_t size;
      require(link->writeAll(request) &&
                  link->readFrame(body, size) == wire::stream::readResult::ok,
              "loopback failed");
    }
    bestBare = std::min(bestBare, secondsSince(start) / rounds * 1e6);
  }
  std::printf("keyed read round trip        %8.1f us   (bare loopback %5.1f us, ratio %.2f, "
              "target <= 1.50)\n",
              bestRead, bestBare, bestRead / bestBare);
}

void bulkInsertRate(const std::string& uri, int records) {
  benchClient c(2);
  require(c.open(uri) == 0, "open failed");
  const auto start = clock_type::now();
  bulkLoad(c, 1, records);
  const double seconds = secondsSince(start);
  std::printf("bulk insert (40, 45 bytes)   %8.0f records/s (%d records, %u per batch, "
              "target >= 500000)\n",
              records / seconds, records, recordsPerBatch);
}

// Clients inserting disjoint ids into one file, each in transactions of
// its own of `perTransaction` inserts (0: no transaction). Returns records
// per second over all clients; counts failed operations.
double concurrentInserts(const std::string& uri, int clients, int perClient, int perTransaction,
                         std::int32_t firstId, int& failures) {
  std::atomic<int> failed{0};
  std::atomic<int> firstFailure{0};
  std::vector<std::unique_ptr<benchClient>> views;
  for (int n = 0; n < clients; ++n) {
    views.push_back(std::make_unique<benchClient>(static_cast<std::uint16_t>(100 + n)));
    require(views.back()->open(uri) == 0, "open failed");
  }
  std::vector<std::thread> threads;
  const auto start = clock_type::now();
  for (int n = 0; n < clients; ++n) {
    threads.emplace_back([&, n] {
      benchClient& c = *views[n];
      const std::int32_t base = firstId + n * perClient;
      for (int i = 0; i < perClient;) {
        if (perTransaction > 0 && c.whole(19 + 1700) != 0) ++failed;
        const int batch = perTransaction > 0 ? perTransaction : perClient;
        for (int k = 0; k < batch && i < perClient; ++k, ++i) {
          const std::int16_t status = c.insert(base + i);
          if (status != 0) {
            ++failed;
            int none = 0;
            firstFailure.compare_exchange_strong(none, status);
          }
        }
        if (perTransaction > 0 && c.whole(20) != 0) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double rate = clients * perClient / secondsSince(start);
  failures = failed.load();
  if (failures != 0)
    std::printf("  (%d clients: %d operations failed, the first with status %d)\n", clients,
                failures, firstFailure.load());
  return rate;
}

void transactionsAndClients(const std::string& uri) {
  int failures = 0;
  const double two = concurrentInserts(uri, 2, 20000, 20, 10000000, failures);
  std::printf("two clients, own transactions%8.0f records/s (failed operations: %d)\n", two,
              failures);

  int plainFailures = 0;
  int trnFailures = 0;
  const double plain = concurrentInserts(uri, 1, 20000, 0, 20000000, plainFailures);
  const double inTrn = concurrentInserts(uri, 1, 20000, 20, 30000000, trnFailures);
  std::printf("20 inserts in a transaction  %8.0f records/s (alone %.0f; time ratio %.2f, "
              "target <= 1.30; failed %d)\n",
              inTrn, plain, plain / inTrn, plainFailures + trnFailures);

  int oneFailures = 0;
  int eightFailures = 0;
  const double one = concurrentInserts(uri, 1, 20000, 0, 40000000, oneFailures);
  const double eight = concurrentInserts(uri, 8, 20000, 0, 50000000, eightFailures);
  std::printf("eight clients, disjoint keys %8.0f records/s (one client %.0f; x%.2f, "
              "target >= 4; failed %d)\n",
              eight, one, eight / one, oneFailures + eightFailures);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  int records = 500000;
  std::string only;  // one measurement, for profiling the server under it
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--records" && i + 1 < argc) {
      records = std::max(1000, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "bulk" || std::string(argv[i + 1]) == "read" ||
                std::string(argv[i + 1]) == "clients")) {
      only = argv[++i];
    } else {
      std::cerr << "usage: osclbench_engine [--host ADDR:PORT] [--records N] "
                   "[--only bulk|read|clients]\n";
      return 2;
    }
  }
  try {
    std::unique_ptr<qlm::db::engine::bench::serverLauncher> own;
    if (host.empty()) {
      own = std::make_unique<qlm::db::engine::bench::serverLauncher>(argv[0]);
      host = "127.0.0.1:" + std::to_string(own->port());
    }
    const std::string database =
        "bench" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() %
                                 1000000000);
    const std::string bulkUri = "nubo://" + host + "/" + database + "?dbfile=bulk.dat";
    const std::string sharedUri = "nubo://" + host + "/" + database + "?dbfile=shared.dat";
    benchClient setup(0);
    require(setup.create(bulkUri) == 0 && setup.create(sharedUri) == 0, "create failed");

    if (only.empty() || only == "bulk" || only == "read") bulkInsertRate(bulkUri, records);
    if (only.empty() || only == "read") keyedReadAgainstLoopback(bulkUri, records);
    if (only.empty() || only == "clients") transactionsAndClients(sharedUri);
  } catch (const std::exception& e) {
    std::cerr << "osclbench_engine: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
