// The storage's information log: a log whose file could not be opened again
// (here at a rotation, its folder gone) writes again once it can.

#include <boost/test/unit_test.hpp>

#include "engine_fixture.h"
#include "qlm/db/engine/core/info_log.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

BOOST_AUTO_TEST_SUITE(engine_info_log)

BOOST_AUTO_TEST_CASE(a_log_that_could_not_be_reopened_writes_again_later) {
  enginetest::tempDirectory directory;
  const fs::path folder = fs::path(directory.path()) / "data";
  fs::create_directories(folder);
  const auto log = qlm::db::engine::core::openInfoLog(folder.string(), 256);
  rocksdb::Log(rocksdb::InfoLogLevel::WARN_LEVEL, log, "first line");
  BOOST_REQUIRE(contentOf(folder / "LOG").find("first line") != std::string::npos);

  // The rotation finds no folder to open the new file in.
  fs::rename(folder, fs::path(directory.path()) / "moved");
  for (int i = 0; i < 10; ++i) rocksdb::Log(rocksdb::InfoLogLevel::WARN_LEVEL, log, "lost %d", i);
  fs::create_directories(folder);

  // Waits for the next try (hang guard 20 s).
  bool written = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!written && std::chrono::steady_clock::now() < until) {
    rocksdb::Log(rocksdb::InfoLogLevel::WARN_LEVEL, log, "back again");
    written = contentOf(folder / "LOG").find("back again") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  BOOST_TEST(written);
}

BOOST_AUTO_TEST_SUITE_END()
