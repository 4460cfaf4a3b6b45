/*
 * Measures insert rates into a file that must already exist: one client's bulk load, then single
 * inserts from one or more threads, with and without transactions. concurrentInserts does the
 * threaded work, giving each thread its own benchClient and its own run of ids. The threads share
 * just two atomics, for failures. transactionsAndClients compares the rates it returns, and each
 * run starts at a distant first id so that no two runs meet on the unique key.
 */
#include "qlm/db/engine/bench/concurrent_clients.h"

#include "qlm/db/engine/bench/bench_client.h"
#include "qlm/db/engine/bench/ratio_report.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace qlm::db::engine::bench {

namespace {

// Clients inserting disjoint ids into one file, each in transactions of
// its own of `perTransaction` inserts (0: no transaction). Returns records
// per second over all clients; counts failed operations.
double concurrentInserts(const std::string& uri, int clients, int perClient, int perTransaction,
                         std::int32_t firstId, int& failures) {
  std::atomic<int> failed{0};
  std::atomic<int> firstFailure{0};
  std::vector<std::unique_ptr<benchClient>> views;
  // Clients are made and opened before the clock starts, so the rate covers inserts and
  // transaction calls but not opening.
  for (int n = 0; n < clients; ++n) {
    views.push_back(std::make_unique<benchClient>(static_cast<std::uint16_t>(100 + n)));
    require(views.back()->open(uri) == 0, "open failed");
  }
  std::vector<std::thread> threads;
  const auto start = clock_type::now();
  for (int n = 0; n < clients; ++n) {
    // `n` is captured by value because the loop changes it while threads start. Failures in here
    // are counted, not thrown: an exception leaving a thread's function would end the program.
    threads.emplace_back([&, n] {
      benchClient& c = *views[n];
      // With firstId 10000000 and perClient 20000, client 1 inserts 10020000 to 10039999.
      const std::int32_t base = firstId + n * perClient;
      for (int i = 0; i < perClient;) {
        if (perTransaction > 0 && c.whole(19 + 1700) != 0) ++failed;
        const int batch = perTransaction > 0 ? perTransaction : perClient;
        // `i` runs on across transactions: 20000 inserts at 20 each make 1000 of them, and the
        // test on `i` shortens the last when the division is uneven. Without transactions one
        // batch covers everything.
        for (int k = 0; k < batch && i < perClient; ++k, ++i) {
          const std::int16_t status = c.insert(base + i);
          if (status != 0) {
            ++failed;
            int none = 0;
            // The exchange succeeds only while the value is still 0, so later failures do not
            // replace the first insert status.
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

}  // namespace

// Loads ids 1 to `records`, so the file must not hold them yet.
void bulkInsertRate(const std::string& uri, int records) {
  benchClient c(2);
  require(c.open(uri) == 0, "open failed");
  const double seconds = timed([&] { bulkLoad(c, 1, records); });
  std::printf("%-34s %9.0f records/s (%d records, %u per batch, target >= 500000)\n",
              "bulk insert (40) alone", records / seconds, records, recordsPerBatch);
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
  // Rates are the inverse of times, so the time ratio is plain over inTrn: 10000 alone against
  // 8000 in transactions gives 1.25.
  std::printf("20 inserts in a transaction  %8.0f records/s (alone %.0f; time ratio %.2f, "
              "target <= 1.30; failed %d)\n",
              inTrn, plain, plain / inTrn, plainFailures + trnFailures);

  int oneFailures = 0;
  int eightFailures = 0;
  // The single client is measured afresh, right before the eight, rather than taken from the
  // earlier plain run.
  const double one = concurrentInserts(uri, 1, 20000, 0, 40000000, oneFailures);
  const double eight = concurrentInserts(uri, 8, 20000, 0, 50000000, eightFailures);
  std::printf("eight clients, disjoint keys %8.0f records/s (one client %.0f; x%.2f, "
              "target >= 4; failed %d)\n",
              eight, one, eight / one, oneFailures + eightFailures);
}

}  // namespace qlm::db::engine::bench
