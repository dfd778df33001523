// The package's maintainer scripts, run on a scratch root through
// $DPKG_ROOT under fakeroot (so neither root nor a dpkg database is needed):
// what postinst makes must be what the suite's own code reads. The scripts
// come from $OV_POSTINST and $OV_POSTRM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "agent/ovMonitorSettings.h"
#include "config/ovMonitorConfig.h"
#include "platform/settings/ovSettingsStore.h"
#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"

namespace {

constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The data without any login secret, and without keys left empty.
TSettingsData WithoutSecret(TSettingsData data) {
  for (TSettingsKeyData& key : data.Keys) {
    std::erase_if(key.Values, [](const auto& value) { return value.first == "LoginSecret"; });
  }
  std::erase_if(data.Keys, [](const TSettingsKeyData& key) { return key.Values.empty(); });
  return data;
}

class MaintainerScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    UseNewRoot("root");
  }

  // A fresh scratch root with fakeroot state of its own: fakeroot knows
  // files by inode, and a new file on the inode of a removed one would
  // inherit what it recorded for that.
  void UseNewRoot(const std::string& name) {
    root_ = scratch_ / name;
    state_ = scratch_ / (name + ".fakeroot");
    std::filesystem::create_directories(root_ + "/etc");
    WriteTextFile(root_ + "/etc/group", "root:x:0:\nadm:x:4:\n");
    WriteTextFile(root_ + "/etc/gshadow", "root:*::\nadm:*::\n");
    ::setenv("OVMONITOR_REGISTRY", Store().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("OVMONITOR_REGISTRY"); }

  std::string Store() const { return root_ + "/etc/halvorn/registry.reg"; }
  std::string Config() const { return root_ + "/etc/halvorn/ovMonitor.dat"; }

  // Runs a maintainer script under fakeroot, whose idea of owners persists
  // from run to run in a state file. Gives the exit code.
  int RunScript(const char* variable, const std::string& arguments) {
    const char* script = std::getenv(variable);
    if (script == nullptr) {
      ADD_FAILURE() << variable << " is not set";
      return -1;
    }
    const std::string load = std::filesystem::exists(state_) ? "-i " + Quoted(state_) + " " : "";
    const std::string command = "DPKG_ROOT=" + Quoted(root_) + " timeout 60 fakeroot " + load +
                                "-s " + Quoted(state_) + " sh " + Quoted(script) + " " + arguments +
                                " > " + Quoted(scratch_ / "script.log") + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Configure(const std::string& oldVersion = "") {
    return RunScript("OV_POSTINST", "configure " + oldVersion);
  }

  // Owner, group and mode of a file as fakeroot recorded them.
  std::string Ownership(const std::string& path) {
    const std::string output = scratch_ / "stat.out";
    const std::string command = "fakeroot -i " + Quoted(state_) + " stat -c '%u %g %a' " +
                                Quoted(path) + " > " + Quoted(output);
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string text = ReadTextFile(output);
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }

  // The group id of "halvorn" in the scratch root, or empty.
  std::string GroupId() const {
    std::smatch match;
    const std::string groups = ReadTextFile(root_ + "/etc/group");
    static const std::regex line("(^|\n)halvorn:x:([0-9]+):");
    return std::regex_search(groups, match, line) ? match[2].str() : "";
  }

  TSettingsData StoreData() const {
    TSettingsData data;
    EXPECT_TRUE(ParseSettingsText(ReadTextFile(Store()), data)) << ReadTextFile(Store());
    return data;
  }

  static std::string BuiltInSecret() {
    const std::string saved = std::getenv("OVMONITOR_REGISTRY");
    ::setenv("OVMONITOR_REGISTRY", "/nonexistent/registry.reg", 1);
    std::string secret = ReadLoginSecret();
    ::setenv("OVMONITOR_REGISTRY", saved.c_str(), 1);
    return secret;
  }

  TTempFolder scratch_;
  std::string root_;
  std::string state_;
};

TEST_F(MaintainerScriptsTest, FreshInstallationMakesGroupConfigurationAndSecret) {
  ASSERT_EQ(Configure(), 0) << ReadTextFile(scratch_ / "script.log");

  const std::string gid = GroupId();
  ASSERT_FALSE(gid.empty()) << ReadTextFile(root_ + "/etc/group");
  EXPECT_EQ(Ownership(Store()), "0 " + gid + " 640");

  // The secret is what the agent and the service read, not the built-in one.
  const std::string secret = ReadLoginSecret();
  EXPECT_EQ(secret.size(), kLoginSecretSize);
  EXPECT_NE(secret, BuiltInSecret());

  // The configuration is byte for byte what the admin program writes for
  // its defaults, and it reads back as those defaults.
  const std::string written = scratch_ / "written.dat";
  ASSERT_TRUE(TMonitorConfig().Save(Utf8ToWide(written)));
  EXPECT_EQ(ReadTextFile(Config()), ReadTextFile(written));
  EXPECT_EQ(Ownership(Config()), "0 0 644");
  TMonitorConfig config;
  config.AgentPort = 0;
  ASSERT_TRUE(config.Load(Utf8ToWide(Config())));
  EXPECT_EQ(config.AgentPort, 161);
  ASSERT_EQ(config.Targets.size(), 1u);
  EXPECT_EQ(config.Targets[0]->Host, "localhost");
  EXPECT_EQ(config.Targets[0]->Port, 162);
}

TEST_F(MaintainerScriptsTest, EachInstallationGetsItsOwnSecret) {
  ASSERT_EQ(Configure(), 0);
  const std::string first = ReadLoginSecret();
  UseNewRoot("second");
  ASSERT_EQ(Configure(), 0);
  EXPECT_NE(ReadLoginSecret(), first);
}

TEST_F(MaintainerScriptsTest, UpgradeKeepsSecretConfigurationAndGroup) {
  ASSERT_EQ(Configure(), 0);
  const std::string secret = ReadLoginSecret();
  const std::string groups = ReadTextFile(root_ + "/etc/group");
  // The admin program has saved its own configuration meanwhile.
  WriteTextFile(Config(), "<config><agentport>1161</agentport></config>");
  ASSERT_EQ(Configure("6.7.0-1"), 0) << ReadTextFile(scratch_ / "script.log");
  EXPECT_EQ(ReadLoginSecret(), secret);
  EXPECT_EQ(ReadTextFile(Config()), "<config><agentport>1161</agentport></config>");
  EXPECT_EQ(ReadTextFile(root_ + "/etc/group"), groups);
}

TEST_F(MaintainerScriptsTest, AnExistingGroupIsUsed) {
  WriteTextFile(root_ + "/etc/group", "root:x:0:\nhalvorn:x:123:alice\n");
  ASSERT_EQ(Configure(), 0);
  EXPECT_EQ(ReadTextFile(root_ + "/etc/group"), "root:x:0:\nhalvorn:x:123:alice\n");
  EXPECT_EQ(Ownership(Store()), "0 123 640");
}

// A store that is already there: its other keys and values stay, a missing
// or malformed secret is made, a good one is kept, and the result parses.
TEST_F(MaintainerScriptsTest, ExistingStoresKeepTheirValues) {
  struct Case {
    const char* name;
    std::string text;
    bool keepsSecret;
  };
  const std::string other = "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Other]\n\"Name\"=\"x\"\n";
  const std::vector<Case> cases = {
      {"no secret", "REGEDIT4\n\n[" + std::string(kKey) + "]\n\"ServerPort\"=\"9876\"\n\n" + other,
       false},
      {"short secret", "REGEDIT4\n\n[" + std::string(kKey) + "]\n\"LoginSecret\"=hex:01,02\n",
       false},
      {"secret of another type",
       "REGEDIT4\n\n[" + std::string(kKey) + "]\n\"LoginSecret\"=\"0102030405060708\"\n", false},
      {"key in another case, CRLF lines",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVORN\\OVMONITOR]\r\n"
       "\"ServerPort\"=\"9876\"\r\n",
       false},
      {"other keys only", "REGEDIT4\n\n" + other, false},
      {"empty file", "", false},
      {"good secret",
       "REGEDIT4\n\n[" + std::string(kKey) +
           "]\n\"ServerPort\"=\"9876\"\n\"LoginSecret\"=hex:0a,1b,2c,3d,4e,5f,60,71\n",
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    UseNewRoot("case" + std::to_string(i));  // fakeroot takes no blanks in paths
    std::filesystem::create_directories(root_ + "/etc/halvorn");
    WriteTextFile(Store(), c.text);
    TSettingsData before;
    ASSERT_TRUE(ParseSettingsText(c.text, before));

    ASSERT_EQ(Configure(), 0) << ReadTextFile(scratch_ / "script.log");
    if (c.keepsSecret) {
      EXPECT_EQ(ReadTextFile(Store()), c.text);
      EXPECT_EQ(ReadLoginSecret(), std::string("\x0a\x1b\x2c\x3d\x4e\x5f\x60\x71", 8));
      continue;
    }
    const std::string secret = ReadLoginSecret();
    EXPECT_EQ(secret.size(), kLoginSecretSize);
    EXPECT_NE(secret, BuiltInSecret());
    // Everything else is as it was.
    EXPECT_EQ(WithoutSecret(StoreData()), WithoutSecret(before));
  }
}

TEST_F(MaintainerScriptsTest, PurgeRemovesWhatConfigureMade) {
  ASSERT_EQ(Configure(), 0);
  const std::string groups = ReadTextFile(root_ + "/etc/group");
  ASSERT_EQ(RunScript("OV_POSTRM", "remove"), 0);
  EXPECT_TRUE(std::filesystem::exists(Store()));
  EXPECT_TRUE(std::filesystem::exists(Config()));
  ASSERT_EQ(RunScript("OV_POSTRM", "purge"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/halvorn"));
  EXPECT_EQ(ReadTextFile(root_ + "/etc/group"), groups);
}

}  // namespace
