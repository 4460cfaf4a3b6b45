// Loading libraries by the system's names, and the path helpers.

#include <boost/test/unit_test.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include "fake_access.h"
#include "qlm/platform/dynamic_library.h"
#include "qlm/platform/path.h"

namespace platform = qlm::platform;

BOOST_AUTO_TEST_SUITE(platform_pieces)

BOOST_AUTO_TEST_CASE(library_names_map_to_shared_objects)
{
  // A ".dll" ending is dropped in upper or lower case, the rest of the name keeps its case, and
  // "lib" and ".so" are put around it.
  struct nameCase {
    const char* name;
    const char* file;
  } const cases[] = {
      {"W3Btrv7", "libW3Btrv7.so"},
      {"oscleng_32_1_2.dll", "liboscleng_32_1_2.so"},
      {"OSCLENG.DLL", "libOSCLENG.so"},
  };
  for (const nameCase& c : cases)
    BOOST_CHECK_EQUAL(platform::sharedLibraryFileName(c.name), c.file);
}

BOOST_AUTO_TEST_CASE(libraries_load_from_beside_a_module_first)
{
  // The fakes live beside this program (and its client library), not on the
  // search path: found through the anchor only.
  static const char anchor = 0;
  // The anchor is a static object of this program, so its address leads to the folder the program
  // was loaded from. The trailing slash lets a file name be appended directly.
  const std::string here = platform::moduleDirectory(&anchor);
  BOOST_REQUIRE(!here.empty());
  BOOST_CHECK_EQUAL(here.back(), '/');
  platform::libraryHandle beside = platform::loadLibrary("oscleng_32_1_2.dll", &anchor);
  BOOST_REQUIRE(beside != nullptr);
  BOOST_CHECK(platform::findSymbol(beside, "BTRCALLID") != nullptr);
  // An unknown symbol and an unknown library both give null, so callers test the result instead of
  // catching an error.
  BOOST_CHECK(platform::findSymbol(beside, "noSuchSymbol") == nullptr);
  BOOST_CHECK(platform::loadLibrary("noSuchLibrary", &anchor) == nullptr);
  BOOST_CHECK(platform::moduleDirectory(nullptr).empty());

  // An anchor in another folder that holds a library of the same name wins
  // over the search path: the build's own engine library, not the fake.
  void* real = dlopen(QLM_BUILD_BIN_DIR "/liboscleng_32_1_2.so", RTLD_NOW | RTLD_LOCAL);
  BOOST_REQUIRE(real != nullptr);
  // The address of a function inside the build's library serves as an anchor in that library's
  // folder.
  const void* realAnchor = dlsym(real, "BTRCALLID");
  BOOST_REQUIRE(realAnchor != nullptr);
  BOOST_CHECK_EQUAL(platform::moduleDirectory(realAnchor), QLM_BUILD_BIN_DIR "/");
  // The system hands out the same handle when a loaded file is opened again, so comparing handles
  // tells which of the two files was found. The repeated load from this program's anchor shows
  // that the second library did not displace the first.
  BOOST_CHECK(platform::loadLibrary("oscleng_32_1_2.dll", realAnchor) == real);
  BOOST_CHECK(platform::loadLibrary("oscleng_32_1_2.dll", &anchor) == beside);
  BOOST_CHECK(beside != real);
}

BOOST_AUTO_TEST_CASE(full_paths_keep_case_and_accept_both_separators)
{
  char cwd[4096];
  BOOST_REQUIRE(getcwd(cwd, sizeof cwd) != nullptr);
  const std::string here = cwd;
  // Dots, doubled separators and a trailing slash are removed from the text, and ".." at the root
  // stays at the root. A relative path is put after the working directory, and an empty one gives
  // that directory itself.
  struct pathCase {
    std::string path;
    std::string full;
  } const cases[] = {
      {"/A/b/../C", "/A/C"},
      {"\\Data\\Sub\\File.DAT", "/Data/Sub/File.DAT"},
      {"/x//y/./z/", "/x/y/z"},
      {"/..", "/"},
      {"rel/Name", (here == "/" ? "" : here) + "/rel/Name"},
      {"", here},
  };
  for (const pathCase& c : cases) {
    BOOST_CHECK_EQUAL(platform::fullPath(c.path), c.full);
    const std::wstring wide(c.path.begin(), c.path.end());
    const std::wstring wideFull(c.full.begin(), c.full.end());
    BOOST_CHECK(platform::fullPath(wide) == wideFull);
  }
  BOOST_CHECK(platform::fullPath(std::wstring(L"/d\u00e9j\u00e0/\u65e5")) == L"/d\u00e9j\u00e0/\u65e5");
  BOOST_CHECK_EQUAL(platform::shortPath(std::string("/Long Name/x")), "/Long Name/x");
  BOOST_CHECK(!platform::isRemoteDrive(std::string("\\\\server\\share")));
  BOOST_CHECK(!platform::isRemoteDrive(std::wstring(L"Z:")));
  // A wide path becomes UTF-8 for the system: U+00E9 turns into the two bytes c3 a9, and
  // backslashes become slashes.
  BOOST_CHECK_EQUAL(platform::fileSystemName(std::wstring(L"\\tmp\\\u00e9")), "/tmp/\xc3\xa9");
  BOOST_CHECK(platform::pathExists(std::string("\\tmp")));
  BOOST_CHECK(platform::pathExists(std::wstring(L"/tmp")));
  // An empty path does not exist, although fullPath would turn it into the working directory.
  BOOST_CHECK(!platform::pathExists(std::string("")));
}

BOOST_AUTO_TEST_SUITE_END()
