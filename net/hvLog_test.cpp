#include "net/hvLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <vector>

namespace {

struct WriterRecord {
  std::vector<uint32_t> messages;
  std::vector<std::u16string> texts;
  std::vector<double> times;
  bool ended = false;
};

// A writer that accepts or refuses every post and remembers what it saw.
class FakeWriter : public ThvLogWriter {
 public:
  FakeWriter(WriterRecord& record, bool accept) : record_(record), accept_(accept) {}
  bool Post(uint32_t message, std::unique_ptr<TLogObject>& object) override {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.messages.push_back(message);
    if (!accept_) {
      return false;
    }
    if (object) {
      record_.texts.push_back(object->Text);
      record_.times.push_back(object->Time);
      EXPECT_EQ(object->Level, 1);
      object.reset();
    }
    return true;
  }
  void WaitForEnd() override { record_.ended = true; }

 private:
  std::mutex mutex_;
  WriterRecord& record_;
  bool accept_;
};

TEST(Log, WithoutWriterDoesNothing) {
  ShutdownLog();
  Log(u"nobody listens");  // must neither crash nor leak
}

TEST(Log, HandsStampedRecordsToTheWriterUntilShutdown) {
  WriterRecord seen;
  InstallLogWriter(std::make_unique<FakeWriter>(seen, true));
  Log(u"Connected to Monitor Service");
  Log(u"Invalid socket size -1 message received.");
  ShutdownLog();
  Log(u"after shutdown");
  EXPECT_EQ(seen.texts, (std::vector<std::u16string>{u"Connected to Monitor Service",
                                                     u"Invalid socket size -1 message received."}));
  EXPECT_EQ(seen.messages, (std::vector<uint32_t>{kLogMessage, kLogMessage, kLogShutdown}));
  EXPECT_TRUE(seen.ended);
  // The stamp is local time in days since 1899-12-30: within a day of UTC.
  const double utc_days = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
  ASSERT_EQ(seen.times.size(), 2u);
  EXPECT_NEAR(seen.times[0], utc_days, 1.0);
}

TEST(Log, RefusedPostFreesTheRecord) {
  WriterRecord seen;
  InstallLogWriter(std::make_unique<FakeWriter>(seen, false));
  Log(u"refused");  // the leak checker fails this test if the record survives
  ShutdownLog();
  EXPECT_EQ(seen.messages, (std::vector<uint32_t>{kLogMessage, kLogShutdown}));
  EXPECT_TRUE(seen.texts.empty());
  EXPECT_FALSE(seen.ended);  // a refused shutdown post is not waited for
}

}  // namespace
