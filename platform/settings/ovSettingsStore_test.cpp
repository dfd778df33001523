/*
 * Tests the settings store in two layers: ParseSettingsText and FormatSettingsText on in-memory
 * text, then TSettingsKey against a real file that the fixture points $OVMONITOR_REGISTRY at,
 * inside a fresh temporary folder. The String, DWord and Binary helpers build expected values, and
 * the fixture's Read and Write helpers open a new key for every call, so each check sees the file
 * as it is on disk. The later tests fork children to cover lost permissions, a full disk,
 * concurrent writers and a writer killed mid-write, and they check the file's bytes afterwards.
 */
#include "platform/settings/ovSettingsStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "platform/testsupport/ovTestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "Software\\Halvorn\\ovMonitor";

// Type is left at its default, String.
TSettingValue String(std::string text) {
  TSettingValue v;
  v.Text = std::move(text);
  return v;
}

TSettingValue DWord(uint32_t number) {
  TSettingValue v;
  v.Type = TSettingType::DWord;
  v.Number = number;
  return v;
}

TSettingValue Binary(std::vector<uint8_t> bytes) {
  TSettingValue v;
  v.Type = TSettingType::Binary;
  v.Bytes = std::move(bytes);
  return v;
}

// ---------------------------------------------------------------------------
// The file format.

TEST(SettingsTextTest, ReadsEveryValueTypeAndTheFormsAroundThem) {
  // Covers a UTF-8 byte order mark and a CRLF ahead of the header, comments and blank lines,
  // escaped quotes and backslashes, and surrounding blanks. It also covers an upper-case DWORD
  // tag, a short dword ("a" is 10), a hex list continued with a trailing backslash and indented
  // items, and an empty hex list. The last section repeats the first key in other letter case.
  const std::string text =
      "\xEF\xBB\xBF\r\nREGEDIT4\r\n"
      "; a comment\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\r\n"
      "\"ServerPort\"=\"9875\"\r\n"
      "  \"Quoted \\\"name\\\"\"=\"a\\\\b \\\"c\\\"\"  \r\n"
      "\"Count\"=DWORD:0000264B\n"
      "\"Small\"=dword:a\n"
      "\"Secret\"=hex:01,02,\\\n"
      "    fe, FF\n"
      "\"Empty\"=hex:\n"
      "\"Blank\"=\"\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
      "\"serverport\"=\"x\"\n"
      "[hkey_local_machine\\software\\halvorn\\OVMONITOR]\n"
      "\"SERVERPORT\"=\"9876\"\n";
  TSettingsData data;
  ASSERT_TRUE(ParseSettingsText(text, data));
  // Two keys, not three: the lower-case section merges into the first. "Software\Other" stays
  // separate even though its value name matches.
  ASSERT_EQ(data.Keys.size(), 2u);
  const TSettingsKeyData& key = data.Keys[0];
  EXPECT_EQ(key.Path, "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor");
  // ServerPort keeps the first section's spelling and position but takes 9876 from the later
  // section. 0x264B is 9803.
  const std::vector<std::pair<std::string, TSettingValue>> expected = {
      {"ServerPort", String("9876")},  // merged key, last content, first spelling
      {"Quoted \"name\"", String("a\\b \"c\"")},
      {"Count", DWord(0x264b)},
      {"Small", DWord(10)},
      {"Secret", Binary({1, 2, 0xfe, 0xff})},
      {"Empty", Binary({})},
      {"Blank", String("")},
  };
  EXPECT_EQ(key.Values, expected);
  EXPECT_EQ(data.Keys[1].Values.size(), 1u);
}

TEST(SettingsTextTest, EmptyOrBlankTextIsAnEmptyStore) {
  // A bare "REGEDIT4" with no line end is still a valid header.
  for (const std::string text : {"", "\n\n", "  \r\n\t\n", "REGEDIT4", "REGEDIT4\n\n"}) {
    TSettingsData data;
    EXPECT_TRUE(ParseSettingsText(text, data)) << text;
    EXPECT_TRUE(data.Keys.empty());
  }
}

TEST(SettingsTextTest, MalformedTextIsRejectedAndGivesNoData) {
  const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n";
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n"},
      {"other header", "Windows Registry Editor Version 5.00\n"},
      {"value before any key", "REGEDIT4\n\"x\"=\"1\"\n"},
      {"key deletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n"},
      {"empty key", "REGEDIT4\n[]\n"},
      {"unclosed key", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n"},
      {"unknown escape", head + "\"x\"=\"a\\nb\"\n"},
      {"unterminated string", head + "\"x\"=\"abc\n"},
      {"text after string", head + "\"x\"=\"abc\" junk\n"},
      {"empty name", head + "\"\"=\"1\"\n"},
      {"default value", head + "@=\"1\"\n"},
      {"no value", head + "\"x\"=\n"},
      {"blank around =", head + "\"x\" = \"1\"\n"},
      {"dword too long", head + "\"x\"=dword:000000001\n"},
      {"dword empty", head + "\"x\"=dword:\n"},
      {"dword not hex", head + "\"x\"=dword:0000000g\n"},
      {"hex not hex", head + "\"x\"=hex:01,zz\n"},
      {"hex item too long", head + "\"x\"=hex:001\n"},
      {"hex trailing comma", head + "\"x\"=hex:01,\n"},
      {"hex continuation at end", head + "\"x\"=hex:01,\\"},
      {"typed hex", head + "\"x\"=hex(2):41,00\n"},
      {"unknown type", head + "\"x\"=qword:1\n"},
      {"stray line", head + "ServerPort=9875\n"},
      {"NUL byte", head + std::string("\"x\"=\"a\0b\"\n", 11)},
      {"carriage return inside a line", head + "\"x\"=\"a\rb\"\n"},
      {"too long", head + "\"x\"=\"" + std::string(kMaxSettingsFileSize, 'a') + "\"\n"},
  };
  for (const auto& c : cases) {
    TSettingsData data;
    // Prefilled, so the check below proves a failed parse clears data rather than leaving earlier
    // contents.
    data.AddKey("stale");
    EXPECT_FALSE(ParseSettingsText(c.text, data)) << c.why;
    EXPECT_TRUE(data.Keys.empty()) << c.why;
  }
}

// The canonical form puts a blank line before each key and writes dwords as eight lower-case hex
// digits. Bytes are written as lower-case pairs joined by commas. Only backslash and quote are
// escaped in names and strings, so the tab is written as it is.
TEST(SettingsTextTest, FormatsCanonicallyAndReadsBackEqual) {
  TSettingsData data;
  TSettingsKeyData& key = data.AddKey("HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor");
  TSettingsData::SetValue(key, "ServerPort", String("9875"));
  TSettingsData::SetValue(key, "Back\\slash \"q\"", String("x\\\"y\" \t"));
  TSettingsData::SetValue(key, "Count", DWord(0x264b));
  TSettingsData::SetValue(key, "Secret", Binary({0x00, 0x7f, 0xff}));
  TSettingsData::SetValue(key, "None", Binary({}));
  data.AddKey("HKEY_LOCAL_MACHINE\\Empty key");

  std::string text;
  ASSERT_TRUE(FormatSettingsText(data, text));
  EXPECT_EQ(text,
            "REGEDIT4\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
            "\"ServerPort\"=\"9875\"\n"
            "\"Back\\\\slash \\\"q\\\"\"=\"x\\\\\\\"y\\\" \t\"\n"
            "\"Count\"=dword:0000264b\n"
            "\"Secret\"=hex:00,7f,ff\n"
            "\"None\"=hex:\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Empty key]\n");
  TSettingsData back;
  ASSERT_TRUE(ParseSettingsText(text, back));
  // Round trip: every value, both keys and their order must compare equal.
  EXPECT_EQ(back, data);
}

TEST(SettingsTextTest, FormatRefusesWhatTheFileCannotHold) {
  // A carriage return is refused as well as a line feed, and each bad text is tried as a string
  // value, a value name and a key path.
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    TSettingsData asText;
    TSettingsData::SetValue(asText.AddKey("HKEY_LOCAL_MACHINE\\A"), "x", String(bad));
    TSettingsData asName;
    TSettingsData::SetValue(asName.AddKey("HKEY_LOCAL_MACHINE\\A"), bad, String("1"));
    TSettingsData asPath;
    asPath.AddKey("HKEY_LOCAL_MACHINE\\" + bad);
    for (const TSettingsData* data : {&asText, &asName, &asPath}) {
      // Starts as "stale" so the check below proves a failure empties the output.
      std::string text = "stale";
      EXPECT_FALSE(FormatSettingsText(*data, text));
      EXPECT_EQ(text, "");
    }
  }
}

// ---------------------------------------------------------------------------
// Keys in a store file.

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The etc folder does not exist yet, so a first write must create it. The environment variable
    // makes SettingsStorePath() pick this file for every key opened in the test.
    path_ = dir_ / "etc/registry.reg";
    ::setenv("OVMONITOR_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("OVMONITOR_REGISTRY"); }

  std::string Read(std::string_view name) {
    TSettingsKey key;
    TSettingValue value;
    if (!key.Open(kKey, TSettingsAccess::Read, false) || !key.ReadValue(name, value) ||
        value.Type != TSettingType::String) {
      return "<none>";
    }
    return value.Text;
  }

  // Opens with create, so the key and the file are made when missing.
  bool Write(std::string_view name, std::string_view text) {
    TSettingsKey key;
    return key.Open(kKey, TSettingsAccess::ReadWrite, true) && key.WriteString(name, text);
  }

  TTempFolder dir_;
  std::string path_;
};

TEST_F(SettingsStoreTest, PathComesFromTheEnvironmentOrTheDefault) {
  EXPECT_EQ(SettingsStorePath(), path_);
  ::setenv("OVMONITOR_REGISTRY", "", 1);
  EXPECT_EQ(SettingsStorePath(), "/etc/halvorn/registry.reg");
  ::unsetenv("OVMONITOR_REGISTRY");
  EXPECT_EQ(SettingsStorePath(), "/etc/halvorn/registry.reg");
}

TEST_F(SettingsStoreTest, MissingStoreHasNoKeysAndCreatingAKeyWritesTheFile) {
  TSettingsKey key;
  // None of these three failed opens may create the file, as the check below asserts.
  EXPECT_FALSE(key.Open(kKey, TSettingsAccess::Read, false));
  EXPECT_FALSE(key.Open(kKey, TSettingsAccess::ReadWrite, false));
  EXPECT_FALSE(key.Open(kKey, TSettingsAccess::Read, true));  // creating needs write access
  EXPECT_FALSE(std::filesystem::exists(path_));

  ASSERT_TRUE(key.Open(kKey, TSettingsAccess::ReadWrite, true));
  // A newly created key is written at once, with no values.
  EXPECT_EQ(ReadTextFile(path_),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n");
  ASSERT_TRUE(key.WriteString("ServerPort", "9875"));
  EXPECT_EQ(ReadTextFile(path_),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
            "\"ServerPort\"=\"9875\"\n");
  key.Close();
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(key.WriteString("ServerPort", "1"));
  // A closed key cannot write, so the file still holds 9875. The mixed-case name shows value names
  // match case-insensitively.
  EXPECT_EQ(Read("serverPORT"), "9875");
}

TEST_F(SettingsStoreTest, KeyOpenedForReadingCannotWrite) {
  ASSERT_TRUE(Write("ServerPort", "9875"));
  TSettingsKey key;
  ASSERT_TRUE(key.Open(kKey, TSettingsAccess::Read, false));
  EXPECT_FALSE(key.WriteString("ServerPort", "1"));
  EXPECT_EQ(Read("ServerPort"), "9875");
}

TEST_F(SettingsStoreTest, WritingKeepsEverythingElseAndReplacesAnyType) {
  std::filesystem::create_directories(dir_ / "etc");
  // Written in canonical form, so a byte compare after the rewrite shows that nothing else
  // changed.
  WriteTextFile(path_,
                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
                "\"ServerPort\"=dword:0000264b\n\"LoginSecret\"=hex:01,02\n");
  TSettingsKey key;
  ASSERT_TRUE(key.Open(kKey, TSettingsAccess::ReadWrite, false));
  TSettingValue value;
  ASSERT_TRUE(key.ReadValue("ServerPort", value));
  // dword:0000264b is 0x264b, 9803.
  EXPECT_EQ(value, DWord(9803));
  ASSERT_TRUE(key.WriteString("ServerPort", "9000"));
  // The string replaces the dword in the same position. LoginSecret and the other key come through
  // byte for byte.
  EXPECT_EQ(ReadTextFile(path_),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
            "\"ServerPort\"=\"9000\"\n\"LoginSecret\"=hex:01,02\n");
  EXPECT_FALSE(key.ReadValue("Missing", value));
  EXPECT_FALSE(key.WriteString("x", "line\nbreak"));
  EXPECT_FALSE(key.WriteString("", "1"));
}

TEST_F(SettingsStoreTest, BadKeyPathsAreRefused) {
  TSettingsKey key;
  // Leading, trailing and doubled backslashes each make an empty part. Every path must fail even
  // with create and ReadWrite.
  for (const char* path : {"", "\\Software", "Software\\", "Software\\\\Halvorn", "Soft]ware"}) {
    EXPECT_FALSE(key.Open(path, TSettingsAccess::ReadWrite, true)) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsStoreTest, MalformedStoreReadsEmptyAndIsNeverOverwritten) {
  std::filesystem::create_directories(dir_ / "etc");
  // The unterminated string on the last line makes the whole file malformed, so even ServerPort,
  // which is well formed, must not be readable.
  const std::string broken =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
      "\"ServerPort\"=\"9875\"\n\"Other\"=\"unterminated\n";
  WriteTextFile(path_, broken);
  TSettingsKey key;
  EXPECT_FALSE(key.Open(kKey, TSettingsAccess::Read, false));
  EXPECT_FALSE(key.Open(kKey, TSettingsAccess::ReadWrite, true));
  EXPECT_EQ(Read("ServerPort"), "<none>");
  EXPECT_FALSE(Write("ServerPort", "1"));
  // The failed writes left the broken file byte for byte.
  EXPECT_EQ(ReadTextFile(path_), broken);
}

TEST_F(SettingsStoreTest, StoreThatTurnsMalformedAfterOpeningIsNotOverwritten) {
  ASSERT_TRUE(Write("ServerPort", "9875"));
  TSettingsKey key;
  ASSERT_TRUE(key.Open(kKey, TSettingsAccess::ReadWrite, false));
  const std::string broken = "garbage\n";
  // Broken after Open succeeded: each later call rereads the file, so the open key gives no old
  // view and no way to overwrite it.
  WriteTextFile(path_, broken);
  TSettingValue value;
  EXPECT_FALSE(key.ReadValue("ServerPort", value));
  EXPECT_FALSE(key.WriteString("ServerPort", "1"));
  EXPECT_EQ(ReadTextFile(path_), broken);
}

TEST_F(SettingsStoreTest, WithoutPermissionReadsAndWritesFail) {
  ASSERT_TRUE(Write("ServerPort", "9875"));
  const std::string folder = dir_ / "etc";
  // Mode 0000 also shuts out a non-root owner. Root is kept out by the child dropping privileges.
  ASSERT_EQ(::chmod(path_.c_str(), 0000), 0);
  // Each exit code from 10 up names the step that went wrong, and 0 means all held.
  const int unreadable = RunInChild([&] {
    if (!DropPrivileges()) {
      return 10;
    }
    TSettingsKey key;
    if (key.Open(kKey, TSettingsAccess::Read, false)) {
      return 11;
    }
    // Write opens with ReadWrite and create, so it must fail on an unreadable store.
    return Write("ServerPort", "1") ? 12 : 0;
  });
  EXPECT_EQ(unreadable, 0);

  // Readable but not writable: reading works, any write access fails.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  // With both file and folder unwritable, the child can read but cannot replace the store.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const int readOnly = RunInChild([&] {
    if (!DropPrivileges()) {
      return 10;
    }
    TSettingsKey key;
    if (!key.Open(kKey, TSettingsAccess::Read, false) || Read("ServerPort") != "9875") {
      return 11;
    }
    if (key.Open(kKey, TSettingsAccess::ReadWrite, false)) {
      return 12;
    }
    return Write("ServerPort", "1") ? 13 : 0;
  });
  EXPECT_EQ(readOnly, 0);
  ::chmod(folder.c_str(), 0755);
  ::chmod(path_.c_str(), 0644);
  // Modes are restored first, so the parent's check also shows the child's failed writes changed
  // nothing.
  EXPECT_EQ(Read("ServerPort"), "9875");
}

TEST_F(SettingsStoreTest, FullDiskDuringAWriteLeavesTheOldStore) {
  ASSERT_TRUE(Write("ServerPort", "9875"));
  const std::string before = ReadTextFile(path_);
  const int code = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Ten bytes of headroom, so the 1000-character value cannot fit in the new file.
    rlimit limit{before.size() + 10, before.size() + 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    return Write("Big", std::string(1000, 'x')) ? 11 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadTextFile(path_), before);
}

// Two processes each write their own value 500 times, while this process
// reads the file after every change it can catch: nothing is lost and no
// reader ever sees a torn or malformed file.
TEST_F(SettingsStoreTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  // Makes the file and the key exist before the children start, so any parse failure or missing
  // key seen below is a torn read.
  ASSERT_TRUE(Write("Seed", "0"));
  constexpr int kRounds = 500;
  // Builds one child body per value name. Each child writes 1 to kRounds in order, so a final
  // value other than kRounds means a lost update.
  auto writer = [&](const char* name) {
    return [this, name] {
      for (int i = 1; i <= kRounds; ++i) {
        if (!Write(name, std::to_string(i))) {
          return 1;
        }
      }
      return 0;
    };
  };
  TTestChild first(writer("First"));
  TTestChild second(writer("Second"));
  ASSERT_TRUE(first.Started() && second.Started());

  int reads = 0;
  int torn = 0;
  // Bounds the reader loop if a child hangs. The Wait calls below then report the time-out.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((first.Running() || second.Running()) && std::chrono::steady_clock::now() < deadline) {
    TSettingsData data;
    // Reads the raw file without any lock, as an outside reader would.
    if (!ParseSettingsText(ReadTextFile(path_), data) ||
        data.FindKey("HKEY_LOCAL_MACHINE\\" + std::string(kKey)) == nullptr) {
      ++torn;
    }
    ++reads;
  }
  EXPECT_EQ(first.Wait(120s), 0);
  EXPECT_EQ(second.Wait(120s), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(Read("First"), std::to_string(kRounds));
  EXPECT_EQ(Read("Second"), std::to_string(kRounds));
  EXPECT_EQ(Read("Seed"), "0");
}

TEST_F(SettingsStoreTest, ConcurrentWritersInOneProcessLoseNothing) {
  constexpr int kRounds = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const char* name : {"A", "B", "C"}) {
    // Each thread writes through its own TSettingsKey instances, since one instance belongs to one
    // thread.
    threads.emplace_back([&, name] {
      for (int i = 1; i <= kRounds; ++i) {
        if (!Write(name, std::to_string(i))) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_EQ(Read(name), std::to_string(kRounds)) << name;
  }
}

// A writer killed at arbitrary points never leaves a torn store behind, and
// the lock it held does not outlive it.
TEST_F(SettingsStoreTest, KilledWriterLeavesAWholeStore) {
  ASSERT_TRUE(Write("Keep", "yes"));
  for (int round = 0; round < 10; ++round) {
    int ready[2];
    // O_CLOEXEC, because the child must keep only the write end it uses.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    TTestChild child([&] {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        // The 4000-character padding makes each write large, which widens the window in which the
        // kill lands mid-write.
        Write("Counter", std::to_string(i) + std::string(4000, 'x'));
        if (i == round) {
          (void)!::write(ready[1], "r", 1);
        }
      }
      return 0;
    });
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child has written round + 1 times
    ::close(ready[0]);
    child.Kill();

    TSettingsData data;
    // Whatever the kill interrupted, the file must still be in the format.
    ASSERT_TRUE(ParseSettingsText(ReadTextFile(path_), data)) << "round " << round;
    EXPECT_EQ(Read("Keep"), "yes");
    EXPECT_NE(Read("Counter"), "<none>");
  }
  // Succeeds only if no lock held by a killed child still blocks writers.
  EXPECT_TRUE(Write("After", "1"));
  EXPECT_EQ(Read("After"), "1");
}

}  // namespace
