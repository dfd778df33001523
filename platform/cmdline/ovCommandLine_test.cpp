#include "platform/cmdline/ovCommandLine.h"

#include <gtest/gtest.h>

namespace {

// ctest starts this program with the arguments below; they were captured
// before main() ran, whatever gtest did to argv since.
TEST(CommandLineTest, ArgumentsAreCapturedBeforeMain) {
  const std::vector<std::string> expected = {"--gtest_color=no", "MONITORPORT:9000", "two words",
                                             "", "l\xC3\xA6st"};
  EXPECT_EQ(CommandLineArguments(), expected);
}

TEST(CommandLineTest, TestsCanReplaceTheList) {
  const std::vector<std::string> before = CommandLineArguments();
  SetCommandLineArguments({"a", "b"});
  EXPECT_EQ(CommandLineArguments(), (std::vector<std::string>{"a", "b"}));
  SetCommandLineArguments(before);
}

}  // namespace
