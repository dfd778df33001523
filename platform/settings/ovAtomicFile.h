// Whole-file replacement that never leaves a torn file behind.
//
// A writer takes an exclusive lock on "<target>.lock" (a separate file that
// is never replaced, so every writer locks the same inode), writes the new
// contents to a temporary file created exclusively in the target's folder,
// gives it the old file's mode and owner, flushes it and renames it over the
// target. A reader that opens the target sees either the old file or the
// complete new one, whatever happens to the writer (crash, full disk).
//
// When the path is a symbolic link, the link's final target is replaced and
// the link itself stays. A target that exists without any write permission
// (mode bits or access rights) counts as not writable, even for root, and a
// replacement then fails although rename() would succeed over it.
//
// Nothing here raises; every operation reports by result. A TFileReplacer
// belongs to one thread; distinct instances, in one process or many, may work
// on the same file at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

// Follows a chain of symbolic links from `path` to the file it names in the
// end (which need not exist). Relative link texts are taken relative to the
// link's folder. Gives `path` itself when it is not a link, and an empty text
// when the chain loops or is longer than 40 links.
std::string ResolveFileLink(const std::string& path);

class TFileReplacer {
 public:
  // Resolves `path` through its links at once; the mode is given to a file
  // that does not exist yet (the writer's umask does not apply to it).
  explicit TFileReplacer(const std::string& path, mode_t newFileMode = 0644);
  ~TFileReplacer();
  TFileReplacer(const TFileReplacer&) = delete;
  TFileReplacer& operator=(const TFileReplacer&) = delete;

  // The file that is replaced: the resolved path, empty when it could not be
  // resolved (a link loop).
  const std::string& Target() const { return target_; }

  // True when a replacement may succeed: the target is a regular file with a
  // write permission bit that this process may write, or it does not exist
  // yet; and this process may create files in the folder (or, when the
  // folder is missing, may make it).
  bool Writable() const;

  // Takes the writers' lock, waiting at most `timeout` for another writer.
  // Creates missing parent folders (mode 0755) and the lock file (mode 0644).
  // False when the lock file cannot be opened or the wait runs out.
  bool Lock(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Unlock();
  bool Locked() const { return lockFd_ >= 0; }

  // Replaces the target's contents. Must be called with the lock held; gives
  // false without the lock, when the target is not writable, or when any
  // step fails, and the old file is then unchanged and no temporary remains.
  bool Replace(std::string_view contents);

 private:
  std::string target_;
  mode_t newFileMode_;
  int lockFd_ = -1;
};

// Locks, replaces and unlocks in one call.
bool ReplaceFileContents(const std::string& path, std::string_view contents,
                         mode_t newFileMode = 0644);
