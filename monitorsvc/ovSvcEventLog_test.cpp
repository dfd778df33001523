/*
 * Tests the JSON-lines event log: TJsonLine builds one object whose text must stay on a single
 * line, and TSvcEventLog appends such lines to a file that may already hold content, with each
 * write readable before the log closes.
 */
#include "monitorsvc/ovSvcEventLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

TEST(JsonLine, EscapesWhatCouldBreakTheLineOrForgeAField) {
  TJsonLine line;
  line.Add("event", "status")
      .Add("value", std::string_view("a\"b\\c\nd\x01\x7f\xC3\xA9", 11))
      .Add("conn", int64_t{42})
      .Add("success", false)
      .AddRaw("apptypes", "[0,3]");
  // Quotes, backslashes, the newline and the bytes 0x01 and 0x7f are escaped, the two bytes at the
  // end pass through as they are, and the integer, the boolean and the raw array go out unquoted.
  EXPECT_EQ(line.Text(),
            "{\"event\":\"status\",\"value\":\"a\\\"b\\\\c\\nd\\u0001\\u007f\xC3\xA9\","
            "\"conn\":42,\"success\":false,\"apptypes\":[0,3]}");
  EXPECT_EQ(TJsonLine().Text(), "{}");
}

TEST(SvcEventLog, AppendsOneLinePerEventAndKeepsEarlierContent) {
  char dir[] = "/tmp/ovSvcEventLogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/events.jsonl";
  { std::ofstream(path) << "{\"event\":\"earlier\"}\n"; }
  {
    TSvcEventLog log;
    ASSERT_TRUE(log.Open(path));
    log.Write(TJsonLine().Add("event", "connect"));
    // Visible to a reader at once, before the log is closed.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"event\":\"earlier\"}\n{\"event\":\"connect\"}\n");
    EXPECT_FALSE(log.Failed());
  }
  TSvcEventLog missing;
  // Open reports false when the folder does not exist, and the log stays closed.
  EXPECT_FALSE(missing.Open(std::string(dir) + "/no/such/folder/events"));
  missing.Write(TJsonLine().Add("event", "nowhere"));  // does nothing
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
