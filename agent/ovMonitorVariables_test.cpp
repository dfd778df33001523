/*
 * Tests that TMonitorVariables finds a name in any letter case, at lengths around the hash's
 * four-unit steps and with Latin-1 and Greek letters, and rejects near misses. A second test
 * checks that a thousand names survive the table's growth, keep their insertion indices, come out
 * in case-blind text order, and are gone after Clear.
 */
#include "agent/ovMonitorVariables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hashes the name with the same function that Add received, since Find compares names only for
// entries whose stored hash matches.
uint32_t Find(const TMonitorVariables& variables, std::u16string_view name) {
  return variables.Find(name, TMonitorVariables::Hash(name));
}

// Names of every length around the hash's four-unit steps, in ASCII and
// beyond, are found in any letter case and only by their own name.
TEST(MonitorVariables, FindsANameInAnyLetterCase) {
  struct TCase {
    std::u16string stored;
    std::u16string asked;
  };
  const TCase cases[] = {
      {u"x", u"X"},
      {u"ovA", u"OVa"},
      {u"ovAp", u"OVAP"},
      {u"ovApp", u"ovapp"},
      {u"ovAppStatus", u"OVAPPSTATUS"},
      {u"ovAppStatusX", u"ovappstatusx"},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9"},                          // Latin-1 letters
      {u"\u03B1\u03B2\u03B3\u03B4x", u"\u0391\u0392\u0393\u0394X"},  // Greek, a full step
      {u"a@[`{z", u"A@[`{Z"},  // the neighbours of the letters stay themselves
  };
  TMonitorVariables variables;
  for (const TCase& c : cases) {
    variables.Add(c.stored, TMonitorVariables::Hash(c.stored), u"v");
  }
  // Indices follow insertion order, so case i is entry i.
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Find(variables, cases[i].stored), i);
    EXPECT_EQ(Find(variables, cases[i].asked), i);
  }
  // The same lengths with one unit changed, one unit short or one extra; "A`[@{Z" swaps characters
  // that differ from each other by 0x20, which only letters may fold together.
  for (const std::u16string name :
       {u"y", u"ovAq", u"ovAppStatu", u"ovAppStatusY", u"A`[@{Z", u"a@[`{z "}) {
    EXPECT_EQ(Find(variables, name), TMonitorVariables::kNone);
  }
}

TEST(MonitorVariables, ManyVariablesStayFoundAndOrderedByName) {
  TMonitorVariables variables;
  // Counting down puts var999 at index 0, so var500 lands at 999 - 500 = 499.
  for (int i = 999; i >= 0; --i) {
    const std::string digits = std::to_string(i);
    const std::u16string name = u"var" + std::u16string(digits.begin(), digits.end());
    ASSERT_EQ(Find(variables, name), TMonitorVariables::kNone);
    variables.Add(name, TMonitorVariables::Hash(name), name);
  }
  variables.Add(u"Beta", TMonitorVariables::Hash(u"Beta"), u"");
  variables.Add(u"alpha", TMonitorVariables::Hash(u"alpha"), u"");
  EXPECT_EQ(variables.Count(), 1002u);
  EXPECT_EQ(Find(variables, u"VAR500"), 499u);
  EXPECT_EQ(variables.Value(Find(variables, u"var7")), u"var7");
  const auto order = variables.InNameOrder();
  ASSERT_EQ(order.size(), 1002u);
  // alpha before Beta shows case-blind order; var10 between var1 and var2 shows text order, not
  // numeric.
  EXPECT_EQ(variables.Name(order[0]), u"alpha");
  EXPECT_EQ(variables.Name(order[1]), u"Beta");
  EXPECT_EQ(variables.Name(order[2]), u"var0");
  EXPECT_EQ(variables.Name(order[3]), u"var1");
  EXPECT_EQ(variables.Name(order[4]), u"var10");
  variables.Clear();
  EXPECT_EQ(Find(variables, u"var7"), TMonitorVariables::kNone);
}

}  // namespace
