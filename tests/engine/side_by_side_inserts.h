#ifndef QLM_TESTS_ENGINE_SIDE_BY_SIDE_INSERTS_H
#define QLM_TESTS_ENGINE_SIDE_BY_SIDE_INSERTS_H

// Clients inserting at once into a file whose key the engine numbers
// (auto-increment), as the engine's tests and its core's run them: through
// a server or a local directory, or straight into the core.

#include <boost/test/unit_test.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace qlm::tests {

// Runs `insertAll(i, values)` on a thread of its own for each of `clients`
// clients at once; it adds the value each of its `each` inserts got to
// `values` and returns how many were refused. Checks that none was refused
// and that no value came twice; returns the values.
template <class insertAllFunction>
std::set<std::int32_t> insertSideBySide(int clients, int each, insertAllFunction insertAll) {
  std::vector<std::vector<std::int32_t>> values(static_cast<std::size_t>(clients));
  std::vector<int> failures(static_cast<std::size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] { failures[i] = insertAll(i, values[i]); });
  for (auto& t : threads) t.join();
  std::set<std::int32_t> distinct;
  for (int i = 0; i < clients; ++i) {
    BOOST_TEST(failures[i] == 0);
    distinct.insert(values[i].begin(), values[i].end());
  }
  BOOST_TEST(distinct.size() == std::size_t(clients) * std::size_t(each));
  return distinct;
}

}  // namespace qlm::tests

#endif
