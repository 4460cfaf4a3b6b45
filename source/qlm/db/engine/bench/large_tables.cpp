#include "qlm/db/engine/bench/large_tables.h"

#include "qlm/db/engine/bench/bench_client.h"
#include "qlm/db/engine/bench/ratio_report.h"

#include <boost/filesystem.hpp>

#include <random>
#include <string>

namespace qlm::db::engine::bench {

namespace {

constexpr std::int32_t smallRecords = 20000;
// Fewer records than a 4 KB block holds, of records and of index entries.
constexpr std::int32_t recordsPerWarmingRead = 25;

// Both files made with `prefix` + name, then the ratio per pass.
void measure(const std::string& label, const std::string& prefix, int records, int passes,
             std::uint16_t slot) {
  benchClient small(slot), large(static_cast<std::uint16_t>(slot + 1));
  require(small.create(prefix + "small.dat") == 0 && small.open(prefix + "small.dat") == 0,
          "create failed");
  require(large.create(prefix + "large.dat") == 0 && large.open(prefix + "large.dat") == 0,
          "create failed");
  bulkLoad(small, 1, smallRecords);
  bulkLoad(large, 1, records);
  // Hot reads: one read in every block's worth of records first, so that
  // what is measured is a table in use, not the first touch of each block.
  for (std::int32_t id = 1; id <= records; id += recordsPerWarmingRead)
    require(large.readEqual(id) == 0, "read");
  for (std::int32_t id = 1; id <= smallRecords; id += recordsPerWarmingRead)
    require(small.readEqual(id) == 0, "read");
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> anySmall(1, smallRecords), anyLarge(1, records);
  ratioSeries reads;
  const int n = 20000;
  for (int pass = 0; pass < passes; ++pass) {
    reads.add(timed([&] {
                for (int i = 0; i < n; ++i) require(large.readEqual(anyLarge(random)) == 0, "read");
              }),
              timed([&] {
                for (int i = 0; i < n; ++i) require(small.readEqual(anySmall(random)) == 0, "read");
              }),
              n);
  }
  reads.print(label + " keyed read (5) at " + std::to_string(records), "at 20000",
              "target <= 2");
}

}  // namespace

void keyedReadAtScale(const std::string& uriPrefix, int records, int passes) {
  measure("server:", uriPrefix, records, passes, 20);
  namespace fs = boost::filesystem;
  const fs::path directory = fs::temp_directory_path() / fs::unique_path("osclbench-%%%%-%%%%");
  fs::create_directories(directory);
  try {
    // The files inside the directory, so that their store goes with it.
    measure("local:", directory.string() + static_cast<char>(fs::path::preferred_separator),
            records, passes, 22);
  } catch (...) {
    fs::remove_all(directory);
    throw;
  }
  fs::remove_all(directory);
}

}  // namespace qlm::db::engine::bench
