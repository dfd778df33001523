// The applications table and its notifications, on a clock the test moves.
#include "monitorsvc/ovSvcAppRows.h"

#include <gtest/gtest.h>

namespace {

// Every login uses this fixed wall-clock time, so ovAppConnected comes out the same on every run.
const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1765800000));

class AppRows : public ::testing::Test {
 protected:
  // Logs connection `connection` in as "<name>(<connection>)" with the
  // variables an agent sends at its registration.
  void Register(int64_t connection, const std::string& name, uint64_t nowMs) {
    // Instance names take the form "<name>(<connection>)", for example "first(7)" for connection
    // 7.
    Rows.LoggedIn(connection, name + "(" + std::to_string(connection) + ")", nowMs, kWall);
    Rows.Variable(connection, "ovAppName", name, nowMs);
    Rows.Variable(connection, "ovAppVersion", "v6.7 build 3762", nowMs);
    Rows.Variable(connection, "ovAppProcessId", "4242", nowMs);
    Rows.Variable(connection, "ovAppStatus", "1", nowMs);
  }

  // Pops everything queued and returns the trap OIDs in order. The last popped notification stays
  // in Last for Column to read.
  std::vector<TSnmpOid> Raised() {
    std::vector<TSnmpOid> traps;
    while (!Queue.Empty()) {
      Last = Queue.Pop();
      traps.push_back(Last.Trap);
    }
    return traps;
  }

  TSnmpValue Column(TOvAppColumn column) {
    for (const auto& bind : Last.Objects) {
      // The element right after the ovAppEntry prefix is the column number, so this picks that
      // column's object whatever the row index.
      if (bind.Oid[kOvAppEntry.size()] == static_cast<uint32_t>(column)) {
        return bind.Value;
      }
    }
    // Gives a default value when Last has no object for the column.
    return {};
  }

  TSvcTrapQueue Queue{64};
  // The table's clock starts at 1000 ms, and every notification's up time counts from there.
  TSvcAppRows Rows{Queue, 1000};
  TSvcNotification Last;
};

TEST_F(AppRows, RowsFollowLoginsAndConnectionEnds) {
  Register(7, "first", 2000);
  Register(9, "second", 3000);
  ASSERT_EQ(Rows.Rows().size(), 2u);
  // Indices follow login order from 1: connection 7 gets row 1 and connection 9 gets row 2.
  EXPECT_EQ(Rows.Rows().at(1).InstanceName, "first(7)");
  EXPECT_EQ(Rows.Rows().at(2).Name, "second");
  EXPECT_EQ(Rows.Rows().at(2).ProcessId, 4242u);

  // Reports of connections that never logged in change nothing.
  Rows.Variable(8, "ovAppName", "stranger", 3000);
  Rows.Alert(8, "ovAppStatusEvent", 3000);
  Rows.Closed(8, 3000);
  EXPECT_EQ(Rows.Rows().size(), 2u);
  EXPECT_TRUE(Raised().empty());

  Rows.Closed(7, 4000);
  ASSERT_EQ(Rows.Rows().size(), 1u);
  // Row 2 keeps its number after row 1 goes.
  EXPECT_EQ(Rows.Rows().begin()->first, 2u);
  // A new login gets a new number, never a reused one.
  Register(10, "third", 5000);
  EXPECT_EQ(Rows.Rows().rbegin()->first, 3u);
}

TEST_F(AppRows, AlertsRaiseNotificationsWithTheRowsCurrentValues) {
  Register(1, "app", 2000);
  Rows.Alert(1, "ovAppStatusEvent", 2500);
  Rows.Variable(1, "OVAPPSTATUS", "2", 3000);  // names compare without case
  Rows.Alert(1, "ovAppStatusEvent", 3000);
  Rows.Variable(1, "ovAppLastException", "EAccessViolation: boom", 3500);
  Rows.Alert(1, "ovAppExceptionEvent", 3500);
  // An unknown alert name raises nothing, which is why three notifications are queued below.
  Rows.Alert(1, "someOtherEvent", 3600);

  ASSERT_EQ(Queue.Size(), 3u);
  TSvcNotification first = Queue.Pop();
  EXPECT_EQ(first.Trap, kOvAppStatusChanged);
  EXPECT_EQ(first.UpTime, 150u);  // (2500 - 1000) ms in hundredths
  ASSERT_EQ(first.Objects.size(), kOvLastColumn - kOvFirstColumn + 1);
  EXPECT_EQ(first.Objects[0].Oid, AppColumnOid(TOvAppColumn::InstanceName, 1));
  EXPECT_EQ(first.Objects[0].Value, TSnmpValue::Text("app(1)"));
  // The status in the first notification is still 1, although it was changed to 2 later, because a
  // notification holds the values as they were when it was raised.
  EXPECT_EQ(first.Objects[6].Value, TSnmpValue::Integer(1));

  // This pops the remaining two, so Last ends as the exception notification, whose columns are
  // checked next.
  EXPECT_EQ(Raised(), (std::vector<TSnmpOid>{kOvAppStatusChanged, kOvAppExceptionRaised}));
  EXPECT_EQ(Column(TOvAppColumn::Status), TSnmpValue::Integer(2));
  EXPECT_EQ(Column(TOvAppColumn::LastException), TSnmpValue::Text("EAccessViolation: boom"));
  // 2026-... in DateAndTime: 11 octets, UTC.
  EXPECT_EQ(Column(TOvAppColumn::Connected).Bytes.size(), 11u);
  EXPECT_EQ(Column(TOvAppColumn::Connected).Bytes[8], '+');
}

TEST_F(AppRows, LostOnlyWithoutAStatusThreeBefore) {
  Register(1, "crashes", 2000);
  Register(2, "leaves", 2000);
  // Status 3 marks connection 2 as leaving normal operation, so its close raises nothing.
  Rows.Variable(2, "ovAppStatus", "3", 3000);
  Raised();
  Rows.Closed(1, 4000);
  EXPECT_EQ(Raised(), std::vector<TSnmpOid>{kOvAppLost});
  // The lost notification carries the values of the closed row.
  EXPECT_EQ(Column(TOvAppColumn::InstanceName), TSnmpValue::Text("crashes(1)"));
  Rows.Closed(2, 4000);
  EXPECT_TRUE(Raised().empty());
  EXPECT_TRUE(Rows.Rows().empty());
}

TEST_F(AppRows, SilentAfterThreeObservedPeriodsAndAtLeastFifteenSeconds) {
  struct Case {
    const char* what;
    uint64_t period;
    uint64_t silentAfter;  // from the last heartbeat
  };
  // Three periods of 2000 make 6000, below the 15000 floor; three periods of 10000 make 30000,
  // above it.
  const Case cases[] = {
      {"short period: the 15 s floor", 2000, 15000},
      {"long period: three of them", 10000, 30000},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh queue and table, so no state carries over between cases.
    TSvcTrapQueue queue(8);
    TSvcAppRows rows(queue, 1000);
    rows.LoggedIn(1, "app(1)", 1000, kWall);
    // One heartbeat gives no period yet: never silent.
    rows.Variable(1, "ovAppHeartbeat", "100", 2000);
    EXPECT_FALSE(rows.NextSilenceCheck().has_value()) << c.what;
    // Even far in the future, a single heartbeat raises nothing.
    rows.CheckSilence(1000000);
    EXPECT_TRUE(queue.Empty()) << c.what;

    const uint64_t last = 2000 + c.period;
    rows.Variable(1, "ovAppHeartbeat", "200", last);
    // The second heartbeat yields the period, so the due time is its arrival plus the larger of
    // three periods and 15 s.
    ASSERT_EQ(rows.NextSilenceCheck(), last + c.silentAfter) << c.what;
    // One millisecond early raises nothing, while the exact due time raises the notification.
    rows.CheckSilence(last + c.silentAfter - 1);
    EXPECT_TRUE(queue.Empty()) << c.what;
    rows.CheckSilence(last + c.silentAfter);
    ASSERT_EQ(queue.Size(), 1u) << c.what;
    EXPECT_EQ(queue.Pop().Trap, kOvAppSilent) << c.what;

    // Once only, until a heartbeat comes again.
    EXPECT_FALSE(rows.NextSilenceCheck().has_value()) << c.what;
    // Much later there is still nothing, because the row stays marked silent.
    rows.CheckSilence(last + 10 * c.silentAfter);
    EXPECT_TRUE(queue.Empty()) << c.what;
    const uint64_t again = last + 10 * c.silentAfter;
    // A new heartbeat clears the mark and schedules a check again.
    rows.Variable(1, "ovAppHeartbeat", "300", again);
    EXPECT_TRUE(rows.NextSilenceCheck().has_value()) << c.what;
  }
}

TEST_F(AppRows, PeerTextsBecomeBoundedColumnValues) {
  struct Case {
    const char* variable;
    std::string value;
    TOvAppColumn column;
    TSnmpValue expected;
  };
  const std::string longText(300, 'x');
  // Non-digits, a minus sign and values beyond 4294967295 all give 0. Status accepts up to 255 and
  // gives 0 for 256 or for empty text. Texts are cut to 255 bytes, and the supplier case expects a
  // two-byte character that would cross that limit to be dropped whole, leaving 254 bytes.
  const Case cases[] = {
      {"ovAppProcessId", "12ab", TOvAppColumn::ProcessId, TSnmpValue::Gauge(0)},
      {"ovAppProcessId", "4294967295", TOvAppColumn::ProcessId, TSnmpValue::Gauge(4294967295u)},
      {"ovAppProcessId", "4294967296", TOvAppColumn::ProcessId, TSnmpValue::Gauge(0)},
      {"ovAppProcessId", "-1", TOvAppColumn::ProcessId, TSnmpValue::Gauge(0)},
      {"ovAppStatus", "255", TOvAppColumn::Status, TSnmpValue::Integer(255)},
      {"ovAppStatus", "256", TOvAppColumn::Status, TSnmpValue::Integer(0)},
      {"ovAppStatus", "", TOvAppColumn::Status, TSnmpValue::Integer(0)},
      {"ovAppHeartbeat", "429496729", TOvAppColumn::Heartbeat, TSnmpValue::Ticks(429496729u)},
      {"ovAppName", longText, TOvAppColumn::Name, TSnmpValue::Text(std::string(255, 'x'))},
      {"ovAppSupplier", std::string(254, 's') + "\xC3\xA9", TOvAppColumn::Supplier,
       TSnmpValue::Text(std::string(254, 's'))},
  };
  // A 400-byte instance name is cut to 255 bytes as well.
  Rows.LoggedIn(1, std::string(400, 'i'), 1000, kWall);
  EXPECT_EQ(Rows.Rows().at(1).InstanceName.size(), 255u);
  for (const auto& c : cases) {
    Rows.Variable(1, c.variable, c.value, 2000);
    // Each case overwrites row 1 and reads the column back through Value.
    EXPECT_EQ(Rows.Value(Rows.Rows().at(1), c.column), c.expected) << c.variable << "=" << c.value;
  }
}

TEST(TrapQueue, DropsTheOldestBeyondItsBoundAndCountsThem) {
  // The queue has room for three, so five pushes with up times 1 to 5 drop the two oldest and
  // leave 3, 4 and 5 in order.
  TSvcTrapQueue queue(3);
  for (uint32_t i = 1; i <= 5; ++i) {
    queue.Push({kOvAppLost, i, {}});
  }
  EXPECT_EQ(queue.Dropped(), 2u);
  ASSERT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Pop().UpTime, 3u);
  EXPECT_EQ(queue.Pop().UpTime, 4u);
  EXPECT_EQ(queue.Pop().UpTime, 5u);
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
