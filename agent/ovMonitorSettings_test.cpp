/*
 * Tests the settings functions against a store file named through the OVMONITOR_REGISTRY
 * environment variable, with the command-line arguments replaced. gtest builds a new fixture for
 * each test, so each test gets its own temporary folder. SetUp and TearDown empty the arguments,
 * so a test sees defaults unless it sets them. Store writes the file in the store's text format,
 * while ReadTextFile checks exactly what WriteServerPort wrote.
 */
#include "agent/ovMonitorSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cmdline/ovCommandLine.h"
#include "platform/testsupport/ovTestSupport.h"

namespace {

const std::string kKeyLine = "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";

class MonitorSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file does not exist until Store or WriteServerPort writes it.
    path_ = dir_ / "registry.reg";
    ::setenv("OVMONITOR_REGISTRY", path_.c_str(), 1);
    SetCommandLineArguments({});
  }
  void TearDown() override {
    ::unsetenv("OVMONITOR_REGISTRY");
    SetCommandLineArguments({});
  }
  // A store with these value lines under the monitor's key; no lines at all
  // means no store file.
  void Store(const std::string& lines) {
    // Removed first, so an empty argument tests the missing-store case.
    std::filesystem::remove(path_);
    if (!lines.empty()) {
      // Header line, blank line, key line, then the value lines.
      WriteTextFile(path_, "REGEDIT4\n\n" + kKeyLine + lines);
    }
  }

  TTempFolder dir_;
  std::string path_;
};

TEST_F(MonitorSettingsTest, PortFromArgumentsSettingOrDefault) {
  const std::string reg9876 = "\"ServerPort\"=\"9876\"\n";
  // The store must hold a string that is a whole number, so " 9876", an overflow, dword and hex
  // all give the default. The value name matches in any case, so "serverport" with -1 gives 65535.
  // An argument counts only when it starts with the keyword. An argument that does not convert
  // still hides the store. A heartbeat argument has no effect on the port.
  const struct {
    std::vector<std::string> args;
    std::string store;
    int expected;
  } cases[] = {
      {{}, "", 9875},
      {{}, reg9876, 9876},
      {{}, "\"ServerPort\"=\"abc\"\n", 9875},
      {{}, "\"ServerPort\"=\"\"\n", 9875},
      {{}, "\"ServerPort\"=\" 9876\"\n", 9875},
      {{}, "\"ServerPort\"=\"99999999999\"\n", 9875},
      {{}, "\"ServerPort\"=dword:00002694\n", 9875},
      {{}, "\"ServerPort\"=hex:39,38,37,36\n", 9875},
      {{}, "\"serverport\"=\"-1\"\n", 65535},
      {{"monitorport:9000"}, reg9876, 9000},
      {{"MonitorPort:9000"}, "", 9000},
      {{"/MONITORPORT:9000"}, reg9876, 9876},
      {{"-MONITORPORT:9000"}, "", 9875},
      {{" MONITORPORT:9000"}, "", 9875},
      {{"MONITORPORT9000"}, "", 9875},
      {{"MONITORPORT:abc"}, reg9876, 9875},
      {{"MONITORPORT:"}, reg9876, 9875},
      {{"MONITORPORT:host:9000"}, "", 9000},
      {{"MONITORPORT:9000", "MONITORPORT:9001"}, "", 9001},
      {{"MONITORPORT:9000", "MONITORPORT:x"}, "", 9000},
      {{"MONITORPORT:+9000"}, "", 9000},
      {{"MONITORPORT:70000"}, "", 4464},
      {{"MONITORPORT:-1"}, "", 65535},
      {{"MONITORPORT:0"}, reg9876, 0},
      {{"MONITORHEARTBEAT:9000"}, reg9876, 9876},
      {{"other", "MONITORPORT:9100", "more"}, reg9876, 9100},
  };
  for (const auto& c : cases) {
    Store(c.store);
    SetCommandLineArguments(c.args);
    // Names the failing case in the message, since all cases run in one test.
    const std::string what = ::testing::PrintToString(c.args) + " with " + c.store;
    EXPECT_EQ(GetMonitorPort(), c.expected) << what;
  }
}

TEST_F(MonitorSettingsTest, HeartbeatFromArgumentsOrDefault) {
  const struct {
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {{}, 5000},
      {{"MONITORHEARTBEAT:1000"}, 1000},
      {{"monitorheartbeat:250"}, 250},
      {{"MONITORHEARTBEAT:0"}, 0},
      {{"MONITORHEARTBEAT:-5"}, -5},
      {{"MONITORHEARTBEAT:abc"}, 5000},
      {{"MONITORHEARTBEAT:"}, 5000},
      {{"MONITORHEARTBEAT:1000", "MONITORHEARTBEAT:zz"}, 1000},
      {{"MONITORHEARTBEAT:1000", "MONITORHEARTBEAT:2000"}, 2000},
      {{"/MONITORHEARTBEAT:1000"}, 5000},
      {{"MONITORPORT:1000"}, 5000},
  };
  // The store holds a port, to show that the heartbeat never reads it.
  Store("\"ServerPort\"=\"1234\"\n");
  for (const auto& c : cases) {
    SetCommandLineArguments(c.args);
    EXPECT_EQ(GetMonitorHeartbeat(), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST_F(MonitorSettingsTest, WrittenPortReadsBack) {
  int32_t value = 1;
  // With no store file the read fails and leaves value untouched.
  EXPECT_FALSE(ReadServerPort(value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(WriteServerPort(9875));
  // The key is created along with the file, and the value is written as decimal text.
  EXPECT_EQ(ReadTextFile(path_), "REGEDIT4\n\n" + kKeyLine + "\"ServerPort\"=\"9875\"\n");
  ASSERT_TRUE(ReadServerPort(value));
  EXPECT_EQ(value, 9875);
  // No range check: a negative port writes and reads back unchanged.
  ASSERT_TRUE(WriteServerPort(-70000));
  ASSERT_TRUE(ReadServerPort(value));
  EXPECT_EQ(value, -70000);
}

TEST_F(MonitorSettingsTest, MalformedStoreIsNeitherReadNorOverwritten) {
  // The blank line after the header is missing and the quote is unterminated.
  const std::string broken = "REGEDIT4\n" + kKeyLine + "\"ServerPort\"=\"9876\n";
  WriteTextFile(path_, broken);
  int32_t value = 0;
  EXPECT_FALSE(ReadServerPort(value));
  EXPECT_EQ(GetMonitorPort(), 9875);
  EXPECT_FALSE(WriteServerPort(9000));
  // The failed write left the file byte for byte as it was.
  EXPECT_EQ(ReadTextFile(path_), broken);
}

// A process that may read the store but not write it still finds the port.
TEST_F(MonitorSettingsTest, ReadingNeedsOnlyReadAccess) {
  ASSERT_TRUE(WriteServerPort(9876));
  // The file and its folder become read-only before the child process runs.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
  // Each failing step returns its own exit code. 0 means reading worked and the write was refused.
  const int code = RunInChild([] {
    if (!DropPrivileges()) {
      return 10;
    }
    int32_t value = 0;
    if (!ReadServerPort(value) || value != 9876) {
      return 11;
    }
    if (GetMonitorPort() != 9876) {
      return 12;
    }
    return WriteServerPort(9000) ? 13 : 0;
  });
  ::chmod(dir_.Path().c_str(), 0755);
  EXPECT_EQ(code, 0);
}

TEST_F(MonitorSettingsTest, LoginSecretFromTheSettingOrBuiltIn) {
  const std::string builtIn = ReadLoginSecret();
  EXPECT_EQ(builtIn.size(), kLoginSecretSize);
  // Only the size and a nonzero content are checked, not the bytes themselves.
  EXPECT_NE(builtIn, std::string(kLoginSecretSize, '\0'));

  Store("\"LoginSecret\"=hex:00,11,22,33,44,55,66,ff\n");
  EXPECT_EQ(ReadLoginSecret(), std::string("\x00\x11\x22\x33\x44\x55\x66\xff", 8));

  // Each line fails one condition: seven bytes, nine bytes, no bytes, a string type, a dword type,
  // or another value name.
  for (const std::string lines :
       {"\"LoginSecret\"=hex:00,11,22,33,44,55,66\n",
        "\"LoginSecret\"=hex:00,11,22,33,44,55,66,77,88\n", "\"LoginSecret\"=hex:\n",
        "\"LoginSecret\"=\"0011223344556677\"\n", "\"LoginSecret\"=dword:00112233\n",
        "\"Other\"=hex:00,11,22,33,44,55,66,77\n"}) {
    Store(lines);
    EXPECT_EQ(ReadLoginSecret(), builtIn) << lines;
  }
  // A file that cannot be parsed as a store also gives the built-in secret.
  WriteTextFile(path_, "not a store");
  EXPECT_EQ(ReadLoginSecret(), builtIn);
}

}  // namespace
