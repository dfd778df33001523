/*
 * Tests the readers. Each test of the parameterised suite runs twice, once on a memory reader over
 * a kept copy of the content and once on a file reader over a temporary file holding the same
 * bytes, so both must behave alike for the shared operations. The plain tests that follow cover
 * what differs between them: memory bounds, a memory block without a known end, matching at the
 * end, and file open and seek errors.
 */
#include "net/hvReaders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A file with known content in the test's temporary folder.
class TempFile {
 public:
  // Parameterised tests are named like "ReadsStringsAndBytes/File"; the '/' is replaced so the
  // path stays one plain file name in the temporary folder.
  explicit TempFile(const std::string& content) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/')
        c = '_';
    }
    Path_ = ::testing::TempDir() + "hvReaders_" + name + ".bin";
    std::ofstream(Path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(Path_.c_str()); }
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

const std::string kText = "Hello, <world> of bytes";

// The reader does not own its block, so the bytes are copied into keep, which must outlive the
// reader.
std::unique_ptr<AReaderEx> MakeMemory(const std::string& content, std::string& keep) {
  keep = content;
  return std::make_unique<TMemoryReader>(keep.data(), static_cast<int32_t>(keep.size()));
}

// Every behaviour of the extended reader must hold for both readers (false:
// memory, true: file).
class ExtendedReader : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<AReaderEx> Make(const std::string& content) {
    if (!GetParam())
      return MakeMemory(content, Keep_);
    // The fixture holds the temporary file, so it outlives the reader the test body owns.
    File_ = std::make_unique<TempFile>(content);
    return std::make_unique<TFileReader>(File_->Path(), false);
  }

 private:
  std::string Keep_;
  std::unique_ptr<TempFile> File_;
};

// ReadString(5) leaves the position at 5, ReadByte takes ',' to 6, and PeekByte sees ' ' without
// moving, so ReadToEnd starts at 6.
TEST_P(ExtendedReader, ReadsStringsAndBytes) {
  auto r = Make(kText);
  std::string s;
  r->ReadString(5, s);
  EXPECT_EQ(s, "Hello");
  EXPECT_EQ(r->ReadByte(), ',');
  EXPECT_EQ(r->PeekByte(), ' ');
  EXPECT_EQ(r->GetPosition(), 6);
  r->ReadToEnd(s);
  EXPECT_EQ(s, " <world> of bytes");
  EXPECT_TRUE(r->Eof());
  EXPECT_THROW(r->ReadByte(), EReader);
  r->ReadString(10, s);
  EXPECT_EQ(s, "");
  r->ReadAll(s);
  EXPECT_EQ(s, kText);
  r->SetPosition(0);
  std::u16string w;
  r->ReadWideString(2, w);
  // Two-byte units are read low byte first, so "He" becomes 'H' | 'e' << 8.
  EXPECT_EQ(w, std::u16string({char16_t('H' | ('e' << 8)), char16_t('l' | ('l' << 8))}));
}

// "Hello, " is 7 bytes, so after Skip(7) the next 7 bytes are "<world>".
TEST_P(ExtendedReader, PeeksWithoutMoving) {
  auto r = Make(kText);
  r->Skip(7);
  std::string s;
  r->PeekString(7, s);
  EXPECT_EQ(s, "<world>");
  EXPECT_EQ(r->GetPosition(), 7);
  EXPECT_TRUE(r->MatchString("<WORLD>", false));
  EXPECT_FALSE(r->MatchString("<WORLD>", true));
  EXPECT_FALSE(r->MatchString("", true));
  EXPECT_EQ(r->GetPosition(), 7);
}

// After Skip(2) the remaining text is "llo, <world> of bytes", and every offset below counts from
// there: '<' at 5, ',' at 3, "world" at 6.
TEST_P(ExtendedReader, SearchesForwardAndRestoresThePosition) {
  auto r = Make(kText);
  r->Skip(2);
  EXPECT_EQ(r->IndexOfByte('<', false, -1), 5);
  // A limit of 4 looks at offsets 0 to 4 and misses the '<' at 5; a limit of 5 reaches it.
  EXPECT_EQ(r->IndexOfByte('<', false, 4), -1);
  EXPECT_EQ(r->IndexOfByte('<', false, 5), 5);
  EXPECT_EQ(r->IndexOfByte('l', true, -1), 2);  // "llo": first byte that is not 'l'
  EXPECT_EQ(r->IndexOfByte('#', false, -1), -1);
  TByteSet letters;
  for (int c = 'a'; c <= 'z'; ++c)
    letters.Include(static_cast<uint8_t>(c));
  EXPECT_EQ(r->IndexOfSet(letters, true, -1), 3);  // ','
  EXPECT_EQ(r->IndexOfSet(letters, false, -1), 0);
  EXPECT_EQ(r->FindString("world", -1, true), 6);
  EXPECT_EQ(r->FindString("WORLD", -1, false), 6);
  EXPECT_EQ(r->FindString("WORLD", -1, true), -1);
  // The occurrence at offset 6 lies past the limit of 5.
  EXPECT_EQ(r->FindString("world", 5, true), -1);
  // kText is 23 bytes and "bytes" starts at 18, which is offset 16 from position 2.
  EXPECT_EQ(r->FindString("bytes", -1, true), 16);
  EXPECT_EQ(r->FindString("", -1, true), -1);
  EXPECT_EQ(r->GetPosition(), 2);
}

TEST_P(ExtendedReader, FindsATwoBytePatternAtOffsetFive) {
  auto r = Make(std::string("abcdeXYfgh"));
  EXPECT_EQ(r->FindString("XY", -1, true), 5);
  EXPECT_EQ(r->GetPosition(), 0);
}

TEST_P(ExtendedReader, ExactReadsFailWhenShort) {
  auto r = Make("abc");
  char buffer[4];
  // The position after a failed exact read is not relied on, hence each SetPosition(0).
  EXPECT_THROW(r->ReadExact(buffer, 4), EReader);
  r->SetPosition(0);
  EXPECT_THROW(r->PeekExact(buffer, 4), EReader);
  r->SetPosition(0);
  r->PeekExact(buffer, 3);
  r->ReadExact(buffer, 0);
  EXPECT_EQ(r->GetPosition(), 0);
}

// The memory reader's Skip ignores counts <= 0, while the file reader keeps the extended reader's
// Skip, which raises "Skip error".
TEST_P(ExtendedReader, SkipRejectsNegativeCountsOnlyOnFiles) {
  auto r = Make(kText);
  r->Skip(0);
  r->Skip(3);
  EXPECT_EQ(r->GetPosition(), 3);
  if (GetParam()) {
    try {
      r->Skip(-1);
      FAIL() << "no exception";
    } catch (const EReader& e) {
      EXPECT_STREQ(e.what(), "Skip error");
    }
  } else {
    r->Skip(-1);
    EXPECT_EQ(r->GetPosition(), 3);
  }
}

// The names become the test-name suffixes "Memory" and "File".
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, ExtendedReader, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "File" : "Memory";
                         });

TEST(MemoryReader, SeeksUpToItsSize) {
  TMemoryReader r(kText.data(), static_cast<int32_t>(kText.size()));
  // A position equal to the size is accepted and counts as the end.
  r.SetPosition(static_cast<int64_t>(kText.size()));
  EXPECT_TRUE(r.Eof());
  try {
    r.SetPosition(static_cast<int64_t>(kText.size()) + 1);
    FAIL() << "no exception";
  } catch (const EReader& e) {
    EXPECT_STREQ(e.what(), "Seek error");
  }
  EXPECT_THROW(r.SetPosition(-1), EReader);
  // At the end, Skip(1) would pass Size.
  EXPECT_THROW(r.Skip(1), EReader);
}

TEST(MemoryReader, WithoutAKnownEndNeverEndsNorCutsReads) {
  const char data[] = "0123456789";
  // With size -1, the 11 bytes of data (ten digits and the terminator) must cover everything read;
  // 8 fits.
  TMemoryReader r(data, -1);
  EXPECT_FALSE(r.Eof());
  char buffer[8];
  EXPECT_EQ(r.Read(buffer, 8), 8);
  EXPECT_FALSE(r.Eof());
  EXPECT_EQ(r.GetSize(), -1);
}

// In memory, Match at the end gives -1, so MatchString is false; the file reader's peek gives 0
// there, so MatchString raises.
TEST(MatchAtTheEnd, IsFalseInMemoryAndAReadErrorOnFiles) {
  const std::string content = "abc";
  TMemoryReader memory(content.data(), 3);
  memory.SetPosition(3);
  EXPECT_FALSE(memory.MatchString("x", true));
  memory.SetPosition(2);
  // 'c' matches but only one byte remains, so Match gives 1 for a length of 2 and MatchString
  // raises.
  EXPECT_THROW(memory.MatchString("cd", true), EReader);  // only part could be compared
  EXPECT_FALSE(memory.MatchString("xd", true));

  TempFile file(content);
  TFileReader reader(file.Path(), true);
  reader.SetPosition(3);
  try {
    reader.MatchString("x", true);
    FAIL() << "no exception";
  } catch (const EReader& e) {
    EXPECT_STREQ(e.what(), "Read error");
  }
  reader.SetPosition(2);
  EXPECT_THROW(reader.MatchString("cd", true), EReader);
}

TEST(FileReader, ReportsAMissingFileAndAllowsPositionsPastTheEnd) {
  try {
    TFileReader r(::testing::TempDir() + "no-such-file-here", false);
    FAIL() << "no exception";
  } catch (const EFileReader& e) {
    EXPECT_STREQ(e.what(), "File open error");
  }
  // A folder cannot be opened as a file to read.
  EXPECT_THROW(TFileReader(::testing::TempDir(), false), EFileReader);  // a folder

  TempFile file("12345");
  TFileReader r(file.Path(), false, TFileReader::kAccessSequential);
  EXPECT_EQ(r.GetSize(), 5);
  // A file position past the end is accepted; Eof holds because the position is at least the size,
  // and Read gives 0.
  r.SetPosition(100);
  EXPECT_TRUE(r.Eof());
  char b;
  EXPECT_EQ(r.Read(&b, 1), 0);
  EXPECT_THROW(r.SetPosition(-5), EFileReader);
}

}  // namespace
