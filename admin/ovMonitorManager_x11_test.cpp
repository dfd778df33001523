// ovMonitorManager end to end: the real program on a real X server (Xvfb),
// driven with xdotool like a user, over the stand-in service under the
// local service manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "monitorsvc/ovSvcTestSupport.h"
#include "platform/services/ovServiceControl.h"
#include "services/hvServices.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);

std::string FindProgram(const std::string& name) {
  std::stringstream path(Env("PATH").empty() ? "/usr/bin:/bin" : Env("PATH"));
  for (std::string folder; std::getline(path, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// Reads one line from `fd`, waiting at most `timeout`.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char c = 0;
    if (::read(fd, &c, 1) != 1) {
      break;
    }
    line += c;
  }
  return line;
}

// A pipe whose write end a child inherits.
struct TPipe {
  TPipe() { ok = ::pipe2(fds, 0) == 0 && ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0; }
  ~TPipe() {
    ::close(fds[0]);
    CloseWriter();
  }
  void CloseWriter() {
    if (fds[1] >= 0) {
      ::close(fds[1]);
      fds[1] = -1;
    }
  }
  int fds[2] = {-1, -1};
  bool ok = false;
};

class ManagerOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    if (xvfb_.empty() || xdotool_.empty()) {
      GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    port_ = FreePort();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "services");
    // The program keeps "ovMonitor.dat" beside itself: give it a folder of its own.
    std::filesystem::copy_file(Env("OV_MANAGER_PROGRAM"), Manager());
    WriteTextFile(dir_ / "registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
                  "\"ServerPort\"=\"+" +
                      std::to_string(port_) + "\"\n");
    WriteTextFile(Events(), "");
    events_ = std::make_unique<TEventFollower>(Events());
    WriteUnit("Type=notify\nExecStart=" + Env("OV_SVC_PROGRAM") + " --config " +
              (dir_ / "bin/ovMonitor.dat") + " --events " + Events() + "\n");
    for (const auto& [name, value] : ServiceEnvironment()) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    control_ = NewServiceControl("local");
    ASSERT_TRUE(StartServiceAndWait(*control_, "", "ovMonitorSvc"))
        << ReadTextFile(dir_ / "svc.out");
    ASSERT_TRUE(events_->WaitForEvent("listening", kWait));
    StartXvfb();
  }

  void TearDown() override {
    if (manager_ && manager_->Running()) {
      manager_->Kill();
    }
    if (control_) {
      StopServiceAndWait(*control_, "", "ovMonitorSvc");
    }
    if (xserver_ && xserver_->Running()) {
      xserver_->Kill();
    }
    for (const auto& entry : ServiceEnvironment()) {
      ::unsetenv(entry.first.c_str());
    }
  }

  std::string Manager() const { return dir_ / "bin/ovMonitorManager"; }
  std::string Events() const { return dir_ / "events.jsonl"; }
  void WriteUnit(const std::string& service) {
    WriteTextFile(dir_ / "services/ovMonitorSvc.service",
                  "[Service]\nEnvironment=OVMONITOR_REGISTRY=" + (dir_ / "registry.reg") + "\n" +
                      service + "TimeoutStartSec=20\nTimeoutStopSec=10\n");
  }
  std::map<std::string, std::string> ServiceEnvironment() const {
    return {{"OVMONITOR_REGISTRY", dir_ / "registry.reg"},
            {"OVMONITOR_SERVICE_MANAGER", "local"},
            {"OVMONITOR_SERVICE_DIR", dir_ / "services"},
            {"OVMONITOR_RUNTIME_DIR", dir_ / "run"},
            {"OVMONITOR_SERVICE_RUNNER", Env("OV_SERVICE_RUNNER")}};
  }

  void StartXvfb() {
    TPipe displayfd;
    ASSERT_TRUE(displayfd.ok);
    xserver_ = std::make_unique<TProgram>(
        std::vector<std::string>{xvfb_, "-displayfd", std::to_string(displayfd.fds[1]), "-screen",
                                 "0", "1024x768x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, dir_ / "xvfb.out");
    displayfd.CloseWriter();
    const std::string number = ReadLine(displayfd.fds[0], kWait);
    ASSERT_FALSE(number.empty()) << ReadTextFile(dir_ / "xvfb.out");
    display_ = ":" + number.substr(0, number.size() - 1);
  }

  // Starts the program and waits until it has loaded its settings. Without
  // `leakChecks` LeakSanitizer stays quiet: a program that the loss of its
  // display ends from inside the toolkit leaves its window behind.
  void StartManager(bool leakChecks = true) {
    TPipe ready;
    ASSERT_TRUE(ready.ok);
    std::vector<std::string> env = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                    "HOME=" + dir_.Path(), "XDG_RUNTIME_DIR=" + dir_.Path(),
                                    "OVMONITOR_ADMIN_READY_FD=" + std::to_string(ready.fds[1])};
    for (const auto& [name, value] : ServiceEnvironment()) {
      env.push_back(name + "=" + value);
    }
    // Sanitizer settings pass on, except the strict string checks, which the
    // keyboard library below Qt's X11 platform does not meet (it reads atom
    // names that are not terminated); and leaks below Qt are suppressed.
    if (!Env("ASAN_OPTIONS").empty()) {
      env.push_back("ASAN_OPTIONS=" + Env("ASAN_OPTIONS") + ":strict_string_checks=0" +
                    (leakChecks ? "" : ":detect_leaks=0"));
    }
    if (!Env("UBSAN_OPTIONS").empty()) {
      env.push_back("UBSAN_OPTIONS=" + Env("UBSAN_OPTIONS"));
    }
    env.push_back("LSAN_OPTIONS=suppressions=" + Env("OV_LSAN_SUPPRESSIONS"));
    manager_ =
        std::make_unique<TProgram>(std::vector<std::string>{Manager()}, env, dir_ / "manager.out");
    ready.CloseWriter();
    ASSERT_EQ(ReadLine(ready.fds[0], kWait), "ready\n") << ReadTextFile(dir_ / "manager.out");
  }

  // Runs xdotool; its standard output, or nullopt when it failed.
  std::optional<std::string> XDoTool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    const std::string out = dir_ / "xdotool.out";
    std::filesystem::remove(out);
    TProgram tool(args, {"DISPLAY=" + display_}, out);
    if (tool.Wait(kWait) != 0) {
      return std::nullopt;
    }
    return ReadTextFile(out);
  }

  // The window with exactly this title and its top-left corner; waits for it.
  struct TWindow {
    std::string Id;
    int X = 0;
    int Y = 0;
  };
  std::optional<TWindow> FindWindow(const std::string& title) {
    // xdotool waits for the window; the wait for xdotool is bounded.
    const auto id = XDoTool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    if (!id || id->empty()) {
      return std::nullopt;
    }
    TWindow window;
    window.Id = id->substr(0, id->find('\n'));
    const auto shell = XDoTool({"getwindowgeometry", "--shell", window.Id});
    if (!shell) {
      return std::nullopt;
    }
    std::istringstream lines(*shell);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("X=", 0) == 0) {
        window.X = std::stoi(line.substr(2));
      } else if (line.rfind("Y=", 0) == 0) {
        window.Y = std::stoi(line.substr(2));
      }
    }
    return window;
  }

  // A click at (x, y) of the window, which gets the keyboard focus first (there
  // is no window manager to give it).
  bool ClickAt(const TWindow& window, int x, int y) {
    return XDoTool({"windowfocus", "--sync", window.Id}) &&
           XDoTool({"mousemove", "--sync", std::to_string(window.X + x),
                    std::to_string(window.Y + y), "click", "1"});
  }
  bool Keys(const TWindow& window, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"windowfocus", "--sync", window.Id, "key", "--clearmodifiers"};
    args.insert(args.end(), keys.begin(), keys.end());
    return XDoTool(args).has_value();
  }
  bool Type(const TWindow& window, const std::string& text) {
    return XDoTool({"windowfocus", "--sync", window.Id, "type", text}).has_value();
  }

  // Adds a target through the dialog and applies after confirming.
  void AddTargetAndApply(const TWindow& main, const std::string& host) {
    ASSERT_TRUE(ClickAt(main, 12 + 11 + 38, 59 + 165 + 10));  // Add...
    const auto dialog = FindWindow("Add Trap Target");
    ASSERT_TRUE(dialog) << ReadTextFile(dir_ / "manager.out");
    ASSERT_TRUE(Keys(*dialog, {"ctrl+a"}));
    ASSERT_TRUE(Type(*dialog, host));
    ASSERT_TRUE(ClickAt(*dialog, 112 + 38, 99 + 12));  // OK
    ASSERT_TRUE(ClickAt(main, 360 + 38, 238 + 12));    // Apply
    const auto confirm = FindWindow("Confirm");
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(Keys(*confirm, {"Return"}));  // OK is the default button
  }

  TTempFolder dir_;
  uint16_t port_ = 0;
  std::string xvfb_, xdotool_, display_;
  std::unique_ptr<TEventFollower> events_;
  std::unique_ptr<IServiceControl> control_;
  std::unique_ptr<TProgram> xserver_;
  std::unique_ptr<TProgram> manager_;
};

const std::string kExpectedFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n<agentport>1161</agentport>\r\n"
    "<alerts>\r\n<target>\r\n<host>localhost</host>\r\n<port>162</port>\r\n</target>\r\n"
    "<target>\r\n<host>trap.example.org</host>\r\n<port>162</port>\r\n</target>\r\n"
    "</alerts>\r\n</config>";

TEST_F(ManagerOnX11, ApplyWritesTheFileAndThePortAndRestartsTheService) {
  StartManager();
  const auto main = FindWindow("Orvella Monitor Admin v6.7 build 3762");
  ASSERT_TRUE(main) << ReadTextFile(dir_ / "manager.out");
  const std::string app = "ovMonitorManager(" + std::to_string(manager_->Pid()) + ")";
  ASSERT_TRUE(events_->WaitFor(
      [&](const std::string& line) {
        return IsEvent(line, "status") && JsonField(line, "name") == "ovAppStatus" &&
               JsonField(line, "value") == "2";
      },
      kWait))
      << events_->History();

  ASSERT_TRUE(ClickAt(*main, 6 + 58 + 20, 6 + 24 + 10));  // the agent port
  ASSERT_TRUE(Keys(*main, {"ctrl+a"}));
  ASSERT_TRUE(Type(*main, "1161"));
  ASSERT_TRUE(Keys(*main, {"Tab"}));
  AddTargetAndApply(*main, "trap.example.org");

  // The restart: the service stops, starts again and the agent logs in anew.
  ASSERT_TRUE(events_->WaitForEvent("listening", kWait)) << events_->History();
  ASSERT_TRUE(events_->WaitFor(
      [&](const std::string& line) {
        return IsEvent(line, "login") && JsonField(line, "app") == app;
      },
      kWait))
      << events_->History();
  EXPECT_EQ(ReadTextFile(dir_ / "bin/ovMonitor.dat"), kExpectedFile);
  EXPECT_NE(
      ReadTextFile(dir_ / "registry.reg").find("\"ServerPort\"=\"" + std::to_string(port_) + "\""),
      std::string::npos);
  EXPECT_EQ(GetServiceState(*control_, "", "ovMonitorSvc"), SERVICE_RUNNING);

  ASSERT_TRUE(ClickAt(*main, 443 + 38, 238 + 12));  // Cancel
  EXPECT_EQ(manager_->Wait(kWait), 0) << ReadTextFile(dir_ / "manager.out");

  // Status 1, 2 and 3 reached the service in that order.
  std::vector<std::string> statuses;
  std::istringstream all(ReadTextFile(Events()));
  for (std::string line; std::getline(all, line);) {
    if (IsEvent(line, "status") && JsonField(line, "app") == app &&
        JsonField(line, "name") == "ovAppStatus") {
      const std::string value = JsonField(line, "value").value_or("?");
      if (statuses.empty() || statuses.back() != value) {
        statuses.push_back(value);
      }
    }
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"1", "2", "3"})) << events_->History();
}

TEST_F(ManagerOnX11, ClosingDuringARestartWaitsUntilTheServiceRunsAgain) {
  // A service that takes a second to stop, so that Cancel comes between the
  // stop and the start of the restart.
  const std::string script = dir_ / "slow-stop.sh";
  WriteTextFile(script, "#!/bin/sh\n" + Env("OV_SVC_PROGRAM") + " --config " +
                            (dir_ / "bin/ovMonitor.dat") + " --events " + Events() +
                            " &\nchild=$!\ntrap 'sleep 1; kill $child; wait $child; exit 0' TERM\n"
                            "wait $child\n");
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(StopServiceAndWait(*control_, "", "ovMonitorSvc"));
  WriteUnit("Type=simple\nExecStart=" + script + "\n");
  ASSERT_TRUE(StartServiceAndWait(*control_, "", "ovMonitorSvc"));

  StartManager();
  const auto main = FindWindow("Orvella Monitor Admin v6.7 build 3762");
  ASSERT_TRUE(main);
  AddTargetAndApply(*main, "during.restart");
  ASSERT_TRUE(ClickAt(*main, 443 + 38, 238 + 12));  // Cancel, at once
  EXPECT_EQ(manager_->Wait(kWait), 0) << ReadTextFile(dir_ / "manager.out");
  EXPECT_EQ(GetServiceState(*control_, "", "ovMonitorSvc"), SERVICE_RUNNING);
}

TEST_F(ManagerOnX11, TheDisplayGoingAwayEndsTheProgram) {
  StartManager(false);
  ASSERT_TRUE(FindWindow("Orvella Monitor Admin v6.7 build 3762"));
  xserver_->Kill();
  const int code = manager_->Wait(kWait);
  EXPECT_NE(code, -1000) << "still running without a display";
  EXPECT_GE(code, 0) << "ended by a signal: " << ReadTextFile(dir_ / "manager.out");
}

}  // namespace
