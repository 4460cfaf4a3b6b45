#include <boost/test/unit_test.hpp>

#include <random>

#include "engine_fixture.h"

using namespace enginetest;

// Requests of every operation with random buffers, lengths and cursors: each
// gives a status; afterwards every file still agrees with its own count.
BOOST_FIXTURE_TEST_SUITE(engine_fuzz, engineFixture)

BOOST_AUTO_TEST_CASE(random_requests_never_break_the_engine) {
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
  std::vector<std::uint32_t> cursors = {open("user.dat"), open("user.dat"), 0, 77};
  for (int id = 1; id <= 50; ++id) call(opInsert, 0, cursors[0], userRecord(id, "n"), 45);
  std::mt19937 random(20241217);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(random() & 0xFF);
    return s;
  };
  const std::uint16_t ops[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 18, 22, 23,
                               24, 26, 27, 30, 33, 34, 35, 36, 37, 38, 39, 40, 42, 44,
                               45, 70, 71, 72, 73, 88, 89, 92, 93, 95, 16, 99, 205, 1719};
  int succeeded = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::uint16_t op = ops[random() % (sizeof ops / sizeof ops[0])];
    std::string data;
    switch (random() % 4) {
      case 0: break;
      case 1: data = bytes(random() % 8); break;
      case 2: data = userRecord(static_cast<std::int32_t>(random() % 100), bytes(5)); break;
      default: data = bytes(random() % 300); break;
    }
    if (op == 36 || op == 37 || op == 38 || op == 39 || op == 72 || op == 73 || op == 95) {
      if (data.size() >= 2 && random() % 2) {  // a length word that may or may not lie
        data[0] = static_cast<char>(data.size() + static_cast<int>(random() % 5) - 2);
        data[1] = 0;
      }
    }
    const std::string key = random() % 2 ? intKey(static_cast<std::int32_t>(random() % 100))
                                         : bytes(random() % 6);
    const reply r = call(op, static_cast<int>(random() % 7) - 2,
                         cursors[random() % cursors.size()], data,
                         static_cast<std::uint32_t>(random() % 2000), key,
                         static_cast<std::uint16_t>(random() % 300));
    BOOST_REQUIRE(r.status >= 0);
    if (r.status == 0) ++succeeded;
    if (r.status == 0 && op == 1) {
      cursors.push_back(open("user.dat"));  // keep files open
    }
  }
  BOOST_TEST_MESSAGE("requests that succeeded: " << succeeded);
  BOOST_TEST(succeeded > 1000);  // the requests reach the operations, not only the checks
  call(opAbort, 0, 0);
  call(opEndSnapshot, 0, 0);
  call(opReset, 0, 0);
  // Whatever happened, the count and the records agree, in physical order
  // and in the key.
  const std::uint32_t c = open("user.dat");
  BOOST_REQUIRE(c != 0);
  const std::uint32_t count = little32(call(opStat, 0, c, "", 1920).data, 6);
  std::uint32_t stepped = 0, keyed = 0;
  for (reply r = call(opStepFirst, 0, c, "", 4096); r.status == 0; r = call(opStepNext, 0, c, "", 4096))
    ++stepped;
  for (reply r = call(opGetFirst, 0, c, "", 4096, "", 255); r.status == 0;
       r = call(opGetNext, 0, c, "", 4096, "", 255))
    ++keyed;
  BOOST_TEST(stepped == count);
  BOOST_TEST(keyed <= count);
}

BOOST_AUTO_TEST_SUITE_END()
