#include "platform/settings/ovAtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the missing folders above `path`, like "mkdir -p" of its folder.
void MakeParentFolders(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  if (folder == "." || folder == "/" || ::stat(folder.c_str(), &st) == 0) {
    return;
  }
  MakeParentFolders(folder);
  // Readers need to enter the folder whatever the writer's umask.
  if (::mkdir(folder.c_str(), 0755) == 0) {
    ::chmod(folder.c_str(), 0755);
  }
}

class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a
  // deferred write error on some file systems).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when files can be created in `folder`, or, when it is missing, when
// it can be made: its nearest existing ancestor is a writable folder.
bool FolderWritable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return errno == ENOENT && folder != "/" && folder != "." && FolderWritable(FolderOf(folder));
  }
  return S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string ResolveFileLink(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) {
      return current;
    }
    std::string next(buffer.data(), static_cast<size_t>(n));
    if (next.front() != '/') {
      next = FolderOf(current) + "/" + next;
    }
    current = std::move(next);
  }
  return {};
}

TFileReplacer::TFileReplacer(const std::string& path, mode_t newFileMode)
    : target_(ResolveFileLink(path)), newFileMode_(newFileMode) {}

TFileReplacer::~TFileReplacer() {
  Unlock();
}

bool TFileReplacer::Writable() const {
  if (target_.empty()) {
    return false;
  }
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  return FolderWritable(FolderOf(target_));
}

bool TFileReplacer::Lock(std::chrono::milliseconds timeout) {
  if (Locked()) {
    return true;
  }
  if (target_.empty()) {
    return false;
  }
  MakeParentFolders(target_);
  const std::string lockPath = target_ + ".lock";
  // Read access is enough for flock(), so a lock file made by another user
  // can be opened as long as it is readable.
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::fchmod(fd, 0644);
  } else if (errno == EEXIST) {
    fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return false;
    }
    // flock() has no timed wait; back off briefly while another writer
    // finishes its (short) replacement.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  lockFd_ = fd;
  return true;
}

void TFileReplacer::Unlock() {
  if (lockFd_ >= 0) {
    ::close(lockFd_);  // releases the lock
    lockFd_ = -1;
  }
}

bool TFileReplacer::Replace(std::string_view contents) {
  if (!Locked() || !Writable()) {
    return false;
  }
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;

  const std::string folder = FolderOf(target_);
  std::string temp = folder + "/." + BaseNameOf(target_) + ".XXXXXX";
  // mkostemp() creates the file with O_EXCL and mode 0600.
  TDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.Get() < 0) {
    return false;
  }
  bool ok = WriteAll(fd.Get(), contents);
  if (ok && exists) {
    // Owner first: chown() clears set-id bits that the mode then restores.
    // A writer that may not give the file away keeps at least the group.
    if (::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
      (void)::fchown(fd.Get(), static_cast<uid_t>(-1), old.st_gid);
    }
    ok = ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
  } else if (ok) {
    ok = ::fchmod(fd.Get(), newFileMode_) == 0;
  }
  ok = ok && ::fsync(fd.Get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(temp.c_str(), target_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view contents, mode_t newFileMode) {
  TFileReplacer replacer(path, newFileMode);
  return replacer.Lock() && replacer.Replace(contents);
}
