#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <map>
#include <random>

#include "qlm/db/engine/core/lock_table.h"

namespace core = qlm::db::engine::core;

BOOST_AUTO_TEST_SUITE(lock_table)

// Takes, gives and read checks in random order against a plain map, over
// key sets small enough to collide and large enough to grow the table past
// the size it gives back once empty: a lock lost or kept after a removal
// from the middle of a run of slots shows as a difference.
BOOST_AUTO_TEST_CASE(it_agrees_with_a_plain_map) {
  const int owners[3] = {};
  struct shape {
    std::uint32_t files, records;
    int operations;
  };
  const shape shapes[] = {{1, 64, 20000}, {3, 4000, 200000}, {1, 70000, 300000}};
  std::mt19937 random(7);
  for (const shape& keys : shapes) {
    core::lockTable table;
    std::map<std::uint64_t, std::pair<const void*, bool>> model;
    for (int n = 0; n < keys.operations; ++n) {
      const std::uint64_t key =
          core::lockKey(random() % keys.files + 1, random() % keys.records + 1);
      const void* owner = &owners[random() % 3];
      auto held = model.find(key);
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
          bool fresh = false;
          const bool writersOnly = random() % 2;
          const bool taken = table.take(key, owner, &fresh, writersOnly);
          BOOST_REQUIRE_EQUAL(taken, held == model.end() || held->second.first == owner);
          BOOST_REQUIRE_EQUAL(fresh, held == model.end());
          if (held == model.end()) model[key] = {owner, !writersOnly};
          break;
        }
        case 3:
        case 4:
        case 5:
          table.give(key, owner);
          if (held != model.end() && held->second.first == owner) model.erase(held);
          break;
        case 6: {
          const bool against = random() % 2;
          table.holdAgainstReads(key, owner, against);
          if (held != model.end() && held->second.first == owner) held->second.second = against;
          break;
        }
        default:
          BOOST_REQUIRE_EQUAL(table.heldByOther(key, owner),
                              held != model.end() && held->second.first != owner);
          BOOST_REQUIRE_EQUAL(
              table.heldAgainstReadsByOther(key, owner),
              held != model.end() && held->second.first != owner && held->second.second);
      }
    }
    // Every lock still held is found, and once all are given back none is.
    for (const auto& [key, holder] : model) {
      BOOST_REQUIRE(!table.heldByOther(key, holder.first));
      BOOST_REQUIRE(table.heldByOther(key, &owners[0] == holder.first ? &owners[1] : &owners[0]));
    }
    for (const auto& [key, holder] : model) table.give(key, holder.first);
    for (const auto& [key, holder] : model) BOOST_REQUIRE(!table.heldByOther(key, nullptr));
  }
}

BOOST_AUTO_TEST_SUITE_END()
