// The agent's view: order, exceptions and GETBULK bounds, without sockets.
#include "monitorsvc/ovSvcMibView.h"

#include <gtest/gtest.h>

namespace {

// A fixed wall time, so the rows do not depend on the clock.
const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1765800000));

class MibView : public ::testing::Test {
 protected:
  // Three logins at 1000 ms, then connection 2 closes at 1500 ms.
  MibView() {
    for (int64_t connection : {1, 2, 3}) {
      // Each row index follows the connection number, as the expected OIDs in the tests show.
      Rows.LoggedIn(connection, "app(" + std::to_string(connection) + ")", 1000, kWall);
    }
    Rows.Closed(2, 1500);  // row 2 goes: the table has rows 1 and 3
  }

  // Every binding a walk from the start visits, by GETNEXT.
  std::vector<TSnmpVarBind> Walk() {
    // Starts from the empty OID, which sorts before everything. Each step must strictly increase,
    // and the cap of 1000 stops a walk that cycles.
    std::vector<TSnmpVarBind> visited;
    TSnmpOid cursor;
    for (auto next = View.Next(cursor); next; next = View.Next(cursor)) {
      EXPECT_LT(cursor, next->Oid);
      cursor = next->Oid;
      visited.push_back(*next);
      if (visited.size() > 1000) {
        ADD_FAILURE() << "walk does not end";
        break;
      }
    }
    return visited;
  }

  TSvcTrapQueue Queue{64};
  TSvcAppRows Rows{Queue, 1000};
  TSvcTrapCounters Counters{5, 2};
  // With Now at 3500, the walk test expects sysUpTime to be 250 ticks, that is 2.5 s.
  uint64_t Now = 3500;
  // The lambdas read Now and Counters at call time, so a test can change them between requests.
  TSvcMibView View{Rows,
                   {"descr", "host", "contact", "location"},
                   [this] { return Now; },
                   [this] { return Counters; }};
};

// Expected order: system group arcs 1 to 7 each with .0, then the three OV scalars, then for each
// column rows 1 and 3. walk[7] reads Gauge(2) because row 2 was closed, and walk[10] is the first
// cell, the InstanceName of row 1.
TEST_F(MibView, WalkVisitsTheSystemGroupTheScalarsAndEveryCellInOrder) {
  std::vector<TSnmpOid> expected;
  for (uint32_t i = 1; i <= 7; ++i) {
    expected.push_back(OidOf(kSystemGroup, {i, 0}));
  }
  expected.push_back(OidOf(kOvAppCount, {0}));
  expected.push_back(OidOf(kOvTrapsSent, {0}));
  expected.push_back(OidOf(kOvTrapsDropped, {0}));
  for (uint32_t column = kOvFirstColumn; column <= kOvLastColumn; ++column) {
    for (uint32_t row : {1u, 3u}) {
      expected.push_back(AppColumnOid(static_cast<TOvAppColumn>(column), row));
    }
  }
  const auto walk = Walk();
  std::vector<TSnmpOid> visited;
  for (const auto& bind : walk) {
    visited.push_back(bind.Oid);
  }
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(walk[2].Value, TSnmpValue::Ticks(250));  // sysUpTime: 2.5 s
  EXPECT_EQ(walk[1].Value, TSnmpValue::Id(kOvProductId));
  EXPECT_EQ(walk[7].Value, TSnmpValue::Gauge(2));  // ovAppCount
  EXPECT_EQ(walk[8].Value, TSnmpValue::Counter(5));
  EXPECT_EQ(walk[9].Value, TSnmpValue::Counter(2));
  EXPECT_EQ(walk[10].Value, TSnmpValue::Text("app(1)"));
}

TEST_F(MibView, NextFromAnywhere) {
  struct Case {
    const char* what;
    TSnmpOid from;
    std::optional<TSnmpOid> next;
  };
  // "below a scalar instance": sysName.0.7 sorts after sysName.0, so the next instance is
  // sysLocation.0. "below a cell": upper_bound on index 1 finds row 3. "last row of a column"
  // moves on to the next column's row 1. "huge arcs" uses the largest 32-bit arcs, which sort
  // after everything.
  const Case cases[] = {
      {"before everything", {1, 3}, OidOf(kSysDescr, {0})},
      {"the scalar object itself", kSysName, OidOf(kSysName, {0})},
      {"below a scalar instance", OidOf(kSysName, {0, 7}), OidOf(kSysLocation, {0})},
      {"between the groups", {1, 3, 6, 1, 3}, OidOf(kOvAppCount, {0})},
      {"the entry", kOvAppEntry, AppColumnOid(TOvAppColumn::InstanceName, 1)},
      {"the index column", OidOf(kOvAppEntry, {1, 99}),
       AppColumnOid(TOvAppColumn::InstanceName, 1)},
      {"a removed row", AppColumnOid(TOvAppColumn::Name, 2), AppColumnOid(TOvAppColumn::Name, 3)},
      {"below a cell", OidOf(AppColumnOid(TOvAppColumn::Name, 1), {5}),
       AppColumnOid(TOvAppColumn::Name, 3)},
      {"last row of a column", AppColumnOid(TOvAppColumn::Name, 3),
       AppColumnOid(TOvAppColumn::Version, 1)},
      {"past the last column", OidOf(kOvAppEntry, {13}), std::nullopt},
      {"the last cell", AppColumnOid(TOvAppColumn::HeartbeatTime, 3), std::nullopt},
      {"after the enterprise", {1, 3, 6, 1, 4, 1, 32474}, std::nullopt},
      {"huge arcs", {4294967295u, 4294967295u}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto next = View.Next(c.from);
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.what;
    if (next) {
      EXPECT_EQ(OidText(next->Oid), OidText(*c.next)) << c.what;
    }
  }
}

// noSuchObject means no such object or column exists; noSuchInstance means the object exists but
// not at that index or suffix.
TEST_F(MibView, GetTellsMissingObjectsFromMissingInstances) {
  struct Case {
    const char* what;
    TSnmpOid oid;
    TSnmpType type;
  };
  const Case cases[] = {
      {"scalar instance", OidOf(kSysContact, {0}), TSnmpType::OctetString},
      {"scalar without .0", kSysContact, TSnmpType::NoSuchInstance},
      {"scalar .1", OidOf(kSysContact, {1}), TSnmpType::NoSuchInstance},
      {"cell", AppColumnOid(TOvAppColumn::Status, 3), TSnmpType::Integer32},
      {"removed row", AppColumnOid(TOvAppColumn::Status, 2), TSnmpType::NoSuchInstance},
      {"cell with more arcs", OidOf(AppColumnOid(TOvAppColumn::Status, 3), {1}),
       TSnmpType::NoSuchInstance},
      {"index column", OidOf(kOvAppEntry, {1, 1}), TSnmpType::NoSuchObject},
      {"unknown column", OidOf(kOvAppEntry, {13, 1}), TSnmpType::NoSuchObject},
      {"elsewhere", {1, 3, 6, 1, 2, 1, 2, 1, 0}, TSnmpType::NoSuchObject},
      {"empty", {}, TSnmpType::NoSuchObject},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(View.Get(c.oid).Type, c.type) << c.what;
  }
}

// Expected counts: 3 repetitions of one cursor give 3; 1 non-repeater plus 2 cursors twice gives 1
// + 4 = 5; clamping to 2 non-repeaters leaves no repeaters and gives 2; negative values give 0.
TEST_F(MibView, GetBulkRepeatsWithinItsBounds) {
  struct Case {
    const char* what;
    int64_t nonRepeaters;
    int64_t repetitions;
    std::vector<TSnmpOid> oids;
    std::size_t bindings;
  };
  const TSnmpOid start = {1, 3};
  const TSnmpOid sysName = kSysName;
  // Index 0 sorts before every row, so the walk starts at HeartbeatTime.1, then HeartbeatTime.3,
  // then endOfMibView: 3 bindings.
  const TSnmpOid lastColumn = AppColumnOid(TOvAppColumn::HeartbeatTime, 0);
  const Case cases[] = {
      {"one repeater, three times", 0, 3, {start}, 3},
      {"non-repeater plus two repeaters twice", 1, 2, {start, start, sysName}, 5},
      {"more non-repeaters than bindings", 5, 4, {start, sysName}, 2},
      {"negative values count as 0", -1, -5, {start}, 0},
      {"stops once every repeater ended", 0, 1000, {lastColumn}, 3},
  };
  for (const auto& c : cases) {
    TSnmpRequest request;
    request.Command = TSnmpCommand::GetBulk;
    request.NonRepeaters = c.nonRepeaters;
    request.MaxRepetitions = c.repetitions;
    request.Oids = c.oids;
    EXPECT_EQ(View.Answer(request).size(), c.bindings) << c.what;
  }

  // "stops once every repeater ended": two cells, then endOfMibView.
  TSnmpRequest toEnd{TSnmpCommand::GetBulk, 0, 1000, {lastColumn}};
  // All cursors ended in the third repetition, so the loop stopped despite 1000 allowed.
  EXPECT_EQ(View.Answer(toEnd).back().Value.Type, TSnmpType::EndOfMibView);

  // A huge request gets what fits, at least one repetition, and a walk that
  // goes on from its last binding still sees everything.
  TSnmpRequest huge{TSnmpCommand::GetBulk, 0, 2147483647, {{1, 3}, {1, 3}}};
  // Two cursors with MaxRepetitions at the 32-bit maximum; only the bounds end the answer after
  // its first repetition.
  const auto answer = View.Answer(huge);
  ASSERT_GE(answer.size(), 2u);
  std::size_t bytes = 0;
  for (const auto& bind : answer) {
    bytes += EstimatedSize(bind);
  }
  EXPECT_LE(bytes, kMaxBulkBytes);
  EXPECT_LE(answer.size(), kMaxBulkVarBinds);

  std::size_t walked = 0;
  // A walk by GETBULK that resumes from each answer's last OID must count as many live bindings as
  // the GETNEXT walk; 100 rounds bound the loop.
  TSnmpRequest walk{TSnmpCommand::GetBulk, 0, 10000, {{1, 3}}};
  for (int rounds = 0; rounds < 100; ++rounds) {
    const auto part = View.Answer(walk);
    ASSERT_FALSE(part.empty());
    for (const auto& bind : part) {
      walked += bind.Value.Type == TSnmpType::EndOfMibView ? 0 : 1;
    }
    if (part.back().Value.Type == TSnmpType::EndOfMibView) {
      break;
    }
    walk.Oids = {part.back().Oid};
  }
  EXPECT_EQ(walked, Walk().size());
}

// An unknown OID keeps its place and name with noSuchObject. GETNEXT from {2}, past the whole
// view, answers endOfMibView at {2}.
TEST_F(MibView, GetAndGetNextAnswerEveryBindingInOrder) {
  TSnmpRequest get{
      TSnmpCommand::Get, 0, 0, {OidOf(kSysName, {0}), {1, 2}, OidOf(kOvAppCount, {0})}};
  const auto got = View.Answer(get);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Value, TSnmpValue::Text("host"));
  EXPECT_EQ(got[1].Value.Type, TSnmpType::NoSuchObject);
  EXPECT_EQ(got[1].Oid, (TSnmpOid{1, 2}));
  EXPECT_EQ(got[2].Value, TSnmpValue::Gauge(2));

  TSnmpRequest next{TSnmpCommand::GetNext, 0, 0, {{2}, kSysName}};
  const auto nexts = View.Answer(next);
  ASSERT_EQ(nexts.size(), 2u);
  EXPECT_EQ(nexts[0].Value.Type, TSnmpType::EndOfMibView);
  EXPECT_EQ(nexts[0].Oid, TSnmpOid{2});
  EXPECT_EQ(nexts[1].Oid, OidOf(kSysName, {0}));
}

}  // namespace
