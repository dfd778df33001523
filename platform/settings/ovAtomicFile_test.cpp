/*
 * Tests TFileReplacer and ReplaceFileContents in a fresh temporary folder per test. They check
 * that the mode and owner are kept, that links are followed, that loops and unwritable targets are
 * refused, that writers share one lock, and that a failed write leaves the old file whole. Several
 * checks compare the folder's full listing, so any leftover temporary file would make them fail.
 * Tests that need dropped privileges or a resource limit run their body in a child through
 * RunInChild. Each nonzero exit code from the child marks the step that went wrong.
 */
#include "platform/settings/ovAtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/testsupport/ovTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Gives bare file names rather than paths, so the expected set can be written as literals.
// Dot-prefixed temporaries are listed too, which is how a leftover temporary would show.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Uses lstat so that a link reports its own type rather than its target's. On failure the zeroed
// struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// Sets the umask for the guard's lifetime and restores the previous one. The strict mask therefore
// applies only inside a test's inner block.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Under umask 077 a plain create would give 0600 files and 0700 folders. Seeing 0644 and 0755
// shows that the explicit chmod calls override the umask.
TEST(AtomicFileTest, NewFileGetsItsModeWhateverTheUmaskAndLeavesNoTemporary) {
  TTempFolder dir;
  const std::string path = dir / "sub/folder/data.txt";
  {
    UmaskGuard strict(077);
    ASSERT_TRUE(ReplaceFileContents(path, "first"));
  }
  EXPECT_EQ(ReadTextFile(path), "first");
  EXPECT_EQ(ModeOf(path) & 07777, 0644u);
  EXPECT_EQ(ModeOf(dir / "sub") & 07777, 0755u);
  EXPECT_EQ(ModeOf(dir / "sub/folder") & 07777, 0755u);
  EXPECT_EQ(FolderEntries(dir / "sub/folder"),
            (std::set<std::string>{"data.txt", "data.txt.lock"}));
}

// With umask 077, a mode taken from the umask would be 0600, not 0664. The owner checks run only
// as root, because only root may chown to another user.
TEST(AtomicFileTest, ReplacementKeepsModeAndOwnerOfTheOldFile) {
  TTempFolder dir;
  const std::string path = dir / "data.txt";
  WriteTextFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  {
    UmaskGuard strict(077);
    ASSERT_TRUE(ReplaceFileContents(path, "new contents"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(ReadTextFile(path), "new contents");
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST(AtomicFileTest, SymbolicLinksAreFollowedAndKept) {
  TTempFolder dir;
  std::filesystem::create_directory(dir / "real");
  const std::string target = dir / "real/data.txt";
  WriteTextFile(target, "old");
  // Two hops, one of them relative: link1 -> link2 -> real/data.txt.
  ASSERT_EQ(::symlink("real/data.txt", (dir / "link2").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "link2").c_str(), (dir / "link1").c_str()), 0);

  // link2's relative text "real/data.txt" is joined to link2's folder, which yields the absolute
  // real path.
  EXPECT_EQ(ResolveFileLink(dir / "link1"), dir / "real/data.txt");
  ASSERT_TRUE(ReplaceFileContents(dir / "link1", "through the link"));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link1")));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link2")));
  EXPECT_EQ(ReadTextFile(target), "through the link");
  // The lock sits beside the file that is replaced, so writers through the
  // link and through the real path share it.
  EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
}

TEST(AtomicFileTest, LinkLoopIsRefused) {
  TTempFolder dir;
  ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "a").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "b").c_str()), 0);
  // Each link names the other, so the hop limit runs out and the empty result marks the loop.
  EXPECT_EQ(ResolveFileLink(dir / "a"), "");
  EXPECT_FALSE(ReplaceFileContents(dir / "a", "x"));
}

// Root passes faccessat even on 0444, so it is the mode-bit check in Writable that refuses here.
// Lock still succeeds because locking needs no write right on the target.
TEST(AtomicFileTest, ReadOnlyTargetIsNotWritableEvenForRoot) {
  TTempFolder dir;
  const std::string path = dir / "data.txt";
  WriteTextFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TFileReplacer replacer(path);
  EXPECT_FALSE(replacer.Writable());
  ASSERT_TRUE(replacer.Lock());
  EXPECT_FALSE(replacer.Replace("new"));
  EXPECT_EQ(ReadTextFile(path), "old");
  EXPECT_EQ(FolderEntries(dir.Path()), (std::set<std::string>{"data.txt", "data.txt.lock"}));
}

TEST(AtomicFileTest, TargetThatIsAFolderIsNotWritable) {
  TTempFolder dir;
  std::filesystem::create_directory(dir / "data.txt");
  EXPECT_FALSE(TFileReplacer(dir / "data.txt").Writable());
  EXPECT_FALSE(ReplaceFileContents(dir / "data.txt", "x"));
}

TEST(AtomicFileTest, FolderWithoutWriteRightFailsTheReplacement) {
  TTempFolder dir;
  std::filesystem::create_directory(dir / "locked");
  const std::string path = dir / "locked/data.txt";
  WriteTextFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  // Dropping privileges makes the 0555 folder really deny creating the temporary; codes 10, 11 and
  // 12 tell which step misbehaved.
  const int code = RunInChild([&] {
    if (!DropPrivileges()) {
      return 10;
    }
    TFileReplacer replacer(path);
    return replacer.Writable() ? 11 : ReplaceFileContents(path, "new") ? 12 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadTextFile(path), "old");
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(AtomicFileTest, ReplaceNeedsTheLock) {
  TTempFolder dir;
  TFileReplacer replacer(dir / "data.txt");
  EXPECT_FALSE(replacer.Replace("x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data.txt"));
}

TEST(AtomicFileTest, SecondWriterWaitsForTheLockAcrossReplacements) {
  TTempFolder dir;
  const std::string path = dir / "data.txt";
  TFileReplacer first(path);
  ASSERT_TRUE(first.Lock());
  ASSERT_TRUE(first.Replace("one"));
  // The lock file is not the file that was replaced, so the lock still holds.
  TFileReplacer second(path);
  // The first writer still holds the lock, so the second backs off and gives up after about 50 ms.
  EXPECT_FALSE(second.Lock(50ms));
  first.Unlock();
  EXPECT_TRUE(second.Lock(1s));
  EXPECT_TRUE(second.Replace("two"));
  EXPECT_EQ(ReadTextFile(path), "two");
}

TEST(AtomicFileTest, FullDiskLeavesTheOldFileWhole) {
  TTempFolder dir;
  const std::string path = dir / "data.txt";
  const std::string old(100, 'o');
  WriteTextFile(path, old);
  // Writing 10000 bytes under a 4096-byte size limit fails part way through. Ignoring SIGXFSZ
  // makes write() return an error instead of the signal killing the child.
  const int code = RunInChild([&] {
    // A file size limit makes write() fail part way, as a full disk does.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    return ReplaceFileContents(path, std::string(10000, 'n')) ? 11 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadTextFile(path), old);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::set<std::string>{"data.txt", "data.txt.lock"}));
}

}  // namespace
