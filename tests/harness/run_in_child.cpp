/*
 * Forks, runs the body in the child and turns the child's exit status, or its death by a signal,
 * into a result of the parent's test.
 */
#include "harness/run_in_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvash::testing {

void RunInChild(const std::function<void()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    // _exit() keeps the child from returning into the copied test runner and going on with the
    // remaining tests.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace korvash::testing
