// Eight clients at once over one table with a unique, a duplicate and an
// auto-increment key (stress_workload.h), through a server and on a local
// directory; afterwards the table is walked through the engine and its
// stored data read straight from the data directory. Whatever the clients
// did, no engine answer may be one the engine owes nobody, every key entry
// must name a record that holds its value, the counts must match the walks
// and every acknowledged write must be there.

#define BOOST_TEST_MODULE engine_stress
#include <boost/test/unit_test.hpp>

#include "server_process.h"
#include "stored_file_check.h"
#include "stress_workload.h"

#include <boost/filesystem.hpp>

#include <cstring>

using namespace qlm::tests;
namespace fs = boost::filesystem;

namespace {

// The stored data against the engine's walk: the same records, nothing else
// wrong with it.
void checkStored(const storedFile& stored, const std::map<std::uint32_t, stressRecord>& walked,
                 findings& found) {
  if (!stored.found) return found.add("the stored file is not in the catalogue", "");
  for (std::size_t i = 0; i < stored.faults.size(); ++i) found.add("stored data", stored.faults[i]);
  if (stored.faultCount > stored.faults.size())
    found.add("stored data", std::to_string(stored.faultCount - stored.faults.size()) + " more");
  std::size_t same = 0;
  for (const auto& image : stored.images) {
    const auto it = walked.find(image.first);
    if (it != walked.end() && image.second.size() == sizeof(stressRecord) &&
        std::memcmp(image.second.data(), &it->second, sizeof(stressRecord)) == 0)
      ++same;
  }
  if (same != walked.size() || same != stored.images.size())
    found.add("the stored records differ from the engine's walk",
              std::to_string(stored.images.size()) + " stored, " + std::to_string(walked.size()) +
                  " walked, " + std::to_string(same) + " alike");
}

void report(const findings& found, const stressOutcome& outcome) {
  BOOST_TEST_MESSAGE(outcome.operations << " operations");
  BOOST_CHECK_MESSAGE(found.total() == 0, "findings:" << found.summary());
}

}  // namespace

BOOST_AUTO_TEST_CASE(clients_through_a_server) {
  serverProcess server;
  stressSettings settings;
  settings.fileUri = server.uri("stress?dbfile=stress.dat");
  findings found;
  stressOutcome outcome;
  runStress(settings, found, outcome);
  const auto walked = walkThroughEngine(settings, found);
  compareWithAcknowledged(walked, outcome, found);
  BOOST_REQUIRE_EQUAL(server.stop(), 0);
  checkStored(readStoredFile(server.dataDirectory(), "stress", "stress.dat"), walked, found);
  report(found, outcome);
}

BOOST_AUTO_TEST_CASE(clients_on_a_local_directory) {
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("oscl-stress-%%%%-%%%%");
  fs::create_directories(dir);
  stressSettings settings;
  settings.fileUri = (dir / "stress.dat").string();
  settings.firstClientSlot = 600;
  findings found;
  stressOutcome outcome;
  runStress(settings, found, outcome);
  const auto walked = walkThroughEngine(settings, found);
  compareWithAcknowledged(walked, outcome, found);
  // Every client has ended its sessions: the process has let go of the store.
  checkStored(readStoredFile((dir / ".oscl_store" / "data").string(), "local", "stress.dat"), walked, found);
  report(found, outcome);
  boost::system::error_code ignored;
  fs::remove_all(dir, ignored);
}
