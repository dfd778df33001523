// ovMonitorSvc: the stand-in monitor service. Runs in the foreground, reads
// "ovMonitor.dat" and the ServerPort, LoginSecret and SNMP settings at start,
// listens on 127.0.0.1 and records what the suite's agents report: one line
// per packet on standard output and, with --events, one JSON object per line.
// Its SNMP agent serves OVMONITOR-MIB on "agentport", and it sends traps to
// the targets of "ovMonitor.dat".
#include <pthread.h>
#include <sys/utsname.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "monitorsvc/ovSvcServer.h"
#include "monitorsvc/ovSvcSettings.h"
#include "monitorsvc/ovSvcSnmp.h"
#include "platform/text/ovText.h"

namespace {

// Printed to standard output by --help, and to standard error after each rejected option.
constexpr const char kUsage[] =
    "usage: ovMonitorSvc [--config PATH] [--events FILE] [--port N] [--login-timeout MS]\n"
    "  --config PATH       monitor configuration (default: ovMonitor.dat beside the program)\n"
    "  --events FILE       also append one JSON object per line for each event\n"
    "  --port N            listen on port N instead of the ServerPort setting (0: any free port)\n"
    "  --login-timeout MS  close connections that have not logged in within MS (default 10000)\n";

// Accepts only when strtol consumes the whole text without a range error and the result lies in
// 0..max, so "70000" with max 65535, "12x" and "-5" all fail. The text is copied first because a
// string_view need not end in a terminator. Empty text is refused up front because strtol would
// read it as 0 with end at the terminator. On failure, value may still have been overwritten.
bool ParseNumber(std::string_view text, long max, long& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  const std::string copy(text);
  errno = 0;
  value = std::strtol(copy.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= 0 && value <= max;
}

// Port -1 means the ServerPort setting applies, empty Config means the default path, and empty
// Events means no event file.
struct TOptions {
  std::string Config;
  std::string Events;
  long Port = -1;
  long LoginTimeout = 10000;
};

// Every option takes a value, so an argument in last position, known or not, is reported as
// incomplete. A later repeat of an option overrides an earlier one. --help exits with 0 at the
// point it is reached.
bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "ovMonitorSvc: unknown or incomplete option '%s'\n%s", argv[i], kUsage);
      return false;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--config") {
      options.Config = value;
    } else if (arg == "--events") {
      options.Events = value;
    } else if (arg == "--port") {
      ok = ParseNumber(value, 65535, options.Port);
    } else if (arg == "--login-timeout") {
      ok = ParseNumber(value, 3600000, options.LoginTimeout);
    } else {
      ok = false;
    }
    if (!ok) {
      // i has already moved to the value, so argv[i - 1] is the option name.
      std::fprintf(stderr, "ovMonitorSvc: bad option '%s %s'\n%s", argv[i - 1], argv[i], kUsage);
      return false;
    }
  }
  return true;
}

// If uname fails, Descr lacks the host suffix. If gethostname fails, Name stays empty.
TSvcSystemInfo SystemInfo() {
  TSvcSystemInfo system;
  system.Descr = "ovMonitorSvc " OV_SVC_VERSION ", Orvella Monitor service";
  utsname host{};
  if (uname(&host) == 0) {
    system.Descr += std::string(" on ") + host.sysname + " " + host.release + " " + host.machine;
  }
  char name[256] = "";
  // Passing one byte less than the buffer keeps the zero from the initialiser as a terminator,
  // even if the host name is truncated.
  if (gethostname(name, sizeof name - 1) == 0) {
    system.Name = name;
  }
  return system;
}

}  // namespace

// Exit codes are 2 for bad options and 1 for an event file, listen or run failure.
int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    return 2;
  }
  // Block the handled signals before anything else, so they are only ever
  // read through the server's signalfd.
  const sigset_t signals = TSvcServer::HandledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a peer that has closed fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  TSvcEventLog events;
  // A failing event file must not go unnoticed: standard error reaches the
  // journal, the status shows in `systemctl status`.
  events.OnProblem = [](const std::string& problem) {
    std::fprintf(stderr, "ovMonitorSvc: %s\n", problem.c_str());
    sd_notifyf(0, "STATUS=%s", problem.c_str());
  };
  // This fails before any output and before the configuration is read.
  if (!options.Events.empty() && !events.Open(options.Events)) {
    std::fprintf(stderr, "ovMonitorSvc: cannot open event file %s: %s\n", options.Events.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // Events reach the JSON file only when --events was given.
  TSvcConsoleOutput output(options.Events.empty() ? nullptr : &events);

  const std::string configPath = options.Config.empty() ? DefaultSvcConfigPath() : options.Config;
  const TSvcSettings settings = ReadSvcSettings(configPath);
  output.Print("ovMonitorSvc " OV_SVC_VERSION " starting");
  output.Print(settings.ConfigText);

  TSvcServerOptions serverOptions;
  // A --port value, including 0, always overrides the configured port.
  serverOptions.Port = options.Port >= 0 ? static_cast<uint16_t>(options.Port) : settings.Port;
  serverOptions.Secret = settings.Secret;
  serverOptions.Version = Utf8ToWide(OV_SVC_VERSION);
  // The cast cannot truncate because ParseNumber caps the timeout at 3600000.
  serverOptions.LoginTimeoutMs = static_cast<uint32_t>(options.LoginTimeout);
  TSvcSnmpOptions snmpOptions;
  snmpOptions.AgentAddress = settings.AgentAddress;
  snmpOptions.AgentPort = settings.AgentPort;
  snmpOptions.ReadCommunity = settings.ReadCommunity;
  snmpOptions.TrapCommunity = settings.TrapCommunity;
  snmpOptions.Targets = settings.Targets;
  snmpOptions.TrapsPerSecond = settings.TrapRate;
  snmpOptions.System = SystemInfo();
  TSvcSnmp snmp(snmpOptions, output);
  snmp.Open();
  TSvcSnmpOutput sessionOutput(output, snmp);

  TSvcServer server(serverOptions, sessionOutput);
  // The server keeps a pointer to snmp. Because snmp is declared earlier, it is destroyed after
  // the server.
  server.SetPollSource(&snmp);
  if (!server.Listen()) {
    std::fprintf(stderr, "ovMonitorSvc: %s\n", server.Error().c_str());
    output.Event(TJsonLine().Add("event", "failed").Add("reason", server.Error()));
    return 1;
  }
  // This uses server.Port() rather than the requested port, so with --port 0 it shows the port
  // actually bound.
  output.Print("listening on 127.0.0.1:" + std::to_string(server.Port()));
  output.Event(TJsonLine().Add("event", "listening").Add("port", int64_t{server.Port()}));
  // Readiness is signalled only after Listen succeeds, never on the failure path above.
  sd_notifyf(0, "READY=1\nSTATUS=Listening on 127.0.0.1:%u; %s",
             static_cast<unsigned>(server.Port()), snmp.AgentText().c_str());

  const bool ok = server.Run();
  // STOPPING is sent whether Run succeeded or failed.
  sd_notify(0, "STOPPING=1");
  if (!ok) {
    std::fprintf(stderr, "ovMonitorSvc: %s\n", server.Error().c_str());
  }
  output.Print("stopped");
  output.Event(TJsonLine().Add("event", "stopped"));
  return ok ? 0 : 1;
}
