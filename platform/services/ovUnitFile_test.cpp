/*
 * Checks the parser through its public functions. It walks one full example through every
 * supported key, checks that later keys override or reset earlier ones, and runs tables of texts
 * that must be rejected. A last table holds time spans with their expected milliseconds, including
 * rounding and clamping.
 */
#include "platform/services/ovUnitFile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(UnitFileTest, ReadsTheServiceSubset) {
  // Covers the ignored ExecStart= in [Unit], comments of both kinds, a backslash continuation,
  // both quote kinds, "%%", an unknown key (Restart=) and a trailing [Install] section.
  const char* text =
      "# a comment\n"
      "[Unit]\n"
      "Description=Test ExecStart=/not/this\n"
      "ExecStart=/ignored/outside/service\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=/usr/bin/ovMonitorSvc --port 9875 \"two words\" 'single \"quoted\"' 100%% \\\n"
      "    --continued\n"
      "; another comment\n"
      "TimeoutStartSec=1min 30s\n"
      "TimeoutStopSec=infinity\n"
      "WorkingDirectory=-/var/lib/halvorn\n"
      "Environment=A=1 \"B=two words\"\n"
      "Environment=C=3\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  TUnitFile unit;
  std::string error;
  ASSERT_TRUE(ParseUnitFile(text, unit, error)) << error;
  EXPECT_EQ(unit.Type, TUnitServiceType::Notify);
  EXPECT_EQ(unit.ExecStart,
            (std::vector<std::string>{"/usr/bin/ovMonitorSvc", "--port", "9875", "two words",
                                      "single \"quoted\"", "100%", "--continued"}));
  // Computed as 1min 30s = 60000 + 30000 = 90000, which happens to equal the default.
  EXPECT_EQ(unit.TimeoutStartMs, 90000u);
  // "infinity" is stored as 0.
  EXPECT_EQ(unit.TimeoutStopMs, 0u);
  EXPECT_EQ(unit.WorkingDirectory, "/var/lib/halvorn");
  EXPECT_TRUE(unit.WorkingDirectoryOptional);
  EXPECT_EQ(unit.Environment, (std::vector<std::string>{"A=1", "B=two words", "C=3"}));
}

// Environment= empties the list, ExecStart= allows a new command, and TimeoutSec=5 sets both
// timeouts to 5000. Type and WorkingDirectory keep their defaults.
TEST(UnitFileTest, DefaultsAndResets) {
  TUnitFile unit;
  std::string error;
  ASSERT_TRUE(
      ParseUnitFile("[Service]\nEnvironment=A=1\nEnvironment=\nExecStart=/bin/a\n"
                    "ExecStart=\nExecStart=/bin/b x\nTimeoutSec=5\n",
                    unit, error))
      << error;
  EXPECT_EQ(unit.Type, TUnitServiceType::Simple);
  EXPECT_EQ(unit.ExecStart, (std::vector<std::string>{"/bin/b", "x"}));
  EXPECT_TRUE(unit.Environment.empty());
  EXPECT_EQ(unit.TimeoutStartMs, 5000u);
  EXPECT_EQ(unit.TimeoutStopMs, 5000u);
  EXPECT_TRUE(unit.WorkingDirectory.empty());
}

TEST(UnitFileTest, RejectsWhatItCannotRun) {
  struct TCase {
    const char* Text;
    const char* Reason;
  };
  // Each text must fail with a non-empty error. The Reason string is used only in the assertion
  // message.
  const TCase cases[] = {
      {"[Service]\nType=simple\n", "no ExecStart"},
      {"[Unit]\nExecStart=/bin/true\n", "ExecStart outside [Service]"},
      {"[Service]\nExecStart=true\n", "relative program"},
      {"[Service]\nExecStart=-/bin/true\n", "unsupported prefix"},
      {"[Service]\nExecStart=/bin/a\nExecStart=/bin/b\n", "two ExecStart"},
      {"[Service]\nExecStart=/bin/echo \"open\n", "unterminated quote"},
      {"[Service]\nExecStart=/bin/echo %n\n", "unsupported specifier"},
      {"[Service]\nExecStart=/bin/true\nType=forking\n", "unsupported type"},
      {"[Service]\nExecStart=/bin/true\nTimeoutStartSec=soon\n", "malformed time"},
      {"[Service]\nExecStart=/bin/true\nWorkingDirectory=relative\n", "relative folder"},
      {"[Service]\nExecStart=/bin/true\nEnvironment=NOVALUE\n", "assignment without ="},
      {"[Service\nExecStart=/bin/true\n", "broken section header"},
      {"[Service]\nExecStart /bin/true\n", "line without ="},
  };
  for (const TCase& c : cases) {
    TUnitFile unit;
    std::string error;
    EXPECT_FALSE(ParseUnitFile(c.Text, unit, error)) << c.Reason;
    EXPECT_FALSE(error.empty()) << c.Reason;
  }
}

TEST(UnitFileTest, TimeSpans) {
  struct TCase {
    const char* Text;
    bool Ok;
    uint32_t Ms;
  };
  // "1.5s" gives 1500 exactly, "250us" rounds up to 1, and "99999999h" exceeds the limit, so it
  // clamps to 2^32-2.
  const TCase cases[] = {
      {"5", true, 5000},
      {"5s", true, 5000},
      {"1.5s", true, 1500},
      {"500ms", true, 500},
      {"1min 30s", true, 90000},
      {"2m", true, 120000},
      {"1h", true, 3600000},
      {"250us", true, 1},
      {"infinity", true, 0},
      {"0", true, 0},
      {" 3 sec ", true, 3000},
      {"", false, 0},
      {"s", false, 0},
      {"5 fortnights", false, 0},
      {"-5", false, 0},
      {"1.2.3s", false, 0},
      {"99999999h", true, 4294967294u},
  };
  for (const TCase& c : cases) {
    // Starts from a non-zero value so that a result of 0 is visibly written. The value is compared
    // only when parsing succeeds.
    uint32_t ms = 12345;
    EXPECT_EQ(ParseTimeSpanMs(c.Text, ms), c.Ok) << '"' << c.Text << '"';
    if (c.Ok) {
      EXPECT_EQ(ms, c.Ms) << '"' << c.Text << '"';
    }
  }
}

}  // namespace
