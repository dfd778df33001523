/*
 * Checks version reading against the test program's own record, a sample file named by
 * OV_VERSION_SAMPLE, a file without a record and a missing path, and checks the operating system
 * record.
 */
#include "agent/hvVersionInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text/ovText.h"

namespace {

std::u16string EnvPath(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable yields an empty path rather than a null pointer.
  return Utf8ToWide(value != nullptr ? value : "");
}

// This test program carries the record 6.7.0.3762 "Orvella Monitor".
TEST(VersionInfoTest, TheRunningProgramsOwnRecord) {
  const TVERSION_INFO& info = VersionInfo();
  EXPECT_TRUE(info.Valid);
  EXPECT_EQ(info.Major, 6);
  EXPECT_EQ(info.Minor, 7);
  EXPECT_EQ(info.Release, 0);
  EXPECT_EQ(info.Build, 3762);
  EXPECT_FALSE(info.PrivateBuild);
  EXPECT_EQ(info.ProductName, "Orvella Monitor");
  EXPECT_EQ(info.LegalNotice, "Copyright Halvorn");
  EXPECT_EQ(info.ShortVersion, "6.7");
  EXPECT_EQ(VersionText(info), u"6.7 build 3762");
  EXPECT_EQ(PrefixedVersionText("v"), u"v6.7 build 3762");
  // An empty prefix gives the bare version text.
  EXPECT_EQ(PrefixedVersionText(""), u"6.7 build 3762");
}

TEST(VersionInfoTest, ReleaseNumberIsNotShownAndPrivateBuildIsRead) {
  TVERSION_INFO info;
  ASSERT_TRUE(ReadVersionInfo(EnvPath("OV_VERSION_SAMPLE"), info));
  EXPECT_TRUE(info.Valid);
  EXPECT_EQ(info.Release, 5);
  // Release 5 is read but VersionText leaves it out.
  EXPECT_EQ(VersionText(info), u"10.0 build 1");
  EXPECT_EQ(info.ShortVersion, "10.0");
  EXPECT_TRUE(info.PrivateBuild);
  EXPECT_EQ(info.LegalNotice, "\xC2\xA9 2024 Halvorn. All rights reserved.");
}

TEST(VersionInfoTest, FileWithoutARecordGivesZeroVersion) {
  for (const std::u16string& path : {EnvPath("OV_VERSION_NONE"), std::u16string(u"/nonexistent")}) {
    TVERSION_INFO info;
    // Fields are set beforehand so the test shows that a failed read clears them rather than
    // leaving them as they were.
    info.Valid = true;
    info.Major = 3;
    info.ShortVersion = "3.0";
    info.PrivateBuild = true;
    EXPECT_FALSE(ReadVersionInfo(path, info));
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.Major, 0);
    EXPECT_FALSE(info.PrivateBuild);
    EXPECT_EQ(info.ShortVersion, "");
    EXPECT_EQ(VersionText(info), u"0.0 build 0");
  }
}

TEST(VersionInfoTest, OperatingSystemRecordIsFilled) {
  const TOSVersionInfo& os = OSVersion();
  EXPECT_EQ(os.SystemName, "Linux");
  EXPECT_GE(os.MajorVersion, 2u);
  EXPECT_EQ(os.ProductType, kOSProductWorkstation);
  // Both calls give the same address: the record is made once.
  EXPECT_EQ(&os, &OSVersion());
}

}  // namespace
