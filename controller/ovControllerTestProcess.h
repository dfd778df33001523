// Runs a program as a test does: with a given environment, its standard
// output and error captured, every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

struct TProgramResult {
  // -1000 also remains when a pipe cannot be made or the spawn fails; a child killed by a signal
  // gives minus the signal number, for example -9.
  int ExitCode = -1000;  // -1000: did not end in time (it was killed)
  std::string Out;
  std::string Err;
};

// The child gets only `environment`, nothing inherited, with standard input from /dev/null;
// argv[0] is `path`.
inline TProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  TProgramResult result;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argStore = {path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // posix_spawn wants non-const char pointers, so the arguments and environment are copied into
  // strings this function owns.
  std::vector<std::string> envStore = environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (std::string& a : argStore) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  for (std::string& e : envStore) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent closes its write ends, so the reads see end of file once the child's copies are
  // closed.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The pidfd becomes readable when the child exits; it is waited on only after both pipes close.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
  bool timedOut = false;
  // Both pipes are drained together, so a child that fills one of them never blocks.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    // Only the two pipes are polled here (count 2), each wait bounded by the time left before the
    // deadline.
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buffer[4096];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          (i == 0 ? result.Out : result.Err).append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) {
      ::close(fds[i].fd);
    }
  }
  if (!timedOut) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{pidfd, POLLIN, 0};
    // Waits for the exit only for the time still left after the pipes closed.
    timedOut = left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0;
  }
  if (timedOut) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pidfd);
  if (!timedOut) {
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  return result;
}
