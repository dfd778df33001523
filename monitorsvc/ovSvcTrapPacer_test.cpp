/*
 * Drives the token bucket with chosen millisecond times instead of a clock, checking a full burst
 * followed by one send per refill, the long-run rate over ten simulated seconds, the unlimited
 * setting, and a clock that goes back.
 */
#include "monitorsvc/ovSvcTrapPacer.h"

#include <gtest/gtest.h>

namespace {

TEST(TrapPacer, AllowsABurstThenTheRate) {
  TSvcTrapPacer pacer(1000, 5, 10000);  // one per millisecond, bursts of five
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(pacer.TryTake(10000)) << i;
  }
  EXPECT_FALSE(pacer.TryTake(10000));
  // Five sends leave zero tokens, so the wait is ceil((1 - 0) * 1000 / 1000) = 1 ms.
  EXPECT_EQ(pacer.WaitMs(10000), 1u);
  EXPECT_TRUE(pacer.TryTake(10001));
  EXPECT_FALSE(pacer.TryTake(10001));
  // A long pause refills the burst, not more.
  int sent = 0;
  while (pacer.TryTake(60000)) {
    ++sent;
  }
  EXPECT_EQ(sent, 5);
}

TEST(TrapPacer, KeepsTheRateOverTime) {
  TSvcTrapPacer pacer(200, 10, 0);
  int sent = 0;
  for (uint64_t ms = 0; ms < 10000; ++ms) {
    while (pacer.TryTake(ms)) {
      ++sent;
    }
  }
  EXPECT_GE(sent, 10 + 199 * 10);
  EXPECT_LE(sent, 10 + 200 * 10);
}

TEST(TrapPacer, ZeroMeansNoLimitAndAClockGoingBackTakesNothing) {
  TSvcTrapPacer unlimited(0, 1, 0);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(unlimited.TryTake(0));
  }
  EXPECT_EQ(unlimited.WaitMs(0), 0u);

  TSvcTrapPacer pacer(1000, 1, 5000);
  EXPECT_TRUE(pacer.TryTake(5000));
  // 4000 is before the last refill at 5000, so Refill adds nothing and leaves LastMs_ at 5000;
  // 5001 then adds exactly one token.
  EXPECT_FALSE(pacer.TryTake(4000));
  EXPECT_TRUE(pacer.TryTake(5001));
}

}  // namespace
