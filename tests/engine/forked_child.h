#ifndef QLM_TESTS_ENGINE_FORKED_CHILD_H
#define QLM_TESTS_ENGINE_FORKED_CHILD_H

// How a forked child ended, waited for no longer than a test may wait.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlm::tests {

// The child's exit code, or 128 plus the signal that ended it; -1 when it
// had not ended within `milliseconds` (it is killed then, and reaped).
inline int exitCodeWithin(pid_t child, int milliseconds = 20000) {
  int status = 0;
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

}  // namespace qlm::tests

#endif
