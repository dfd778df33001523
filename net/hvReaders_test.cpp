#include "net/hvReaders.h"

#include <gtest/gtest.h>

TEST(MemoryReader, ReportsItsSize) {
  const char data[] = "abc";
  TMemoryReader reader(data, 3);
  EXPECT_EQ(reader.GetSize(), 3);
}
