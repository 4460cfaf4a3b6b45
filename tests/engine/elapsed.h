#ifndef QLM_TESTS_ENGINE_ELAPSED_H
#define QLM_TESTS_ENGINE_ELAPSED_H

// How long a refusal, a time-out or a wait took, for the tests that bound
// it. Header-only.

#include <chrono>

namespace qlm::tests {

inline long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

}  // namespace qlm::tests

#endif
