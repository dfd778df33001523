/*
 * Boots a private systemd as PID 1 inside fresh pid, mount, uts, ipc, net and cgroup namespaces,
 * so tests can drive a real systemd over D-Bus. Units are gathered first: the constructor adds a
 * target and the D-Bus socket and service, and AddUnit adds more. Boot writes them to a stage
 * folder, starts unshare running BootScript inside a cgroup of its own, and waits for READY=1 on a
 * notify socket in the stage. BusAddress then reaches the sandbox's bus through PID 1's root. Kill
 * ends everything through the cgroup; the destructor repeats it and deletes the stage.
 */
#include "platform/services/ovSystemdSandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

constexpr const char* Unshare = "/usr/bin/unshare";
constexpr const char* Systemd = "/lib/systemd/systemd";
constexpr const char* DbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* TargetName = "ov-sandbox.target";

// Early-boot and host units that must never run in the sandbox: they clean
// /tmp, change kernel settings, touch devices, terminals and databases.
constexpr const char* MaskedUnits[] = {"systemd-tmpfiles-setup.service",
                                       "systemd-tmpfiles-setup-dev.service",
                                       "systemd-tmpfiles-clean.service",
                                       "systemd-tmpfiles-clean.timer",
                                       "systemd-sysctl.service",
                                       "systemd-modules-load.service",
                                       "systemd-remount-fs.service",
                                       "systemd-binfmt.service",
                                       "proc-sys-fs-binfmt_misc.automount",
                                       "proc-sys-fs-binfmt_misc.mount",
                                       "systemd-update-utmp.service",
                                       "systemd-update-utmp-runlevel.service",
                                       "systemd-random-seed.service",
                                       "systemd-journal-flush.service",
                                       "systemd-journald.service",
                                       "systemd-journald.socket",
                                       "systemd-journald-dev-log.socket",
                                       "systemd-journald-audit.socket",
                                       "systemd-udevd.service",
                                       "systemd-udevd-control.socket",
                                       "systemd-udevd-kernel.socket",
                                       "systemd-udev-trigger.service",
                                       "systemd-udev-settle.service",
                                       "getty.target",
                                       "getty@.service",
                                       "serial-getty@.service",
                                       "console-getty.service",
                                       "container-getty@.service",
                                       "systemd-logind.service",
                                       "systemd-hwdb-update.service",
                                       "systemd-journal-catalog-update.service",
                                       "ldconfig.service",
                                       "man-db.service",
                                       "systemd-sysusers.service",
                                       "systemd-firstboot.service",
                                       "systemd-machine-id-commit.service",
                                       "systemd-pstore.service",
                                       "systemd-timesyncd.service",
                                       "systemd-update-done.service",
                                       "sysinit.target",
                                       "basic.target",
                                       "local-fs.target",
                                       "multi-user.target",
                                       "graphical.target"};

// Runs inside the namespaces as the shell that becomes PID 1. It stops at
// the first failure (set -e), and checks that /run, /tmp and /var/tmp are
// its own, empty file systems before systemd may start.
constexpr const char* BootScript = R"SH(set -eu
stage=$1
masks=$2
shift 2
# Folders below /tmp, /var/tmp or /run that the fresh mounts would hide (a
# checkout there, the stage) are held open on descriptors 7 and 8 and
# mounted back at their paths below.
fd=7
for keep in "$@"; do
  eval "exec $fd<\"\$keep\""
  fd=$((fd + 1))
done
for d in /tmp /var/tmp /run; do
  before=$(stat -c %d "$d")
  mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$d"
  [ "$(stat -c %d "$d")" != "$before" ] && [ "$(stat -f -c %T "$d")" = tmpfs ] ||
    { echo "sandbox: $d is not a private file system" >&2; exit 1; }
done
chmod 1777 /tmp /var/tmp
[ -z "$(ls -A /tmp)" ] && [ -z "$(ls -A /var/tmp)" ] || { echo "sandbox: /tmp or /var/tmp is not empty" >&2; exit 1; }
fd=7
for keep in "$@"; do
  mkdir -p "$keep"
  mount --no-canonicalize --bind "/proc/self/fd/$fd" "$keep"
  eval "exec $fd<&-"
  fd=$((fd + 1))
done
# The stage also under a short name, for the notify socket (a socket path
# has at most 107 bytes).
mkdir -p /run/ov-stage
mount --bind "$stage" /run/ov-stage
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 /sys/fs/cgroup
mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys
mount -o remount,bind,ro /sys
mkdir -p /run/systemd/system /run/systemd/system-generators /run/systemd/system.conf.d
cp "$stage"/units/* /run/systemd/system/
for g in /lib/systemd/system-generators/* /usr/lib/systemd/system-generators/*; do
  [ -e "$g" ] && ln -sf /dev/null "/run/systemd/system-generators/${g##*/}"
done
for u in $masks; do
  ln -sf /dev/null "/run/systemd/system/$u"
done
printf '[Manager]\nDefaultStandardOutput=null\nDefaultStandardError=null\n' > /run/systemd/system.conf.d/ov-sandbox.conf
exec /lib/systemd/systemd --system --unit=ov-sandbox.target --log-target=console --log-level=notice
)SH";

// The unit PID 1 is told to start. DefaultDependencies=no is needed because sysinit.target and
// basic.target are masked; reaching it once D-Bus is up is what brings READY=1.
constexpr const char* TargetUnit = R"([Unit]
Description=Service control test sandbox
DefaultDependencies=no
Requires=dbus.socket dbus.service
After=dbus.socket dbus.service
)";

// Listens on the system bus path in the sandbox's own /run, the socket BusAddress reaches.
constexpr const char* DbusSocketUnit = R"([Unit]
Description=D-Bus System Message Bus Socket
DefaultDependencies=no

[Socket]
ListenStream=/run/dbus/system_bus_socket
)";

// dbus-daemon takes its listening socket from systemd (--address=systemd:) and, as a Type=notify
// unit, reports its own readiness.
constexpr const char* DbusServiceUnit = R"([Unit]
Description=D-Bus System Message Bus
DefaultDependencies=no
Requires=dbus.socket
After=dbus.socket

[Service]
Type=notify
NotifyAccess=main
ExecStart=/usr/bin/dbus-daemon --system --address=systemd: --nofork --nopidfile --systemd-activation --syslog-only
)";

bool Executable(const char* path) {
  return ::access(path, X_OK) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cgroup2 mount of this machine, or empty.
std::string Cgroup2Mount() {
  // cgroup.controllers exists only at a cgroup2 root: the pure layout mounts it at /sys/fs/cgroup,
  // the hybrid one at /sys/fs/cgroup/unified.
  for (const char* candidate : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    if (::access((std::string(candidate) + "/cgroup.controllers").c_str(), F_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// This process's cgroup2 path ("0::<path>" in /proc/self/cgroup).
std::string OwnCgroup() {
  std::istringstream lines(ReadAll("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) {
      std::string path = line.substr(3);
      // The root cgroup gives empty, so root + OwnCgroup() + "/ov-sandbox…" has no doubled slash;
      // a missing "0::" line also gives empty.
      return path == "/" ? std::string() : path;
    }
  }
  return {};
}

// A pidfd becomes readable when its process exits. The result is poll's: above 0 when it ended, 0
// on timeout, below 0 on error.
int WaitPidfd(int pidfd, int timeoutMs) {
  pollfd p{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

std::string ExeFolder() {
  char self[4096];
  // readlink adds no terminating NUL, so the returned length bounds the string; the folder is
  // everything before the last '/'.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return {};
  }
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The folder below /tmp, /var/tmp or /run that holds `path` (its first
// component there), or empty when `path` lies elsewhere.
std::string HiddenByTheSandbox(const std::string& path) {
  // Example: "/tmp/build/x/test" gives "/tmp/build", "/tmp/build" comes back whole, and "/home/a"
  // gives empty. The prefixes end in '/', so "/tmpx/a" does not match.
  for (const std::string top : {"/tmp/", "/var/tmp/", "/run/"}) {
    if (path.rfind(top, 0) == 0) {
      const auto end = path.find('/', top.size());
      return end == std::string::npos ? path : path.substr(0, end);
    }
  }
  return {};
}

// Numbers the cgroups of several sandboxes in one process so their names stay distinct.
std::atomic<int> sandboxCounter{0};

// Removes folders named "ov-sandbox.<pid>.*" in `parent` that a killed test
// process left behind (its pid no longer runs); cgroup folders deepest first.
void RemoveLeftovers(const std::string& parent) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(parent, code)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("ov-sandbox.", 0) != 0 || !entry.is_directory(code)) {
      continue;
    }
    // Skips the 11 characters of "ov-sandbox."; atoi stops at the next '.', leaving the pid.
    pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 11));
    // Only ESRCH proves the owner gone. A live pid, EPERM for another user's process, or this
    // process's own pid keeps the folder.
    if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) {
      continue;
    }
    std::vector<std::filesystem::path> folders;
    for (auto it = std::filesystem::recursive_directory_iterator(entry.path(), code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
      if (it->is_directory(code)) {
        folders.push_back(it->path());
      }
    }
    // cgroup folders cannot be emptied file by file, only removed with rmdir once empty. Sorting
    // by path length, longest first, puts each child before its parent.
    if (parent.rfind("/sys/fs/cgroup", 0) == 0) {
      std::sort(folders.begin(), folders.end(),
                [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
      for (const auto& folder : folders) {
        ::rmdir(folder.c_str());
      }
      ::rmdir(entry.path().c_str());
    } else {
      std::filesystem::remove_all(entry.path(), code);
    }
  }
}

}  // namespace

// These three come first in every stage; units added with AddUnit after Boot are never staged.
TSystemdSandbox::TSystemdSandbox() {
  units_.emplace_back(TargetName, TargetUnit);
  units_.emplace_back("dbus.socket", DbusSocketUnit);
  units_.emplace_back("dbus.service", DbusServiceUnit);
}

// Kill skips whatever is already gone, so it is harmless after a failed Boot or an earlier Kill;
// the stage, with its socket file, is deleted last.
TSystemdSandbox::~TSystemdSandbox() {
  Kill();
  if (notifyFd_ >= 0) {
    ::close(notifyFd_);
  }
  if (!stage_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(stage_, ignored);
  }
}

// Empty when the sandbox can boot here, else a short reason.
std::string TSystemdSandbox::Unavailable() {
  if (::geteuid() != 0) {
    return "needs root";
  }
  for (const char* tool : {Unshare, Systemd, DbusDaemon}) {
    if (!Executable(tool)) {
      return std::string("no ") + tool;
    }
  }
  if (Cgroup2Mount().empty()) {
    return "no cgroup2 file system";
  }
  // Can namespaces be made here at all (a container may forbid it)?
  pid_t probe = ::fork();
  // The probe child silences its output and runs /bin/true under unshare; 127 marks a failed exec.
  // A failed fork, a signal or any nonzero exit means namespaces cannot be made.
  if (probe == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const char* argv[] = {Unshare,    "--fork",       "--pid",     "--mount", "--net",
                          "--cgroup", "--mount-proc", "/bin/true", nullptr};
    ::execv(Unshare, const_cast<char**>(argv));
    ::_exit(127);
  }
  int status = 0;
  if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "cannot create namespaces here";
  }
  return {};
}

void TSystemdSandbox::AddUnit(const std::string& name, const std::string& text) {
  units_.emplace_back(name, text);
}

// Reaches the socket inside PID 1's mount namespace via /proc/<pid>/root; meaningful only after
// Boot returned true.
std::string TSystemdSandbox::BusAddress() const {
  return "unix:path=/proc/" + std::to_string(pid1_) + "/root/run/dbus/system_bus_socket";
}

std::string TSystemdSandbox::BootLogTail() const {
  std::string log = ReadAll(stage_ + "/boot.log");
  return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

// Takes effect only if set before Boot; empty uses the test program's folder.
void TSystemdSandbox::SetStageParent(std::string folder) {
  stageParent_ = std::move(folder);
}

bool TSystemdSandbox::Boot(std::string& error, int timeoutMs) {
  std::error_code ignored;
  // Symlinks are resolved so HiddenByTheSandbox judges where the stage really lies.
  std::string folder =
      std::filesystem::weakly_canonical(stageParent_.empty() ? ExeFolder() : stageParent_, ignored)
          .string();
  RemoveLeftovers(folder);
  // The pid in the name lets a later run's RemoveLeftovers tell whether this process still lives.
  std::string pattern = folder + "/ov-sandbox." + std::to_string(::getpid()) + ".XXXXXX";
  if (folder.empty() || ::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a stage folder next to the test program";
    return false;
  }
  stage_ = pattern;
  std::filesystem::create_directory(stage_ + "/units");
  for (const auto& [name, text] : units_) {
    std::ofstream(stage_ + "/units/" + name) << text;
  }
  // One argument joined by spaces; the script splits it again through the unquoted $masks.
  std::string masks;
  for (const char* unit : MaskedUnits) {
    masks += std::string(unit) + " ";
  }

  // systemd reports READY=1 on this socket once its target is reached. It is
  // bound through a descriptor of the stage, so the stage's depth does not
  // matter; inside, systemd reaches it by the stage's short name.
  const int stageFd = ::open(stage_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // sun_path holds 108 bytes, and binding through /proc/self/fd/<n> keeps the path short however
  // deep the stage is. The script binds the stage at /run/ov-stage, so NOTIFY_SOCKET names this
  // same socket file.
  const std::string bindPath = "/proc/self/fd/" + std::to_string(stageFd) + "/notify";
  const std::string notifyPath = "/run/ov-stage/notify";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bindPath.c_str(), bindPath.size() + 1);
  // Non-blocking, so the receive loop below can drain every queued message and stop.
  notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const bool bound = stageFd >= 0 && notifyFd_ >= 0 &&
                     ::bind(notifyFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (stageFd >= 0) {
    ::close(stageFd);
  }
  if (!bound) {
    error = "cannot bind the notify socket in " + stage_;
    return false;
  }

  std::string root = Cgroup2Mount();
  // Clears stale sandbox cgroups under this process's cgroup first. The pid keeps names apart
  // across processes and the counter within one.
  RemoveLeftovers(root + OwnCgroup());
  cgroup_ = root + OwnCgroup() + "/ov-sandbox." + std::to_string(::getpid()) + "." +
            std::to_string(sandboxCounter++);
  if (::mkdir(cgroup_.c_str(), 0755) != 0) {
    error = "cannot create cgroup " + cgroup_ + ": " + std::strerror(errno);
    cgroup_.clear();
    return false;
  }

  std::string log = stage_ + "/boot.log";
  std::string procs = cgroup_ + "/cgroup.procs";
  // After "-c" and the script, "sh" becomes $0, the stage $1 and the masks $2. Folders appended
  // below are held open by the script on descriptors from 7 and mounted back. --kill-child makes
  // unshare kill its child when unshare dies.
  std::vector<std::string> args = {
      Unshare,    "--fork",       "--pid",         "--mount", "--uts",        "--ipc",   "--net",
      "--cgroup", "--mount-proc", "--propagation", "private", "--kill-child", "/bin/sh", "-c",
      BootScript, "sh",           stage_,          masks};
  // The stage's folder and the test program's, when the sandbox would hide
  // them (the test services usually lie beside the test program).
  const std::size_t fixedArgs = args.size();
  // A stage beside the test program under /tmp/build yields "/tmp/build" twice but passes it once.
  for (const std::string& hidden : {HiddenByTheSandbox(stage_), HiddenByTheSandbox(ExeFolder())}) {
    if (!hidden.empty() && std::find(args.begin() + static_cast<std::ptrdiff_t>(fixedArgs),
                                     args.end(), hidden) == args.end()) {
      args.push_back(hidden);
    }
  }
  // container= tells systemd it runs in a container; NOTIFY_SOCKET uses the short in-sandbox path.
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                          "container=ov-sandbox", "NOTIFY_SOCKET=" + notifyPath};
  // The pointer arrays are built before the fork, so the child only makes system calls on memory
  // that already exists.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  pid_t parent = ::getpid();

  unshare_ = ::fork();
  if (unshare_ < 0) {
    error = "fork failed";
    return false;
  }
  if (unshare_ == 0) {
    // Dies with the test process; unshare --kill-child passes it on to PID 1.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after prctl: a parent that died before the call would leave the death signal
    // unarmed.
    if (::getppid() != parent) {
      ::_exit(126);
    }
    // Writing "0" to cgroup.procs moves the writer itself, so unshare, the shell and all that
    // systemd starts share the cgroup and cgroup.kill reaches them. Exit codes 126, 125, 124 and
    // 127 tell which child step failed.
    int cg = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (cg < 0 || ::write(cg, "0", 1) != 1) {
      ::_exit(125);
    }
    ::close(cg);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Standard input is /dev/null and output goes to boot.log; close_range then drops every other
    // descriptor from 3 up.
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(124);
    }
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // Clears any inherited blocked-signal mask before the exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(Unshare, argv.data(), envp.data());
    ::_exit(127);
  }
  // May be -1 where pidfd_open is unavailable; the loop then polls only the notify socket and
  // cannot see an early exit.
  unsharePidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, unshare_, 0));

  // timeoutMs bounds the whole wait, with each poll given only the time left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ready = false;
  while (!ready) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      error = "systemd did not finish booting in time";
      break;
    }
    pollfd fds[2] = {{notifyFd_, POLLIN, 0}, {unsharePidfd_, POLLIN, 0}};
    int n = ::poll(fds, unsharePidfd_ >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A readable pidfd means unshare has exited, so the boot cannot finish.
    if ((fds[1].revents & POLLIN) != 0) {
      error = "the sandbox ended during the boot";
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char buffer[4096];
      ssize_t got;
      // A notify datagram holds newline-separated assignments, so READY=1 counts at the start or
      // after a newline.
      while ((got = ::recv(notifyFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        std::string message(buffer, static_cast<size_t>(got));
        // Sent once the boot target has been reached.
        if (message.rfind("READY=1", 0) == 0 || message.find("\nREADY=1") != std::string::npos) {
          ready = true;
        }
      }
    }
  }
  if (ready) {
    // unshare --fork has a single child, the shell that exec'd systemd; its host pid is the
    // sandbox's PID 1.
    std::istringstream children(ReadAll("/proc/" + std::to_string(unshare_) + "/task/" +
                                        std::to_string(unshare_) + "/children"));
    children >> pid1_;
    if (pid1_ <= 0) {
      pid1_ = -1;
      ready = false;
      error = "cannot find the sandbox's PID 1";
    }
  }
  // On any failure, the deadline included, the boot log tail is appended and everything started is
  // torn down.
  if (!ready) {
    error += "\n--- boot log ---\n" + BootLogTail();
    Kill();
  }
  return ready;
}

// Fields are reset after use, so a second call only reaches RemoveCgroup, which returns at once
// because cgroup_ was cleared.
void TSystemdSandbox::Kill() {
  if (pid1_ > 0) {
    ::kill(pid1_, SIGKILL);
    pid1_ = -1;
  }
  if (unshare_ > 0) {
    ::kill(unshare_, SIGKILL);
    // Reaps unshare once its pidfd shows the exit within 10 s, or with a blocking waitpid when
    // there is no pidfd; after a timeout it stays unreaped.
    if (unsharePidfd_ < 0 || WaitPidfd(unsharePidfd_, 10000) > 0) {
      int status = 0;
      ::waitpid(unshare_, &status, 0);
    }
    unshare_ = -1;
  }
  if (unsharePidfd_ >= 0) {
    ::close(unsharePidfd_);
    unsharePidfd_ = -1;
  }
  RemoveCgroup();
}

void TSystemdSandbox::RemoveCgroup() {
  if (cgroup_.empty()) {
    return;
  }
  // Writing to cgroup.kill sends SIGKILL to every process in the cgroup and its descendants.
  std::ofstream(cgroup_ + "/cgroup.kill") << "1";
  // The namespace's processes take a moment to go; the folders can only be
  // removed once empty, deepest first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    std::vector<std::filesystem::path> folders;
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(cgroup_, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
      if (it->is_directory(code)) {
        folders.push_back(it->path());
      }
    }
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
    for (const auto& folder : folders) {
      ::rmdir(folder.c_str());
    }
    // Stops once the top folder is gone, removed now or before; otherwise retries every 20 ms for
    // up to 10 s. cgroup_ is cleared either way, so no later call tries again.
    if (::rmdir(cgroup_.c_str()) == 0 || errno == ENOENT) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  cgroup_.clear();
}
