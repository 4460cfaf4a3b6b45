// Speed of the engine core without a network: bulk insert of 45-byte
// records in the batches the check program sends (alone and inside a
// transaction), keyed reads, reads next, single inserts, updates by key,
// and several clients at once. Not a test: it prints figures.
//
//   engine_core_bench [records] [only]
//
// With `only` ("bulk", "read", "extended", "insert" or "update") it loads the records and then
// repeats that one measurement ten times, so that a profiler sees little
// else; "clients" compares eight clients inserting at once with one.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work(session, cursor, t) for clients t = 0 .. clients - 1 at once,
// each on a thread and a session of its own with "user.dat" open on the
// cursor; the seconds until all have ended.
template <class workFunction>
double secondsWithClients(engineFixture& f, int clients, workFunction work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&f, &work, t] {
      auto s = f.engine->openSession();
      const std::uint32_t own =
          f.callOn(*s, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
      work(*s, own, t);
    });
  }
  for (auto& t : threads) t.join();
  return secondsSince(start);
}

// Buffers of at most 64535 bytes, as the check program fills them.
std::vector<std::string> batches(int first, int count) {
  std::vector<std::string> out, batch;
  std::size_t used = 2;
  for (int id = first; id < first + count; ++id) {
    if (used + 47 > 64535) {
      out.push_back(bulkBuffer(batch));
      batch.clear();
      used = 2;
    }
    batch.push_back(userRecord(id, std::to_string(id)));
    used += 47;
  }
  out.push_back(bulkBuffer(batch));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  const std::string only = argc > 2 ? argv[2] : "";
  engineFixture f;
  f.call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat"));
  const std::uint32_t c = f.open("user.dat");

  auto start = std::chrono::steady_clock::now();
  for (const auto& b : batches(1, records))
    f.call(opBulkInsert, 0, c, b, static_cast<std::uint32_t>(b.size()));
  std::printf("bulk insert:                %9.0f records/s\n", records / secondsSince(start));
  if (only == "clients") {
    for (int round = 1; round <= 5; ++round) {
      double rate[2] = {0, 0};
      for (int clients : {1, 8}) {
        const int each = 10000;
        const double seconds = secondsWithClients(f, clients, [&](auto& s, std::uint32_t own, int t) {
          const int base = 100000000 * round + 10000000 * clients + t * each;
          for (int i = 0; i < each; ++i)
            f.callOn(s, opInsert, -1, own, userRecord(base + i, "x"), 45, "", 255);
        });
        rate[clients == 8] = clients * each / seconds;
      }
      std::printf("inserts/s: one client %8.0f, eight %8.0f (x%.2f)\n", rate[0], rate[1],
                  rate[1] / rate[0]);
    }
    return 0;
  }
  if (!only.empty()) {
    for (int round = 1; round <= 10; ++round) {
      start = std::chrono::steady_clock::now();
      const int n = only == "read" ? 200000 : only == "extended" ? 50000 : records;
      if (only == "bulk") {
        for (const auto& b : batches(round * records + 1, records))
          f.call(opBulkInsert, 0, c, b, static_cast<std::uint32_t>(b.size()));
      } else if (only == "read") {
        for (int i = 0; i < n; ++i)
          f.call(opGetEqual, 0, c, "", 45, intKey(1 + (i * 7919) % records), 4);
      } else if (only == "extended") {
        // 20 whole records from a key on, as a filtered read's page asks.
        const std::string twenty("\x10\x00UC\x00\x00\x00\x00\x14\x00\x01\x00\x2d\x00\x00\x00", 16);
        for (int i = 0; i < n; ++i)
          f.call(72, 0, c, twenty, 4096, intKey(1 + (i * 7919) % (records - 20)), 4);
      } else if (only == "update") {
        for (int i = 0; i < n; ++i) {
          const int id = 1 + (i * 7919) % records;
          f.call(opUpdateByKey, 0, c, userRecord(id, "u" + std::to_string(round)), 45, intKey(id), 4);
        }
      } else {
        for (int i = 0; i < n; ++i)
          f.call(opInsert, -1, c, userRecord(round * records + i + 1, "x"), 45, "", 255);
      }
      std::printf("%s: %9.2f us each\n", only.c_str(), secondsSince(start) * 1e6 / n);
    }
    return 0;
  }

  start = std::chrono::steady_clock::now();
  f.call(opBegin + 1700, 0, 0);
  for (const auto& b : batches(records + 1, 20001))
    f.call(opBulkInsert, 0, c, b, static_cast<std::uint32_t>(b.size()));
  f.call(opEnd, 0, 0);
  std::printf("bulk insert, transaction:   %9.0f records/s (20001)\n", 20001 / secondsSince(start));

  const int reads = 200000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) f.call(opGetEqual, 0, c, "", 45, intKey(1 + (i * 7919) % records), 4);
  std::printf("get equal, random:          %9.2f us\n", secondsSince(start) * 1e6 / reads);
  start = std::chrono::steady_clock::now();
  f.call(opGetFirst, 0, c, "", 45, "", 255);
  for (int i = 0; i < reads; ++i) f.call(opGetNext, 0, c, "", 45, "", 255);
  std::printf("get next:                   %9.2f us\n", secondsSince(start) * 1e6 / reads);

  const int inserts = 20000;
  int next = records + 100000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < inserts; ++i) f.call(opInsert, -1, c, userRecord(next++, "x"), 45, "", 255);
  std::printf("insert:                     %9.2f us\n", secondsSince(start) * 1e6 / inserts);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < inserts; ++i) {
    const int id = 1 + (i * 7919) % records;
    f.call(opUpdateByKey, 0, c, userRecord(id, "u"), 45, intKey(id), 4);
  }
  std::printf("update by key:              %9.2f us\n", secondsSince(start) * 1e6 / inserts);
  start = std::chrono::steady_clock::now();
  for (int t = 0; t < inserts / 20; ++t) {
    f.call(opBegin, 0, 0);
    for (int i = 0; i < 20; ++i) f.call(opInsert, -1, c, userRecord(next++, "x"), 45, "", 255);
    f.call(opEnd, 0, 0);
  }
  std::printf("insert, 20 per transaction: %9.2f us\n", secondsSince(start) * 1e6 / inserts);

  for (int clients : {1, 8}) {
    const int each = 20000;
    const double seconds = secondsWithClients(f, clients, [&](auto& s, std::uint32_t own, int t) {
      const int base = 10000000 * clients + t * each;
      for (int i = 0; i < each; ++i)
        f.callOn(s, opInsert, -1, own, userRecord(base + i, "x"), 45, "", 255);
      for (int i = 0; i < each; ++i) f.callOn(s, opGetEqual, 0, own, "", 45, intKey(base + i), 4);
    });
    std::printf("%d client(s), insert + read: %9.0f operations/s\n", clients,
                2.0 * clients * each / seconds);
  }
  return 0;
}
