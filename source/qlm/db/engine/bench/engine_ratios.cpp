/*
 * Times engine calls and sets them against a bare echo that moves messages of the same sizes, so
 * that the ratio shows what the engine adds to the transport. engineRatios prepares the files,
 * then in each pass runs reads, inserts, updates, 20-row ranges and a full walk, collecting times
 * in series that are printed after the last pass. Walks have no echo and are reported as records
 * per second, first on a freshly loaded file and then on one deleted and reloaded.
 * bulkInTransactionRate does the same for batches sent inside transactions. Results go through
 * require, so a wrong answer is not counted as a fast one.
 */
#include "qlm/db/engine/bench/engine_ratios.h"

#include "qlm/db/engine/bench/bench_client.h"
#include "qlm/db/engine/bench/loopback_echo.h"
#include "qlm/db/engine/bench/ratio_report.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/protocol/nubo/field_types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace qlm::db::engine::bench {

namespace wire = protocol;
namespace nubo = qlm::db::protocol::nubo;

namespace {

constexpr std::int32_t fileRecords = 20000;
// Header sizes of the two directions; the echoes add each call's own data and key bytes to them.
constexpr std::size_t request = wire::requestHeaderSize;
constexpr std::size_t reply = wire::replyHeaderSize;
constexpr int transactionRecords = 20000;

// Low byte first: 45 becomes 2D 00.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

// An extended-read request: "UC", the reject count, at most one condition
// (id = `equals`), the row limit and one field, the whole record.
std::string extendedRequest(std::uint16_t rejects, bool withCondition, std::int32_t equals,
                            std::uint16_t maxRows) {
  // Two bytes are held free for the total length, which is known only at the end. A request
  // without a condition comes to 16 bytes, one with it to 27.
  std::string r(2, '\0');
  r += "UC";
  put16(r, rejects);
  put16(r, withCondition ? 1 : 0);
  if (withCondition) {
    r.push_back(static_cast<char>(nubo::ft_integer));
    // The condition's operand is 4 bytes at offset 0, the id; offsets count from 0 here, unlike
    // the key position in the file's specification.
    put16(r, 4);
    put16(r, 0);
    r.push_back(1);  // =
    r.push_back(0);  // last
    r.append(reinterpret_cast<const char*>(&equals), 4);
  }
  put16(r, maxRows);
  put16(r, 1);
  put16(r, recordLength);
  put16(r, 0);
  r[0] = static_cast<char>(r.size());
  r[1] = static_cast<char>(r.size() >> 8);
  return r;
}

// Sorts the caller's vector in place and prints the median, which for five passes is the third
// value. At least one rate must be present, so passes has to be 1 or more.
void printWalkRates(const char* label, std::vector<double>& rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%-34s %9.0f records/s (min %.0f, max %.0f; %d records, target >= 2000000)\n",
              label, rates[rates.size() / 2], rates.front(), rates.back(), fileRecords);
}

}  // namespace

void engineRatios(const std::string& uriPrefix, int passes) {
  benchClient setup(10);
  const std::string readUri = uriPrefix + "reads.dat", writeUri = uriPrefix + "writes.dat";
  require(setup.create(readUri) == 0 && setup.create(writeUri) == 0, "create failed");
  // Reads and updates go to one file and inserts to another, so the file that is read and walked
  // stays at 20000 records through all passes.
  benchClient c(11);
  require(c.open(readUri) == 0, "open failed");
  bulkLoad(c, 1, fileRecords);
  benchClient w(12);
  require(w.open(writeUri) == 0, "open failed");
  loopbackEcho echo;
  loopbackEcho localEcho(loopbackEcho::transport::local);

  // A fixed seed makes the sequence of ids repeatable from run to run.
  std::mt19937 random(42);
  std::uniform_int_distribution<std::int32_t> anyId(1, fileRecords);
  // The highest start is 19981, which still leaves 20 records, 19981 to 20000, for a full range.
  std::uniform_int_distribution<std::int32_t> anyStart(1, fileRecords - 19);
  const std::string twenty = extendedRequest(0, false, 0, 20);
  // No record has the id -1, so this condition matches nothing and the engine has to go through
  // the file to its end.
  const std::string nothing = extendedRequest(0, true, -1, 0);
  ratioSeries reads, inserts, updates, ranges, walks;
  // The same calls against the bare round trip of a Unix-domain socket.
  ratioSeries readsLocal, insertsLocal, updatesLocal, rangesLocal;
  // Times `calls` and its echo of the same sizes over both transports.
  const auto measure = [&](ratioSeries& overTcp, ratioSeries& overLocal, int count,
                           const std::function<void()>& calls,
                           const std::function<void(loopbackEcho&)>& echoes) {
    // The engine calls run once and their time enters both series; only the echo is repeated, once
    // over each transport.
    const double seconds = timed(calls);
    overTcp.add(seconds, timed([&] { echoes(echo); }), count);
    overLocal.add(seconds, timed([&] { echoes(localEcho); }), count);
  };
  std::vector<double> walkRates;
  // Counts on across passes: the first inserts 1 to 3000, the second 3001 to 6000. Starting again
  // at 1 would collide with the unique key.
  std::int32_t nextInsert = 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int n = 3000;
    measure(reads, readsLocal, n,
            [&] { for (int i = 0; i < n; ++i) require(c.readEqual(anyId(random)) == 0, "read"); },
            [&](loopbackEcho& e) {
              // A keyed read sends the 4-byte key and gets back the record and the key.
              for (int i = 0; i < n; ++i) e.roundTrip(request + 4, reply + recordLength + 4);
            });
    measure(inserts, insertsLocal, n,
            [&] { for (int i = 0; i < n; ++i) require(w.insert(nextInsert++) == 0, "insert"); },
            [&](loopbackEcho& e) {
              for (int i = 0; i < n; ++i) e.roundTrip(request + recordLength, reply + 4);
            });
    measure(updates, updatesLocal, n,
            [&] {
              // The variant is pass + 1 because the loaded records have variant 0: each pass thus
              // writes a text that differs from the earlier ones.
              for (int i = 0; i < n; ++i)
                require(c.updateByKey(anyId(random), pass + 1) == 0, "update by key");
            },
            [&](loopbackEcho& e) {
              for (int i = 0; i < n; ++i) e.roundTrip(request + recordLength + 4, reply);
            });
    const int m = 1000;
    measure(ranges, rangesLocal, m,
            [&] {
              std::uint32_t returned = 0;
              // A full reply is the 2-byte row count and 20 rows of 6 + 45 bytes, 1022 in all; any
              // other length means that rows are missing.
              for (int i = 0; i < m; ++i)
                require(c.extendedFrom(anyStart(random), twenty, returned) == 0 &&
                            returned == 2 + 20 * (6 + recordLength),
                        "20-row extended read");
            },
            [&](loopbackEcho& e) {
              for (int i = 0; i < m; ++i)
                e.roundTrip(request + twenty.size() + 4, reply + 2 + 20 * (6 + recordLength));
            });
    std::uint32_t returned = 0;
    const double walk = timed([&] {
      // Status 9 with a reply of just the 2-byte count shows that the walk ran out of records
      // without returning a row. A walk that stopped early would otherwise give too high a rate.
      require(c.extendedFrom(1, nothing, returned) == 9 && returned == 2, "walk");
    });
    walkRates.push_back(fileRecords / walk);
  }
  reads.print("keyed read (5)", "echo", "target <= 1.3");
  inserts.print("autocommit insert (2)", "echo", "target <= 1.5");
  updates.print("autocommit update by key (70)", "echo", "target <= 1.5");
  ranges.print("20-row extended read (72)", "echo", "target <= 1.6");
  // The echo above is TCP over 127.0.0.1, the road a client on the
  // server's host took before the local route; the lines below compare
  // the same calls with a bare round trip over a Unix-domain socket, the
  // road they take now.
  readsLocal.print("keyed read (5)", "unix echo", "(to a Unix-socket echo)");
  insertsLocal.print("autocommit insert (2)", "unix echo", "(to a Unix-socket echo)");
  updatesLocal.print("autocommit update by key (70)", "unix echo", "(to a Unix-socket echo)");
  rangesLocal.print("20-row extended read (72)", "unix echo", "(to a Unix-socket echo)");
  printWalkRates("walk, no rows returned (72)", walkRates);

  // The same walk over a file whose records were all deleted and added
  // again twice, as the benchmark program's insert functions leave it:
  // the walk must step over what the deletes left behind.
  const std::string churnUri = uriPrefix + "churn.dat";
  benchClient churn(14);
  require(setup.create(churnUri) == 0 && churn.open(churnUri) == 0, "create failed");
  bulkLoad(churn, 1, fileRecords);
  // The deletes must come first in each round, since the load brings back the same ids under a
  // unique key. Each round ends with 20000 records again, the number the rate is worked out from.
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t id = 1; id <= fileRecords; ++id)
      require(churn.deleteByKey(id) == 0, "delete by key");
    bulkLoad(churn, 1, fileRecords);
  }
  // The vector still holds the first file's rates, which would mix into the median.
  walkRates.clear();
  for (int pass = 0; pass < passes; ++pass) {
    std::uint32_t returned = 0;
    const double walk = timed([&] {
      require(churn.extendedFrom(1, nothing, returned) == 9 && returned == 2, "walk");
    });
    walkRates.push_back(fileRecords / walk);
  }
  printWalkRates("walk after deletes (72)", walkRates);
}

// Every pass loads ids from 1 into a file of its own, so no pass meets the records of another.
void bulkInTransactionRate(const std::string& uriPrefix, int records, int passes) {
  benchClient c(13);
  loopbackEcho echo;
  ratioSeries batches;
  std::vector<double> rates;
  for (int pass = 0; pass < passes; ++pass) {
    const std::string uri = uriPrefix + "bulktrn" + std::to_string(pass) + ".dat";
    require(c.create(uri) == 0 && c.open(uri) == 0, "create failed");
    int sent = 0;
    const double seconds = timed([&] {
      for (std::int32_t done = 0; done < records;) {
        require(c.whole(19 + 1700) == 0, "begin transaction");
        // With 50000 records the transactions end at 20000, 40000 and 50000.
        const std::int32_t end = std::min(records, done + transactionRecords);
        for (; done < end; ++sent) {
          // Taking the smaller number keeps a batch from crossing the transaction's end: 20000
          // records go as 14 batches of 1373 and one of 778.
          const auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(recordsPerBatch, end - done));
          require(c.bulkInsert(done + 1, n) == 0, "bulk insert");
          done += n;
        }
        require(c.whole(20) == 0, "end transaction");
      }
    });
    // One echo stands for each batch sent, with the payload of a full one, 64533 bytes. Begin and
    // end have no echo, so their time shows up in the ratio.
    const double bare = timed([&] {
      for (int i = 0; i < sent; ++i) echo.roundTrip(request + 2 + recordsPerBatch * (2 + recordLength), reply + 2);
    });
    batches.add(seconds, bare, sent);
    rates.push_back(records / seconds);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%-34s %9.0f records/s (min %.0f, max %.0f; %d records, %u per batch, "
              "target >= 500000)\n",
              "bulk insert (40) in a transaction", rates[rates.size() / 2], rates.front(),
              rates.back(), records, recordsPerBatch);
  batches.print("  per batch of 40 in a transaction", "echo", "");
}

}  // namespace qlm::db::engine::bench
