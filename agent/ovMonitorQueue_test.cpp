#include "agent/ovMonitorQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A queue written as words: "a1" is variable a (index 0) with value 1, "b2"
// variable b (index 1), "!x" an alert named x.
void Push(TMonitorQueue& queue, const std::string& words) {
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    end = end == std::string::npos ? words.size() : end;
    const std::u16string word(words.begin() + static_cast<std::ptrdiff_t>(start),
                              words.begin() + static_cast<std::ptrdiff_t>(end));
    if (word[0] == u'!') {
      queue.PushAlert(word.substr(1));
    } else {
      queue.PushValue(static_cast<uint32_t>(word[0] - u'a'), {}, word.substr(1));
    }
    start = end + 1;
  }
}

std::string Words(const TMonitorQueue& queue) {
  std::string words;
  for (std::size_t i = 0; i < queue.Size(); ++i) {
    const TMonitorMessage& message = queue.At(i);
    words += words.empty() ? "" : " ";
    if (message.Variable == TMonitorMessage::kAlert) {
      words += "!" + std::string(message.Name.begin(), message.Name.end());
    } else {
      words += static_cast<char>('a' + message.Variable);
      words += std::string(message.Value.begin(), message.Value.end());
    }
  }
  return words;
}

// Oldest first, only what the service can do without: alerts and values
// that a later value of the same variable supersedes.
TEST(MonitorQueue, TrimDropsTheOldestMessagesTheServiceCanDoWithout) {
  struct TCase {
    const char* queued;
    std::size_t bound;
    const char* kept;
  };
  const TCase cases[] = {
      {"a1 a2 a3", 3, "a1 a2 a3"},     // within the bound
      {"a1 a2 a3", 1, "a3"},           // superseded values go
      {"!x a1 !y a2", 2, "!y a2"},     // the oldest go first, alerts and values alike
      {"!x a1 !y a2", 3, "a1 !y a2"},  // no more than needed
      {"a1 b1 c1", 1, "a1 b1 c1"},     // every variable's last value stays
      {"a1 b1 a2 b2 !x", 2, "a2 b2"},  // kept values move up in order
      {"a1 b1 c1 a2 !x b2", 3, "c1 a2 b2"},
      {"b1 a1 a2 a3 b2 !x", 4, "a2 a3 b2 !x"},
  };
  for (const TCase& c : cases) {
    TMonitorQueue queue;
    Push(queue, c.queued);
    queue.Trim(c.bound);
    EXPECT_EQ(Words(queue), c.kept) << c.queued << " to " << c.bound;
  }
}

// Pops, pushes and trims across the end of the ring and its growth keep
// the order, and the counts that trimming relies on.
TEST(MonitorQueue, KeepsOrderAcrossWrapAndGrowth) {
  TMonitorQueue queue;
  std::vector<std::string> expected;
  for (int round = 0; round < 300; ++round) {
    const std::string value = std::to_string(round);
    Push(queue, "a" + value + " !t b" + value);
    expected.insert(expected.end(), {"a" + value, "!t", "b" + value});
    if (round % 3 == 0) {
      queue.PopFront(2);
      expected.erase(expected.begin(), expected.begin() + 2);
    }
  }
  std::string words;
  for (const std::string& word : expected) {
    words += (words.empty() ? "" : " ") + word;
  }
  EXPECT_EQ(Words(queue), words);
  queue.Trim(2);
  EXPECT_EQ(Words(queue), "a299 b299");
  queue.PopFront(5);
  EXPECT_TRUE(queue.Empty());
  Push(queue, "a1 a2");
  queue.Trim(1);
  EXPECT_EQ(Words(queue), "a2");

  // A ring grown by a long stall is given back once it empties, and the
  // queue goes on from nothing.
  for (int i = 0; i < 20000; ++i) {
    queue.PushAlert(u"t");
  }
  queue.PopFront(queue.Size());
  Push(queue, "b7 !u");
  EXPECT_EQ(Words(queue), "b7 !u");
}

TEST(MonitorQueue, ASpellingTravelsWithItsMessage) {
  TMonitorQueue queue;
  queue.PushValue(0, u"OVAPPX", u"1");
  queue.PushValue(0, {}, u"2");
  EXPECT_EQ(queue.At(0).Name, u"OVAPPX");
  EXPECT_EQ(queue.At(1).Name, u"");
  const std::u16string longText(5000, u'x');
  queue.PushValue(0, {}, longText);
  queue.PopFront(2);
  EXPECT_EQ(queue.At(0).Value, longText);
}

}  // namespace
