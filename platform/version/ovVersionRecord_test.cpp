/*
 * Tests the ELF version reader and the kernel release parser, along with the uname reading. The
 * reader runs on this test program, on programs named by environment variables, on files that
 * carry no record and on a hand-built 32-bit big-endian file. Each case checks the decoded numbers
 * and texts, or on failure checks that the output record was reset.
 */
#include "platform/version/ovVersionRecord.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/testsupport/ovTestSupport.h"
#include "platform/version/ovOSVersion.h"

namespace {

std::string SelfPath() {
  char buffer[4096];
  // readlink adds no NUL, so the text is built from the returned length. On failure the path is
  // empty and the read that uses it fails.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(VersionRecordTest, ReadsTheRecordOfThisProgram) {
  TEmbeddedVersion v;
  // The expected values below are those that this test program's own record carries.
  ASSERT_TRUE(ReadEmbeddedVersion(SelfPath(), v));
  EXPECT_EQ(v.Major, 6);
  EXPECT_EQ(v.Minor, 7);
  EXPECT_EQ(v.Release, 0);
  EXPECT_EQ(v.Build, 3762);
  EXPECT_EQ(v.Flags & kVersionFlagPrivateBuild, 0u);
  EXPECT_EQ(v.ProductName, "Orvella Monitor");
  EXPECT_EQ(v.LegalNotice, "Copyright Halvorn");
}

TEST(VersionRecordTest, ReadsAnotherProgramsRecordWithEscapedTexts) {
  const std::string path = EnvPath("OV_VERSION_SAMPLE");
  // An unset OV_VERSION_SAMPLE fails the test instead of reading an empty path.
  ASSERT_FALSE(path.empty());
  TEmbeddedVersion v;
  ASSERT_TRUE(ReadEmbeddedVersion(path, v));
  EXPECT_EQ(v.Major, 10);
  EXPECT_EQ(v.Minor, 0);
  EXPECT_EQ(v.Release, 5);
  EXPECT_EQ(v.Build, 1);
  EXPECT_EQ(v.Flags, kVersionFlagPrivateBuild);
  EXPECT_EQ(v.FlagsMask, 0x3fu);
  // The quote, the backslash and the UTF-8 bytes must come through unchanged.
  EXPECT_EQ(v.ProductName, "Orvella \"Sample\" \\ Pr\xC3\xB8ve");
  EXPECT_EQ(v.LegalNotice, "\xC2\xA9 2024 Halvorn. All rights reserved.");
}

TEST(VersionRecordTest, FilesWithoutARecordGiveDefaults) {
  TTempFolder dir;
  const std::string self = ReadTextFile(SelfPath());
  WriteTextFile(dir / "text", "not an ELF file at all");
  WriteTextFile(dir / "truncated", self.substr(0, self.size() / 2));
  WriteTextFile(dir / "empty", "");
  // Covers the file named by OV_VERSION_NONE, plain text, the first half of this program's file,
  // an empty file, a path that does not exist, and a directory.
  for (const std::string& path : {EnvPath("OV_VERSION_NONE"), dir / "text", dir / "truncated",
                                  dir / "empty", dir / "missing", dir.Path()}) {
    TEmbeddedVersion v;
    // Stale values prove that a failed read resets the record.
    v.Major = 9;
    v.ProductName = "stale";
    EXPECT_FALSE(ReadEmbeddedVersion(path, v)) << path;
    EXPECT_EQ(v.Major, 0) << path;
    EXPECT_EQ(v.ProductName, "") << path;
  }
}

// A hand-made 32-bit big-endian ELF file: header, section names, a record
// and three section headers.
class BigEndianElf {
 public:
  explicit BigEndianElf(uint32_t recordSize, const char* magic = "OVVERS1") {
    // The explicit length 23 keeps the leading and embedded NULs. ".shstrtab" starts at offset 1
    // and ".ov_version" at 11, the name offsets given to sections 1 and 2 below.
    const std::string names = std::string("\0.shstrtab\0.ov_version\0", 23);
    const uint32_t namesAt = sizeof(Elf32_Ehdr);
    // The header sits at 0 and the names at 52. The record starts at 52 + 23 + 1 = 76 and the
    // section headers at 76 + 408 = 484. Section 0 stays all zeros.
    const uint32_t recordAt = namesAt + static_cast<uint32_t>(names.size()) + 1;
    const uint32_t headersAt = recordAt + sizeof(TVersionRecord);
    bytes_.assign(headersAt + 3 * sizeof(Elf32_Shdr), '\0');
    std::memcpy(&bytes_[0], ELFMAG, SELFMAG);
    bytes_[EI_CLASS] = ELFCLASS32;
    bytes_[EI_DATA] = ELFDATA2MSB;
    bytes_[EI_VERSION] = EV_CURRENT;
    Put(offsetof(Elf32_Ehdr, e_shoff), headersAt, 4);
    Put(offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr), 2);
    Put(offsetof(Elf32_Ehdr, e_shnum), 3, 2);
    Put(offsetof(Elf32_Ehdr, e_shstrndx), 1, 2);
    bytes_.replace(namesAt, names.size(), names);
    Header(headersAt + sizeof(Elf32_Shdr), 1, SHT_STRTAB, namesAt, names.size());
    Header(headersAt + 2 * sizeof(Elf32_Shdr), 11, SHT_PROGBITS, recordAt, recordSize);
    std::memcpy(&bytes_[recordAt], magic, 8);
    Put(recordAt + offsetof(TVersionRecord, Major), 2, 2);
    // 513 is 0x0201, so a read in the wrong byte order would give 258.
    Put(recordAt + offsetof(TVersionRecord, Minor), 513, 2);
    Put(recordAt + offsetof(TVersionRecord, Release), 3, 2);
    Put(recordAt + offsetof(TVersionRecord, Build), 0xBEEF, 2);
    Put(recordAt + offsetof(TVersionRecord, Flags), 0x01000008, 4);
    std::memcpy(&bytes_[recordAt + offsetof(TVersionRecord, ProductName)], "Big", 3);
    // A legal notice that fills its field without a terminator.
    std::memset(&bytes_[recordAt + offsetof(TVersionRecord, LegalNotice)], 'L', 256);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  void Put(size_t at, uint64_t value, int width) {
    // Writes the most significant byte first: value 0x1234 with width 2 gives bytes 0x12 0x34.
    for (int i = width - 1; i >= 0; --i, value >>= 8) {
      bytes_[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    }
  }
  void Header(size_t at, uint32_t name, uint32_t type, uint32_t offset, uint32_t size) {
    Put(at + offsetof(Elf32_Shdr, sh_name), name, 4);
    Put(at + offsetof(Elf32_Shdr, sh_type), type, 4);
    Put(at + offsetof(Elf32_Shdr, sh_offset), offset, 4);
    Put(at + offsetof(Elf32_Shdr, sh_size), size, 4);
  }
  std::string bytes_;
};

TEST(VersionRecordTest, ReadsThirtyTwoBitBigEndianFiles) {
  TTempFolder dir;
  WriteTextFile(dir / "good", BigEndianElf(sizeof(TVersionRecord)).Bytes());
  TEmbeddedVersion v;
  ASSERT_TRUE(ReadEmbeddedVersion(dir / "good", v));
  EXPECT_EQ(v.Major, 2);
  EXPECT_EQ(v.Minor, 513);
  EXPECT_EQ(v.Release, 3);
  EXPECT_EQ(v.Build, 0xBEEF);
  EXPECT_EQ(v.Flags, 0x01000008u);
  EXPECT_EQ(v.ProductName, "Big");
  EXPECT_EQ(v.LegalNotice, std::string(256, 'L'));

  // Section size 407, one byte short of the record.
  WriteTextFile(dir / "short", BigEndianElf(sizeof(TVersionRecord) - 1).Bytes());
  WriteTextFile(dir / "magic", BigEndianElf(sizeof(TVersionRecord), "OVVERS2").Bytes());
  EXPECT_FALSE(ReadEmbeddedVersion(dir / "short", v));
  EXPECT_FALSE(ReadEmbeddedVersion(dir / "magic", v));
}

TEST(OSVersionTest, KernelReleaseNumbers) {
  const struct {
    const char* release;
    uint32_t major, minor, build;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
      {"6.8", 6, 8, 0},
      {"4.19.0+", 4, 19, 0},
      {"99999999999.2.3", 0, 2, 3},
      {"linux", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TOSVersionInfo info;
    info.BuildNumber = 77;
    ParseKernelRelease(c.release, info);
    EXPECT_EQ(info.MajorVersion, c.major) << c.release;
    EXPECT_EQ(info.MinorVersion, c.minor) << c.release;
    EXPECT_EQ(info.BuildNumber, c.build) << c.release;
  }
}

TEST(OSVersionTest, ReadsThisSystem) {
  TOSVersionInfo info;
  ASSERT_TRUE(ReadOSVersion(info));
  EXPECT_EQ(info.SystemName, "Linux");
  EXPECT_FALSE(info.Release.empty());
  EXPECT_EQ(info.ProductType, kOSProductWorkstation);
  TOSVersionInfo parsed;
  ParseKernelRelease(info.Release, parsed);
  // ReadOSVersion must agree with parsing its own Release text.
  EXPECT_EQ(info.MajorVersion, parsed.MajorVersion);
  EXPECT_GE(info.MajorVersion, 2u);
}

}  // namespace
