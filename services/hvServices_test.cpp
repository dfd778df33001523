// The service functions against the scripted service manager.
#include "services/hvServices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/services/ovFakeServiceControl.h"

namespace {

const std::string Name = "ovMonitorSvc";

// A successful status read with the given state, check point and wait hint, as the fake gives it
// back in turn.
TFakeStatusRead Read(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  return TFakeStatusRead{true, FakeStatus(state, checkPoint, waitHint)};
}

// Adds up the pauses the function asked for, taken from the fake's "Sleep <ms>" call records; for
// example, "Sleep 500" and "Sleep 250" give 750.
uint32_t TotalSleep(const TFakeServiceControl& fake) {
  uint32_t total = 0;
  for (const std::string& call : fake.Calls()) {
    if (call.rfind("Sleep ", 0) == 0) {
      total += static_cast<uint32_t>(std::stoul(call.substr(6)));
    }
  }
  return total;
}

// Each case sets the fake up one way and checks the state read. It also checks that every handle
// is closed and that neither a start nor a stop is ever sent.
TEST(GetServiceStateTest, ReadsTheStateOrGivesZero) {
  struct TCase {
    const char* What;
    bool ManagerAvailable;
    bool Known;
    uint32_t DeniedAccess;
    TFakeStatusRead Reading;
    uint32_t Expected;
  };
  // Each failing case differs from a success in one setting only, so each of the four paths (no
  // manager, unknown service, denied query right, failed read) must alone give 0.
  const TCase cases[] = {
      {"running", true, true, 0, Read(SERVICE_RUNNING), SERVICE_RUNNING},
      {"start pending", true, true, 0, Read(SERVICE_START_PENDING, 3, 100), SERVICE_START_PENDING},
      {"paused", true, true, 0, Read(SERVICE_PAUSED), SERVICE_PAUSED},
      {"no manager", false, true, 0, Read(SERVICE_RUNNING), 0},
      {"unknown service", true, false, 0, Read(SERVICE_RUNNING), 0},
      {"no query right", true, true, SERVICE_QUERY_STATUS, Read(SERVICE_RUNNING), 0},
      {"failed read", true, true, 0, FailedRead(), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeServiceControl fake;
    fake.SetManagerAvailable(c.ManagerAvailable);
    if (c.Known) {
      TFakeService service;
      service.DeniedAccess = c.DeniedAccess;
      service.Reads = {c.Reading};
      fake.AddService(Name, service);
    }
    EXPECT_EQ(GetServiceState(fake, "", Name), c.Expected);
    EXPECT_TRUE(fake.HandlesClosed());
    // Calls()[0] is the manager open; the second call shows the service opened with access 4
    // (SERVICE_QUERY_STATUS).
    if (c.ManagerAvailable) {
      EXPECT_EQ(fake.Calls()[1], "OpenService ovMonitorSvc 4") << "asks for query access only";
    }
    EXPECT_EQ(fake.Count("Start") + fake.Count("Stop"), 0u);
  }
}

// One start scenario: the scripted status reads in order, whether the fake accepts the start
// request, the expected result, and the expected calls.
struct TWaitCase {
  const char* What;
  std::vector<TFakeStatusRead> Reads;
  bool Accept;
  bool Expected;
  std::vector<std::string> Calls;  // after opening the handles, before closing them
};

// Every start case must begin by opening the manager and then the service with access 20
// (SERVICE_QUERY_STATUS 4 plus SERVICE_START 16). It must end by closing the service before the
// manager; only the calls in between vary.
void RunStartCase(const TWaitCase& c) {
  SCOPED_TRACE(c.What);
  TFakeServiceControl fake;
  TFakeService service;
  service.Reads = c.Reads;
  service.AcceptStart = c.Accept;
  fake.AddService(Name, service);
  EXPECT_EQ(StartServiceAndWait(fake, "", Name), c.Expected);
  std::vector<std::string> expected = {"OpenManager", "OpenService ovMonitorSvc 20"};
  expected.insert(expected.end(), c.Calls.begin(), c.Calls.end());
  expected.insert(expected.end(), {"CloseService", "CloseManager"});
  EXPECT_EQ(fake.Calls(), expected);
  EXPECT_TRUE(fake.HandlesClosed());
}

// The expected calls fix the order: one read before the request, the start request, then a read
// after it. Each pending read is followed by a pause of its wait hint before the next read. A
// refused request ends at once, and the read before it decides the result.
TEST(StartServiceAndWaitTest, FollowsTheServiceUntilItRuns) {
  const TWaitCase cases[] = {
      {"pending with rising check point, then running",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 1, 500),
        Read(SERVICE_START_PENDING, 2, 250), Read(SERVICE_RUNNING)},
       true,
       true,
       {"Query", "Start", "Query", "Sleep 500", "Query", "Sleep 250", "Query"}},
      {"an unchanged check point keeps waiting",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 4, 100),
        Read(SERVICE_START_PENDING, 4, 100), Read(SERVICE_RUNNING, 4)},
       true,
       true,
       {"Query", "Start", "Query", "Sleep 100", "Query", "Sleep 100", "Query"}},
      {"wait hint 0 re-reads at once",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 1, 0), Read(SERVICE_START_PENDING, 2, 0),
        Read(SERVICE_RUNNING)},
       true,
       true,
       {"Query", "Start", "Query", "Sleep 0", "Query", "Sleep 0", "Query"}},
      {"running at once after the request",
       {Read(SERVICE_STOPPED), Read(SERVICE_RUNNING)},
       true,
       true,
       {"Query", "Start", "Query"}},
      {"already running: the refused start counts as started",
       {Read(SERVICE_RUNNING)},
       false,
       true,
       {"Query", "Start"}},
      {"start pending when refused: not running",
       {Read(SERVICE_START_PENDING, 2, 100)},
       false,
       false,
       {"Query", "Start"}},
      {"refused while stopped", {Read(SERVICE_STOPPED)}, false, false, {"Query", "Start"}},
      {"first read fails: no request", {FailedRead()}, true, false, {"Query"}},
      {"read after the request fails: the earlier state stands",
       {Read(SERVICE_STOPPED), FailedRead()},
       true,
       false,
       {"Query", "Start", "Query"}},
      {"falling check point ends the wait",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 3, 100),
        Read(SERVICE_START_PENDING, 0, 100)},
       true,
       false,
       {"Query", "Start", "Query", "Sleep 100", "Query"}},
      {"falling check point with the target reached",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 3, 100), Read(SERVICE_RUNNING, 0)},
       true,
       true,
       {"Query", "Start", "Query", "Sleep 100", "Query"}},
      {"failed read during the wait",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 1, 100), FailedRead()},
       true,
       false,
       {"Query", "Start", "Query", "Sleep 100", "Query"}},
      {"settled stopped after a failed start, check point not falling",
       {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 1, 100), Read(SERVICE_STOPPED, 1)},
       true,
       false,
       {"Query", "Start", "Query", "Sleep 100", "Query"}},
  };
  for (const TWaitCase& c : cases) {
    RunStartCase(c);
  }
}

// Variant 0 has no manager, variant 1 registers the service under another name, and variant 2
// denies the start right. Each must fail before any read, request or pause, and still close
// whatever it opened.
TEST(StartServiceAndWaitTest, FailsWithoutManagerServiceOrRight) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    TFakeServiceControl fake;
    TFakeService service;
    service.Reads = {Read(SERVICE_STOPPED)};
    if (variant == 0) {
      fake.SetManagerAvailable(false);
    }
    if (variant == 2) {
      service.DeniedAccess = SERVICE_START;
    }
    fake.AddService(variant == 1 ? "other" : Name, service);
    EXPECT_FALSE(StartServiceAndWait(fake, "", Name));
    EXPECT_EQ(fake.Count("Query") + fake.Count("Start") + fake.Count("Sleep 0"), 0u);
    EXPECT_TRUE(fake.HandlesClosed());
  }
}

// Time-outs of 1000 and 1500 give a limit of 5000 (twice their sum), and a zero on either side
// gives the default. With a 3000 ms hint that never ends, the pauses are 3000 then 2000, adding up
// to exactly 5000.
TEST(StartServiceAndWaitTest, APendingServiceIsWaitedForAtMostTheLimit) {
  struct TCase {
    uint32_t StartTimeoutMs;
    uint32_t StopTimeoutMs;
    uint32_t Limit;
  };
  for (const TCase& c : {TCase{1000, 1500, 5000}, TCase{0, 0, DefaultServiceWaitLimitMs},
                         TCase{700, 0, DefaultServiceWaitLimitMs}}) {
    SCOPED_TRACE(c.Limit);
    TFakeServiceControl fake;
    TFakeService service;
    // Stays pending for ever, its check point never falling, wait hint 3 s.
    service.Reads = {Read(SERVICE_STOPPED), Read(SERVICE_START_PENDING, 1, 3000)};
    service.StartTimeoutMs = c.StartTimeoutMs;
    service.StopTimeoutMs = c.StopTimeoutMs;
    fake.AddService(Name, service);
    EXPECT_FALSE(StartServiceAndWait(fake, "", Name));
    EXPECT_EQ(TotalSleep(fake), c.Limit) << "the last pause is cut to the limit";
    EXPECT_TRUE(fake.HandlesClosed());
  }
}

// One stop scenario: whether the stop control is accepted, the status it returns when accepted,
// and the status a refusal fills in (nullopt for none). It also holds the reads after it, the
// result and the calls between opening and closing.
struct TStopCase {
  const char* What;
  bool Accept;
  TServiceStatus StopStatus;
  std::optional<TServiceStatus> RefusalStatus;
  std::vector<TFakeStatusRead> Reads;
  bool Expected;
  std::vector<std::string> Calls;
};

// A stop makes no read before the request. A refusal is judged by the status the control filled
// in, while an accepted stop is followed by reads, with a pause of each wait hint in between.
TEST(StopServiceAndWaitTest, FollowsTheServiceUntilItStops) {
  const TStopCase cases[] = {
      {"stop pending, then stopped",
       true,
       FakeStatus(SERVICE_STOP_PENDING, 1, 300),
       std::nullopt,
       {Read(SERVICE_STOP_PENDING, 1, 300), Read(SERVICE_STOP_PENDING, 2, 300),
        Read(SERVICE_STOPPED)},
       true,
       {"Stop", "Query", "Sleep 300", "Query", "Sleep 300", "Query"}},
      {"already stopped: refused with the status filled in",
       false,
       {},
       FakeStatus(SERVICE_STOPPED),
       {Read(SERVICE_STOPPED)},
       true,
       {"Stop"}},
      {"refused without a status (no right at the request)",
       false,
       {},
       std::nullopt,
       {Read(SERVICE_STOPPED)},
       false,
       {"Stop"}},
      {"refused while starting (status filled, not stopped)",
       false,
       {},
       FakeStatus(SERVICE_START_PENDING, 2, 100),
       {Read(SERVICE_START_PENDING, 2, 100)},
       false,
       {"Stop"}},
      {"read after the control fails: the control's status stands",
       true,
       FakeStatus(SERVICE_STOPPED),
       std::nullopt,
       {FailedRead()},
       true,
       {"Stop", "Query"}},
      {"falling check point",
       true,
       FakeStatus(SERVICE_STOP_PENDING, 5, 100),
       std::nullopt,
       {Read(SERVICE_STOP_PENDING, 5, 100), Read(SERVICE_STOP_PENDING, 1, 100)},
       false,
       {"Stop", "Query", "Sleep 100", "Query"}},
      {"settled running again, check point not falling",
       true,
       FakeStatus(SERVICE_STOP_PENDING, 1, 100),
       std::nullopt,
       {Read(SERVICE_STOP_PENDING, 1, 100), Read(SERVICE_RUNNING, 1)},
       false,
       {"Stop", "Query", "Sleep 100", "Query"}},
  };
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeServiceControl fake;
    TFakeService service;
    service.AcceptStop = c.Accept;
    service.StopStatus = c.StopStatus;
    service.StopRefusalStatus = c.RefusalStatus;
    service.Reads = c.Reads;
    fake.AddService(Name, service);
    EXPECT_EQ(StopServiceAndWait(fake, "", Name), c.Expected);
    // The service is opened with access 36 (SERVICE_QUERY_STATUS 4 plus SERVICE_STOP 32).
    std::vector<std::string> expected = {"OpenManager", "OpenService ovMonitorSvc 36"};
    expected.insert(expected.end(), c.Calls.begin(), c.Calls.end());
    expected.insert(expected.end(), {"CloseService", "CloseManager"});
    EXPECT_EQ(fake.Calls(), expected);
    EXPECT_TRUE(fake.HandlesClosed());
  }
}

// The variants match the start test, with SERVICE_STOP denied in variant 2. The refusal status of
// stopped would make any stop that reached the fake count as success, yet each variant must give
// false without a stop or a read.
TEST(StopServiceAndWaitTest, FailsWithoutManagerServiceOrRight) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    TFakeServiceControl fake;
    TFakeService service;
    service.Reads = {Read(SERVICE_STOPPED)};
    service.StopRefusalStatus = FakeStatus(SERVICE_STOPPED);
    if (variant == 0) {
      fake.SetManagerAvailable(false);
    }
    if (variant == 2) {
      service.DeniedAccess = SERVICE_STOP;
    }
    fake.AddService(variant == 1 ? "other" : Name, service);
    EXPECT_FALSE(StopServiceAndWait(fake, "", Name));
    EXPECT_EQ(fake.Count("Stop") + fake.Count("Query"), 0u);
    EXPECT_TRUE(fake.HandlesClosed());
  }
}

// 90000 and 90000 give 2 × 180000 = 360000, a zero on either side gives the default, and a result
// beyond 32 bits is clamped to UINT32_MAX.
TEST(ServiceWaitLimitTest, WellAboveTheManagersOwnTimeouts) {
  EXPECT_EQ(ServiceWaitLimitMs(90000, 90000), 360000u);
  EXPECT_EQ(ServiceWaitLimitMs(1000, 0), DefaultServiceWaitLimitMs);
  EXPECT_EQ(ServiceWaitLimitMs(0, 1000), DefaultServiceWaitLimitMs);
  EXPECT_EQ(ServiceWaitLimitMs(UINT32_MAX - 1, UINT32_MAX - 1), UINT32_MAX);
}

}  // namespace
