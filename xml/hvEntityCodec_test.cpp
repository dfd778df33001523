/*
 * Checks entity decoding and the hash table behind it. Decoding cases show which references
 * resolve and which stay exactly as written. Further tests pin down the process-wide table's size
 * and case sensitivity, how a plain table folds case and treats duplicate keys, its hash function,
 * and how clearing calls the free callback. The last test decodes on several threads at once, so
 * the table's first use may happen on any of them.
 */
#include "xml/hvEntityCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/text/ovText.h"

namespace {

// A reference that does not resolve keeps its "&" and ";", for example an unknown name, a
// non-ASCII name, zero, a negative value, a surrogate, or a value above U+10FFFF. "&#xFFFFFFFF;"
// reads as -1 and fails the range check. "&&amp;" shows that an "&" followed by another "&" stays
// text.
TEST(DecodeEntities, ResolvesWhatItCanAndKeepsTheRest) {
  struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a &lt; b &amp;&amp; c", u"a < b && c"},
      {u"&#65;&#x42;&#X43;", u"ABC"},
      {u"&#;", u"&#;"},
      {u"&#zz;", u"&#zz;"},
      {u"&foo;", u"&foo;"},
      {u"&;", u"&;"},
      {u"R&D", u"R&D"},
      {u"a & b", u"a & b"},
      {u"&amp &lt;", u"&amp <"},
      {u"&apos;&euro;&quot;", u"'\u20AC\""},
      {u"&Eacute;&eacute;&AMP;", u"\u00C9\u00E9&AMP;"},
      {u"x&", u"x&"},
      {u"&&amp;", u"&&"},
      {u"&#65601;", u"\U00010041"},  // beyond the Basic Plane: a surrogate pair
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#x10FFFF;", u"\U0010FFFF"},
      {u"&#x110000;", u"&#x110000;"},
      {u"&#0;", u"&#0;"},
      {u"&#-65;", u"&#-65;"},
      {u"&#xD800;", u"&#xD800;"},
      {u"&#55296;", u"&#55296;"},
      {u"&#xFFFFFFFF;", u"&#xFFFFFFFF;"},
      {u"&#99999999999;", u"&#99999999999;"},
      {u"&\u00E9;", u"&\u00E9;"},
      {u"&nbsp;&yuml;&fnof;&diams;&thetasym;", u"\u00A0\u00FF\u0192\u2666\u03D1"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeEntities(c.in), c.out) << WideToUtf8(c.in);
  }
}

// The table is case sensitive, so "Alpha" and "alpha" are different letters and "ALPHA" misses; a
// miss returns the table's own NotFound bucket.
TEST(EntityTable, HoldsAposAndTheHtmlEntities) {
  const THashTable& table = EntityTable();
  EXPECT_EQ(table.EntryCount(), 253);
  EXPECT_EQ(table.BucketCount(), 4797);
  EXPECT_TRUE(table.CaseSensitive());
  EXPECT_EQ(table.Find("apos").Value, 39);
  EXPECT_EQ(table.Find("euro").Value, 0x20AC);
  EXPECT_EQ(table.Find("Alpha").Value, 0x391);
  EXPECT_EQ(table.Find("alpha").Value, 0x3B1);
  EXPECT_EQ(&table.Find("ALPHA"), &table.NotFound());
}

// A requested bucket count of 3 gives 10 buckets. Without SetCaseSensitive, lookups fold case. The
// second "abc" is still counted as an entry, but Find returns the first.
TEST(HashTable, FoldsCaseAndKeepsTheFirstOfDuplicateKeys) {
  THashTable small(3);
  EXPECT_EQ(small.BucketCount(), 10);
  small.AddValue("abc", 1);
  small.AddValue("abc", 2);
  small.AddValue("x", 3);
  EXPECT_EQ(small.EntryCount(), 3);
  EXPECT_EQ(small.Find("ABC").Value, 1);
  EXPECT_EQ(small.Find("abc").Value, 1);
  EXPECT_EQ(small.Find("X").Value, 3);
  EXPECT_EQ(&small.Find("abcd"), &small.NotFound());
  EXPECT_EQ(small.Find("zz").Key, "");

  THashTable exact(10);
  exact.SetCaseSensitive(true);
  exact.AddValue("abc", 1);
  EXPECT_EQ(&exact.Find("ABC"), &exact.NotFound());
}

// The hash starts at 5381, multiplies by 33 and adds each byte, and is then taken modulo the
// bucket count.
TEST(HashTable, HashesLikeTheDocumentedFunction) {
  THashTable table(4797);
  table.SetCaseSensitive(true);
  uint32_t h = 5381;
  for (char c : std::string("amp"))
    h = h * 33 + static_cast<uint8_t>(c);
  EXPECT_EQ(table.Hash(reinterpret_cast<const uint8_t*>("amp"), 3), h % 4797);
}

// Twelve keys in ten buckets must collide at least once. Clear must call OnFreeEntry for all
// twelve, including the colliding ones, and reset both counts.
TEST(HashTable, ClearCallsBackForEveryEntry) {
  THashTable table(10);
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
    table.Add(key);
  }
  EXPECT_GT(table.Collisions(), 0);
  int freed = 0;
  table.OnFreeEntryContext = &freed;
  table.OnFreeEntry = [](void* context, THashBucket&) { ++*static_cast<int*>(context); };
  table.Clear();
  EXPECT_EQ(freed, 12);
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_EQ(table.Collisions(), 0);
  EXPECT_EQ(&table.Find("a"), &table.NotFound());
}

}  // namespace

namespace {

// Parsers on several threads share the entity table from its first use on.
TEST(EntityTable, IsSharedSafelyByConcurrentDecoders) {
  // Four threads each decode the same text 200 times, each writing only its own result slot.
  std::vector<std::thread> threads;
  std::vector<std::u16string> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i)
        results[t] = DecodeEntities(u"&eacute;&amp;&#x41;&euro;");
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (const auto& r : results)
    EXPECT_EQ(r, u"\u00E9&A\u20AC");
}

}  // namespace
