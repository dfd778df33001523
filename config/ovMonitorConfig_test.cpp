/*
 * Tests TMonitorConfig against its header's promises: the exact bytes a fresh object saves, round
 * trips of unusual values, the reader's rules on hand-written files, loads that fail and keep the
 * values, saves that fail and keep the old file, saving through a symbolic link, the lock, and
 * where the file name points. TargetsOf and SetTargets turn the owned target pointers into plain
 * (host, port) pairs, so whole lists compare with EXPECT_EQ. Each test gets its own temporary
 * folder, and path_ names the file inside it.
 */
#include "config/ovMonitorConfig.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"

namespace {

// Every line ends in CR LF except the last, so this prefix can be joined to each expected body.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// The whole file a default object writes; it ends right after "</config>" with no line break.
const std::string kDefaultFile = kDecl +
                                 "<config>\r\n"
                                 "<agentport>161</agentport>\r\n"
                                 "<alerts>\r\n"
                                 "<target>\r\n"
                                 "<host>localhost</host>\r\n"
                                 "<port>162</port>\r\n"
                                 "</target>\r\n"
                                 "</alerts>\r\n"
                                 "</config>";

using TTargetList = std::vector<std::pair<std::string, int32_t>>;

// Copies the list while holding Lock, so it can run while another thread loads or saves. Pairs
// compare by value, which unique_ptrs would not.
TTargetList TargetsOf(TMonitorConfig& config) {
  std::lock_guard<std::recursive_mutex> guard(config.Lock);
  TTargetList list;
  for (const auto& target : config.Targets) {
    list.emplace_back(target->Host, target->Port);
  }
  return list;
}

// Does not take Lock, so it is only called while no other thread uses the object. An empty list
// leaves no targets at all.
void SetTargets(TMonitorConfig& config, const TTargetList& list) {
  config.Targets.clear();
  for (const auto& [host, port] : list) {
    config.Targets.push_back(std::make_unique<TMonitorAlertTarget>());
    config.Targets.back()->Host = host;
    config.Targets.back()->Port = port;
  }
}

class MonitorConfigTest : public ::testing::Test {
 protected:
  // Load and Save take UTF-16 paths, while the file helpers here take UTF-8.
  std::u16string Path() const { return Utf8ToWide(path_); }

  TTempFolder dir_;
  // Members are initialised in declaration order, so dir_ exists before path_ is built from it.
  std::string path_ = dir_ / "ovMonitor.dat";
};

TEST_F(MonitorConfigTest, FreshConfigurationHasDefaultsAndSavesTheDocumentedBytes) {
  TMonitorConfig config;
  EXPECT_EQ(config.AgentPort, 161);
  EXPECT_EQ(TargetsOf(config), (TTargetList{{"localhost", 162}}));
  ASSERT_TRUE(config.Save(Path()));
  EXPECT_EQ(ReadTextFile(path_), kDefaultFile);
}

TEST_F(MonitorConfigTest, SavedValuesReadBackUnchanged) {
  TMonitorConfig config;
  // A negative port is accepted and written, because ports are not range-checked.
  config.AgentPort = -7;
  // The hosts cover all five XML special characters, spaces at both ends and non-ASCII UTF-8. The
  // ports cover 65535, -1, 0 and the largest int32_t.
  SetTargets(config, {{"trap.example.org", 65535},
                      {"a&b<c>\"d'e", -1},
                      {" spaced ", 0},
                      {"h\xC3\xB8st", 2147483647}});
  ASSERT_TRUE(config.Save(Path()));
  const std::string text = ReadTextFile(path_);
  EXPECT_NE(text.find("<agentport>-7</agentport>"), std::string::npos);
  // Every special character is written as an entity reference, so the file still parses.
  EXPECT_NE(text.find("<host>a&amp;b&lt;c&gt;&quot;d&apos;e</host>"), std::string::npos);

  TMonitorConfig back;
  ASSERT_TRUE(back.Load(Path()));
  EXPECT_EQ(back.AgentPort, -7);
  // Compared with the list that was saved: " spaced " keeps its spaces, because the reader does
  // not trim hosts.
  EXPECT_EQ(TargetsOf(back), TargetsOf(config));
}

// An empty list is written as the self-closing "<alerts/>" and loads back as no targets. An empty
// host is written as "<host/>" but reads back as "localhost", so it does not survive a round trip.
TEST_F(MonitorConfigTest, NoTargetsAndEmptyHosts) {
  TMonitorConfig config;
  SetTargets(config, {});
  ASSERT_TRUE(config.Save(Path()));
  EXPECT_EQ(ReadTextFile(path_),
            kDecl + "<config>\r\n<agentport>161</agentport>\r\n<alerts/>\r\n</config>");
  TMonitorConfig back;
  ASSERT_TRUE(back.Load(Path()));
  EXPECT_TRUE(back.Targets.empty());

  // Reloading into `back`, which now has no targets, shows that a successful Load replaces the
  // list instead of adding to it.
  SetTargets(config, {{"", 170}});
  ASSERT_TRUE(config.Save(Path()));
  EXPECT_NE(ReadTextFile(path_).find("<target>\r\n<host/>\r\n<port>170</port>\r\n</target>"),
            std::string::npos);
  ASSERT_TRUE(back.Load(Path()));
  EXPECT_EQ(TargetsOf(back), (TTargetList{{"localhost", 170}}));
}

// Each case writes raw text, loads it into a fresh object and compares the port and the targets.
TEST_F(MonitorConfigTest, FilesAreReadByTheReaderRules) {
  const struct {
    const char* why;
    std::string text;
    int32_t agentPort;
    TTargetList targets;
  } cases[] = {
      {"empty root", "<config/>", 161, {}},
      {"empty root with end tag", "<config></config>", 161, {}},
      {"no declaration, other root name",
       "<settings><agentport>300</agentport><alerts><target><host>h</host><port>9</port>"
       "</target></alerts></settings>",
       300,
       {{"h", 9}}},
      {"blanks around numbers", "<config><agentport> 200 </agentport></config>", 200, {}},
      {"hexadecimal", "<config><agentport>1F</agentport></config>", 31, {}},
      {"not a number", "<config><agentport>port</agentport></config>", 161, {}},
      {"blank number", "<config><agentport>  </agentport></config>", 161, {}},
      {"first of two", "<config><agentport>5</agentport><agentport>6</agentport></config>", 5, {}},
      {"case-sensitive names",
       "<config><AgentPort>5</AgentPort><Alerts><target/></Alerts></config>",
       161,
       {}},
      {"targets outside alerts are ignored",
       "<config><target><host>a</host></target><alerts><group><target><host>b</host></target>"
       "</group><target><host>c</host></target><other/><target/></alerts>"
       "<alerts><target><host>d</host></target></alerts></config>",
       161,
       {{"c", 162}, {"localhost", 162}}},
      {"blank host, untrimmed host, bad port",
       "<config><alerts><target><host>  </host><port>x</port></target>"
       "<target><host> h </host><port> 7 </port></target>"
       "<target><port>8</port><host>z</host><host>second</host></target></alerts></config>",
       161,
       {{"localhost", 162}, {" h ", 7}, {"z", 8}}},
      {"attributes and comments are ignored",
       "<config a=\"1\"><!-- note --><agentport x=\"y\">9</agentport><alerts><target port=\"1\">"
       "<host>h</host></target></alerts></config>",
       9,
       {{"h", 162}}},
      {"unclosed elements: lookups start at the innermost open one",
       "<config><agentport>5</agentport><alerts><target><host>h</host>",
       161,
       {}},
  };
  // In "hexadecimal", "1F" is read as 0x1F = 31. In "targets outside alerts", only the direct
  // target children of the first alerts element count: "c" and the empty target. In the last case
  // the parser accepts the unclosed elements, but the current element is the innermost one still
  // open, so neither agentport nor alerts is found and the defaults remain.
  for (const auto& c : cases) {
    WriteTextFile(path_, c.text);
    TMonitorConfig config;
    // Every case loads successfully, even those that yield only defaults; only a parse failure
    // makes Load return false.
    EXPECT_TRUE(config.Load(Path())) << c.why;
    EXPECT_EQ(config.AgentPort, c.agentPort) << c.why;
    EXPECT_EQ(TargetsOf(config), c.targets) << c.why;
  }
}

// Three kinds of failed load (no file, a file that does not parse, a folder), each of which must
// leave the values as they were.
TEST_F(MonitorConfigTest, FailedLoadKeepsTheValues) {
  TMonitorConfig config;
  config.AgentPort = 1000;
  SetTargets(config, {{"kept", 1}});
  EXPECT_FALSE(config.Load(Path()));  // no file
  // A document that starts with an end tag does not parse.
  WriteTextFile(path_, "</config>");  // the parser rejects an end tag first
  EXPECT_FALSE(config.Load(Path()));
  EXPECT_FALSE(config.Load(Utf8ToWide(dir_.Path())));  // a folder
  // After all three failures the values are still the ones set above.
  EXPECT_EQ(config.AgentPort, 1000);
  EXPECT_EQ(TargetsOf(config), (TTargetList{{"kept", 1}}));
}

// With mode 0444 the file is read-only while its folder stays writable, and Save must still
// refuse.
TEST_F(MonitorConfigTest, ReadOnlyFileIsNotReplaced) {
  WriteTextFile(path_, "old");
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  TMonitorConfig config;
  EXPECT_FALSE(config.Save(Path()));
  EXPECT_EQ(ReadTextFile(path_), "old");
}

// The folder is made 0555. The save runs in a child that first drops privileges, because
// permission bits alone do not stop a privileged process. The child returns 10 when the drop
// fails, 11 when Save succeeds, and 0 as expected.
TEST_F(MonitorConfigTest, FolderWithoutWriteRightFailsTheSave) {
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
  const int code = RunInChild([&] {
    if (!DropPrivileges()) {
      return 10;
    }
    TMonitorConfig config;
    return config.Save(Path()) ? 11 : 0;
  });
  ::chmod(dir_.Path().c_str(), 0755);
  EXPECT_EQ(code, 0);
  // No file may appear in the folder.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A disk that fills up during the write leaves the previous configuration
// whole, and Save reports the failure.
TEST_F(MonitorConfigTest, FullDiskKeepsTheOldFile) {
  // Saving the defaults first gives the old file that must survive.
  TMonitorConfig config;
  ASSERT_TRUE(config.Save(Path()));
  TTargetList many;
  // 100 targets make the new file several kilobytes long, far beyond the 1024-byte limit set
  // below.
  for (int i = 0; i < 100; ++i) {
    many.emplace_back("host" + std::to_string(i) + ".example.org", 162);
  }
  SetTargets(config, many);
  const int code = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    return config.Save(Path()) ? 11 : 0;
  });
  EXPECT_EQ(code, 0);
  // The old file is still the default one, byte for byte.
  EXPECT_EQ(ReadTextFile(path_), kDefaultFile);
}

// Save goes through a symbolic link: the link must stay a link, the file it points to gets the new
// contents and keeps mode 0640.
TEST_F(MonitorConfigTest, SaveThroughALinkKeepsTheLinkAndTheFileMode) {
  std::filesystem::create_directory(dir_ / "etc");
  const std::string real = dir_ / "etc/ovMonitor.dat";
  WriteTextFile(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
  TMonitorConfig config;
  ASSERT_TRUE(config.Save(Path()));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadTextFile(real), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The 07777 mask also keeps the setuid, setgid and sticky bits, so none of them may appear.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Load and Save move values under the lock while another thread reads them
// under it (a data race here shows in the thread-sanitizer build).
TEST_F(MonitorConfigTest, LockGuardsTheValues) {
  // The file holds the defaults, so every state the reader sees under the lock has port 161 and at
  // most one target.
  TMonitorConfig config;
  ASSERT_TRUE(config.Save(Path()));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      std::lock_guard<std::recursive_mutex> guard(config.Lock);
      // A failed ASSERT inside the lambda returns from the lambda only, which ends the reader's
      // loop.
      ASSERT_EQ(config.AgentPort, 161);
      ASSERT_LE(config.Targets.size(), 1u);
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(config.Load(Path()));
    EXPECT_TRUE(config.Save(Path()));
  }
  // done is atomic, so the reader sees the change without taking the lock.
  done = true;
  reader.join();
  // The lock is re-entrant: a holder may save.
  std::lock_guard<std::recursive_mutex> guard(config.Lock);
  // Save takes Lock again on the same thread; with a non-recursive mutex this would deadlock.
  EXPECT_TRUE(config.Save(Path()));
}

TEST(MonitorConfigFileNameTest, SitsBesideTheProgram) {
  char buffer[4096];
  // readlink does not add a terminating null, so the string is built from the length it returns.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string program(buffer, static_cast<size_t>(n));
  // The program's folder is everything before the last '/'.
  EXPECT_EQ(WideToUtf8(MonitorConfigFileName()),
            program.substr(0, program.rfind('/')) + "/ovMonitor.dat");
}

}  // namespace
