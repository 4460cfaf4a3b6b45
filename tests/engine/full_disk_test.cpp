// The server on a disk that runs full: writes are refused with a status,
// reads go on, SIGTERM stops it cleanly, a start on the still-full disk
// fails cleanly, and once space is freed every acknowledged record is there.
// The disk is a small tmpfs the test mounts; where it may not mount one
// (not root), the case says so and checks nothing.

#define BOOST_TEST_MODULE engine_full_disk
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"

#include "qlm/db/engine/protocol/wire.h"

#include <boost/filesystem.hpp>

#include <sys/mount.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qlm::tests;
namespace wire = qlm::db::engine::protocol;
namespace fs = boost::filesystem;

namespace {

// A tmpfs of `megabytes` at a fresh temporary folder, gone with the object.
class smallDisk {
public:
  explicit smallDisk(int megabytes)
      : m_path(fs::temp_directory_path() / fs::unique_path("osclsrv-disk-%%%%-%%%%")) {
    fs::create_directories(m_path);
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~smallDisk() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    boost::system::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  bool mounted() const { return m_mounted; }
  std::string path(const std::string& name) const { return (m_path / name).string(); }

private:
  fs::path m_path;
  bool m_mounted = false;
};

}  // namespace

BOOST_AUTO_TEST_CASE(a_full_disk_refuses_writes_and_the_server_stops_and_starts_cleanly) {
  smallDisk disk(32);
  if (!disk.mounted()) {
    BOOST_TEST_MESSAGE("cannot mount a small file system here: nothing checked");
    return;
  }
  // Room to free later.
  std::ofstream(disk.path("ballast")) << std::string(16 << 20, 'b');

  serverProcess server({}, 0, disk.path("data"));
  const std::string uri = server.uri("full?dbfile=t.dat");
  client c(1);
  table t(c);
  BOOST_REQUIRE(c.create(uri) == 0);
  BOOST_REQUIRE(t.open(uri) == 0);

  std::uint32_t acknowledged = 0;
  std::int16_t status = 0;
  for (int batch = 0; batch < 2000 && status == 0; ++batch) {
    std::vector<testRecord> records;
    for (int i = 0; i < 1000; ++i)
      records.push_back(makeRecord(static_cast<std::int32_t>(acknowledged + i + 1), "filling"));
    std::uint16_t inserted = 0;
    status = t.bulkInsert(records, inserted);
    if (status == 0) acknowledged += inserted;
  }
  BOOST_TEST_MESSAGE("refused after " << acknowledged << " records with " << status);
  BOOST_TEST(status != 0);
  BOOST_TEST(status != wire::statusConnectionLost);
  BOOST_TEST(t.read(5, 1) == 0);
  BOOST_TEST(t.read(5, static_cast<std::int32_t>(acknowledged)) == 0);

  BOOST_TEST(server.stopWithin(15000) == 0);
  try {
    server.restart();
    BOOST_TEST(server.stopWithin(15000) == 0);
  } catch (const std::runtime_error& e) {
    BOOST_TEST(std::string(e.what()) == "osclsrv did not start: exit 1");
  }

  fs::remove(disk.path("ballast"));
  server.restart();
  client again(2);
  table u(again);
  BOOST_REQUIRE_EQUAL(u.open(server.uri("full?dbfile=t.dat")), 0);
  BOOST_TEST(u.count() == acknowledged);
  BOOST_TEST(u.read(5, static_cast<std::int32_t>(acknowledged)) == 0);
  BOOST_TEST(u.insert(makeRecord(static_cast<std::int32_t>(acknowledged + 1), "after")) == 0);
  BOOST_TEST(u.close() == 0);
  BOOST_TEST(server.stopWithin(15000) == 0);
}
