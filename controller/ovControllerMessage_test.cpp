/*
 * Tests ConfigureMessageBox for both message kinds, and DisplayReachable against missing, empty
 * and unreachable displays, a forced non-xcb platform and a live Xvfb server. TEnvironmentVariable
 * sets or unsets a variable for one scope and restores it afterwards, so the cases do not affect
 * each other.
 */
#include "controller/ovControllerMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ControllerMessageTest, BoxHasTheKindsIconCaptionAndOneOkButton) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  // A QApplication has to exist before any widget is created.
  QApplication application(argc, argv);
  struct TCase {
    TMessageKind Kind;
    QMessageBox::Icon Icon;
    const char* Title;
  };
  for (const TCase& c : {TCase{TMessageKind::Information, QMessageBox::Information, "Information"},
                         TCase{TMessageKind::Error, QMessageBox::Critical, "Error"}}) {
    QMessageBox box;
    ConfigureMessageBox(box, c.Kind, "The Orvella Monitor was successfully started.");
    EXPECT_EQ(box.icon(), c.Icon);
    EXPECT_EQ(box.windowTitle().toStdString(), c.Title);
    EXPECT_EQ(box.text().toStdString(), "The Orvella Monitor was successfully started.");
    ASSERT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.standardButton(box.buttons().front()), QMessageBox::Ok);
  }
}

// Restores an environment variable when it goes.
class TEnvironmentVariable {
 public:
  TEnvironmentVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied, because setenv can invalidate the pointer getenv returned.
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    old_ = hadOld_ ? old : "";
    // A null value unsets the variable instead of setting it.
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~TEnvironmentVariable() { hadOld_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  bool hadOld_;
  std::string old_;
};

TEST(ControllerMessageTest, OnlyAReachableXDisplayCounts) {
  struct TCase {
    const char* Display;
    const char* Platform;
  };
  // The cases: DISPLAY unset, DISPLAY empty, ":987" with no server behind it (with and without an
  // explicit "xcb"), and a host under the reserved ".invalid" domain, which never resolves.
  for (const TCase& c : {TCase{nullptr, nullptr}, TCase{"", nullptr}, TCase{":987", nullptr},
                         TCase{":987", "xcb"}, TCase{"nohost.invalid:0", nullptr}}) {
    TEnvironmentVariable display("DISPLAY", c.Display);
    TEnvironmentVariable platform("QT_QPA_PLATFORM", c.Platform);
    EXPECT_FALSE(DisplayReachable()) << (c.Display ? c.Display : "(unset)");
  }
}

TEST(ControllerMessageTest, ALiveXServerIsReachableUnlessAnotherPlatformIsForced) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    GTEST_SKIP() << "no Xvfb";
  }
  // Xvfb picks a free display and writes its number to -displayfd once ready.
  int ready[2];
  // The pipe is close-on-exec, but dup2 onto descriptor 3 clears that flag in the child, so Xvfb
  // still gets the write end. Its standard error goes to /dev/null.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char xvfb[] = "/usr/bin/Xvfb";
  char displayFd[] = "-displayfd";
  char three[] = "3";
  char noListen[] = "-nolisten";
  char tcp[] = "tcp";
  char* argv[] = {xvfb, displayFd, three, noListen, tcp, nullptr};
  pid_t server = 0;
  ASSERT_EQ(posix_spawn(&server, xvfb, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  // Reads until a newline arrives, waiting at most 20 seconds for each poll.
  while (number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    char buffer[16];
    ssize_t got = ::read(ready[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(ready[0]);
  std::string display = ":" + number.substr(0, number.find('\n'));
  if (number.find('\n') != std::string::npos) {
    TEnvironmentVariable displayVariable("DISPLAY", display.c_str());
    {
      TEnvironmentVariable platform("QT_QPA_PLATFORM", nullptr);
      // With QT_QPA_PLATFORM unset, the live server counts as reachable.
      EXPECT_TRUE(DisplayReachable()) << display;
    }
    {
      TEnvironmentVariable platform("QT_QPA_PLATFORM", "offscreen");
      // Forcing "offscreen" makes the same live server count as unreachable.
      EXPECT_FALSE(DisplayReachable());
    }
  } else {
    ADD_FAILURE() << "Xvfb did not report its display";
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
}

}  // namespace
