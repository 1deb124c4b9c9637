// Runs a test's body in a forked child, for tests that change what the
// whole process has (standard descriptors, signal handlers); the child's
// failed expectations are printed as they happen and make it exit with 1,
// which fails the test.
#pragma once

#include <functional>

namespace korvash::testing {

void RunInChild(const std::function<void()>& body);

}  // namespace korvash::testing
