#include "sysinfo/reboot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_session.h"

namespace korvash {
namespace {

using testing::FakeSession;

TEST(Reboot, TheStandInCommandRunsThroughTheShellWithTheTerminalGivenBack) {
  FakeSession fake;
  fake.console.screen_fd = 9;
  fake.services.reboot_command = "echo restart >> /tmp/x; sync";
  ASSERT_FALSE(Reboot(fake.s).is_error());
  ASSERT_EQ(fake.spawner.runs().size(), 1u);
  const SpawnRequest& run = fake.spawner.runs()[0];
  EXPECT_EQ(run.program, "/bin/sh");
  EXPECT_EQ(run.argv, (std::vector<std::string>{"sh", "-c", "echo restart >> /tmp/x; sync"}));
  EXPECT_EQ(run.in, ChildStream::Null());
  EXPECT_EQ(run.out, ChildStream::Descriptor(9));
  EXPECT_EQ(run.err, ChildStream::Descriptor(9));
  // The terminal was given to the command and taken back afterwards, so that
  // the program's way out resets what the command left on it.
  EXPECT_EQ(fake.console.suspends, 1);
  EXPECT_FALSE(fake.console.suspended);

  // A command that cannot be started is the error.
  fake.spawner.SetRunError(Error::Message("no /bin/sh"));
  EXPECT_TRUE(Reboot(fake.s).is_error());
}

}  // namespace
}  // namespace korvash
