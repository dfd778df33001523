/*
 * Checks the lists through their public calls. It covers the capacity steps of ThvList, tail
 * shifting on Insert and bounds errors that leave a list untouched. It checks sorted insertion and
 * search in ThvFastList with a comparison that counts its calls. It also checks insertion order,
 * case-insensitive lookup and object freeing in TFastStringObjectList.
 */
#include "net/hvLists.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ThvList, GrowsInTheDocumentedSteps) {
  ThvList list;
  std::vector<int32_t> capacities;
  int dummy = 0;
  // 77 appends cross capacity 76 once more, reaching 95 (76 + 76/4).
  for (int i = 0; i < 77; ++i) {
    const int32_t before = list.Capacity();
    list.Insert(list.Count(), &dummy);
    if (list.Capacity() != before) {
      capacities.push_back(list.Capacity());
    }
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(ThvList, InsertMovesLaterItemsUp) {
  ThvList list;
  int a = 1, b = 2, c = 3;
  list.Insert(0, &a);
  list.Insert(1, &c);
  list.Insert(1, &b);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), &a);
  EXPECT_EQ(list.Get(1), &b);
  EXPECT_EQ(list.Get(2), &c);
}

TEST(ThvList, BoundsErrorsLeaveTheListUnchanged) {
  ThvList list;
  int a = 1;
  list.Insert(0, &a);
  list.Insert(0, &a);
  struct Case {
    int32_t capacity;
    const char* message;
  };
  // With Count 2 and Capacity 4, both 1 and -1 are below Count, and kMaxCapacity + 1 is above the
  // limit.
  for (const Case& c :
       {Case{1, "List capacity out of bounds (1)"}, Case{-1, "List capacity out of bounds (-1)"},
        Case{ThvList::kMaxCapacity + 1, "List capacity out of bounds (134217728)"}}) {
    try {
      list.SetCapacity(c.capacity);
      ADD_FAILURE() << "no error for " << c.capacity;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Capacity(), 4);
  }
  EXPECT_THROW(list.Get(2), EListError);
  EXPECT_THROW(list.Get(-1), EListError);
  // Insert accepts 0..Count, so with Count 2 the index 3 is the first one rejected.
  EXPECT_THROW(list.Insert(3, &a), EListError);
  list.SetCapacity(2);  // exactly Count is allowed
  EXPECT_EQ(list.Capacity(), 2);
}

// Counts each call in the int behind context, so a test can prove a search made no comparison.
int CountingCompare(void* context, const void* a, const void* b) {
  ++*static_cast<int*>(context);
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(ThvFastList, KeepsOrderAndSearchesEmptyListWithoutComparing) {
  int calls = 0;
  ThvFastList list(&CountingCompare, &calls);
  const int key = 5;
  EXPECT_EQ(list.IndexOf(&key), -1);
  EXPECT_EQ(calls, 0);

  int values[] = {7, 3, 9, 5, 1};
  for (int& v : values) {
    list.Add(&v);
  }
  std::vector<int> order;
  for (int32_t i = 0; i < list.Count(); ++i) {
    order.push_back(*static_cast<int*>(list.Get(i)));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 7, 9}));
  // The first probe lands on index 2, which holds 5, so a single comparison answers.
  EXPECT_EQ(list.IndexOf(&key), 2);
  const int missing = 4;
  // 4 is probed against 5, then 1, then 3, which leaves lo at 2 and hi at 1, so the search ends
  // with -1.
  EXPECT_EQ(list.IndexOf(&missing), -1);
}

// Counts its destructions, to prove each owned object is freed once.
struct Tracked {
  explicit Tracked(int& freed) : freed_(freed) {}
  ~Tracked() { ++freed_; }
  int& freed_;
};

TEST(TFastStringObjectList, LaterEqualKeyGoesFirstAndSearchIgnoresCase) {
  int freed = 0;
  TFastStringObjectList<Tracked> list;
  list.AddObject(u"Beta", std::make_unique<Tracked>(freed));
  list.AddObject(u"alpha", std::make_unique<Tracked>(freed));
  // ALPHA compares equal to alpha and goes in front of it, at index 0.
  EXPECT_EQ(list.AddObject(u"ALPHA", std::make_unique<Tracked>(freed)), 0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), u"ALPHA");
  EXPECT_EQ(list.Strings(1), u"alpha");
  EXPECT_EQ(list.Strings(2), u"Beta");
  EXPECT_EQ(list.IndexOf(u"Alpha"), 1);  // the first probe that compares equal
  EXPECT_EQ(list.IndexOf(u"BETA"), 2);
  EXPECT_EQ(list.IndexOf(u"gamma"), -1);
  EXPECT_NE(list.Objects(2), nullptr);
}

TEST(TFastStringObjectList, ClearAndDestructionFreeEveryObjectOnce) {
  int freed = 0;
  {
    TFastStringObjectList<Tracked> list;
    for (const char16_t* name : {u"ovAppName", u"ovAppStatus", u"ovAppHeartbeat"}) {
      list.AddObject(name, std::make_unique<Tracked>(freed));
    }
    // Lookup ignores case, so the upper-case key finds ovAppStatus and Delete frees its object.
    list.Delete(list.IndexOf(u"OVAPPSTATUS"));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(list.IndexOf(u"ovAppStatus"), -1);
    list.Clear();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    // Left in the list so that only the destructor can free it.
    list.AddObject(u"ovAppVersion", std::make_unique<Tracked>(freed));
  }
  EXPECT_EQ(freed, 4);  // the destructor cleared the last one
}

TEST(TFastStringObjectList, OrderDoesNotDependOnTheProcessLocale) {
  // Non-ASCII letters fold by the fixed table: U+00C9 equals U+00E9.
  int freed = 0;
  TFastStringObjectList<Tracked> list;
  list.AddObject(u"\u00E9t\u00E9", std::make_unique<Tracked>(freed));
  list.AddObject(u"Istanbul", std::make_unique<Tracked>(freed));
  // The accented entry sorts after Istanbul, so its upper-case key is found at index 1.
  EXPECT_EQ(list.IndexOf(u"\u00C9T\u00C9"), 1);
  EXPECT_EQ(list.IndexOf(u"istanbul"), 0);
}

}  // namespace
