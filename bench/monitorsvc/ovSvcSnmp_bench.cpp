// Alerts of connected applications turned into traps by the monitor service,
// measured at Net-SNMP's snmptrapd:
//   BM_AlertToTrap   one alert at a time from 50 applications, traps not
//                    paced; the delay from sending the alert to the trap's
//                    arrival, at a plain UDP socket of this program (the
//                    service's own delay) and at snmptrapd (with its
//                    decoding and output).
//   BM_AlertBurst    10,000 alerts from 50 applications at once, to two
//                    snmptrapd targets, paced at the default 1000 traps per
//                    second and not paced: traps per second, and whether
//                    every alert arrived at each target or was counted as
//                    dropped.
// Both run the service as a process (built beside this program) on loopback
// ports, as the tests do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "monitorsvc/ovSvcSnmpTestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

const std::string kSecret("BenchKey", 8);
const char kSecretHex[] = "42,65,6e,63,68,4b,65,79";
constexpr int kApps = 50;

// A UDP socket of this program as a trap target: it sees the trap as soon as
// the service has sent it.
class TProbe {
 public:
  uint16_t Port() const { return Socket_.Port(); }
  // Waits at most `timeout` for one datagram.
  bool Receive(std::chrono::milliseconds timeout) {
    pollfd p{Socket_.Fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      return false;
    }
    char buffer[65536];
    return ::recv(Socket_.Fd(), buffer, sizeof buffer, 0) > 0;
  }

 private:
  TLoopbackSocket Socket_{SOCK_DGRAM};
};

// The service with its configuration, and 50 logged-in applications.
class TBenchService {
 public:
  // `settings`: more "Name"="text" lines for the settings store.
  TBenchService(const std::vector<uint16_t>& targets, const std::string& settings = "") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n<agentport>" +
                      std::to_string(AgentPort) + "</agentport>\r\n<alerts>";
    for (const uint16_t port : targets) {
      xml += "\r\n<target>\r\n<host>127.0.0.1</host>\r\n<port>" + std::to_string(port) +
             "</port>\r\n</target>";
    }
    WriteTextFile(Dir / "ovMonitor.dat", xml + "\r\n</alerts>\r\n</config>");
    WriteTextFile(Dir / "registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
                  "\"LoginSecret\"=hex:" +
                      std::string(kSecretHex) + "\n" + settings);
    TNotifySocket notify(Dir / "notify");
    Program_ = std::make_unique<TProgram>(
        std::vector<std::string>{OV_SVC_PROGRAM, "--events", Dir / "events.jsonl", "--config",
                                 Dir / "ovMonitor.dat", "--port", "0"},
        std::vector<std::string>{"OVMONITOR_REGISTRY=" + (Dir / "registry.reg"),
                                 "NOTIFY_SOCKET=" + notify.Path()},
        Dir / "service.out");
    TEventFollower events(Dir / "events.jsonl");
    const auto listening = events.WaitForEvent("listening");
    if (!notify.Receive() || !listening) {
      return;
    }
    const auto port = static_cast<uint16_t>(std::stoi(*JsonField(*listening, "port")));
    for (int i = 0; i < kApps; ++i) {
      auto app = std::make_unique<TSvcTestApp>(port, kSecret);
      if (!app->Login("bench" + std::to_string(i) + "(" + std::to_string(1000 + i) + ")") ||
          !app->Register("bench" + std::to_string(i), std::to_string(1000 + i))) {
        return;
      }
      Apps.push_back(std::move(app));
    }
    Ready = true;
  }
  ~TBenchService() {
    Apps.clear();
    if (Program_) {
      Program_->Signal(SIGTERM);
      if (Program_->Wait() != 0) {
        Program_->Kill();
      }
    }
  }

  // ovTrapsDropped.0 as the agent serves it, or -1.
  long Dropped() {
    const auto run = RunSnmpTool(Dir.Path(), "snmpget",
                                 {"-v2c", "-c", "public", "127.0.0.1:" + std::to_string(AgentPort),
                                  "." + OidText(OidOf(kOvTrapsDropped, {0}))});
    return run.Lines.empty() ? -1 : std::stol(run.Lines[0].Value);
  }

  TTempFolder Dir;
  uint16_t AgentPort = FreePort(SOCK_DGRAM);
  std::vector<std::unique_ptr<TSvcTestApp>> Apps;
  bool Ready = false;

 private:
  std::unique_ptr<TProgram> Program_;
};

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// Skips the traps already there (the service's start, the registrations).
void Drain(TTrapReceiver& receiver) {
  while (receiver.Next(std::chrono::milliseconds(300))) {
  }
}

void BM_AlertToTrap(benchmark::State& state) {
  TTempFolder dir;
  TTrapReceiver trapd(dir.Path(), "trapd");
  TProbe probe;
  // Unpaced: this loop sends the next alert as soon as the last trap is
  // in, faster than the default rate of 1000 traps per second would let
  // them out. The delay measured is the service's own.
  TBenchService service({probe.Port(), trapd.Port()}, "\"SnmpTrapRate\"=\"0\"\n");
  if (!trapd.Ready() || !service.Ready) {
    state.SkipWithError("service or snmptrapd did not start");
    return;
  }
  Drain(trapd);
  while (probe.Receive(std::chrono::milliseconds(0))) {
  }
  std::vector<double> toProbe;
  std::vector<double> toTrapd;
  int next = 0;
  for (auto _ : state) {
    const auto start = TClock::now();
    service.Apps[static_cast<std::size_t>(next++ % kApps)]->Alert("ovAppStatusEvent");
    if (!probe.Receive(std::chrono::seconds(5))) {
      state.SkipWithError("no trap at the probe");
      return;
    }
    const auto atProbe = TClock::now();
    if (!trapd.Next(std::chrono::seconds(5))) {
      state.SkipWithError("no trap at snmptrapd");
      return;
    }
    const auto atTrapd = TClock::now();
    const std::chrono::duration<double, std::micro> probeDelay = atProbe - start;
    const std::chrono::duration<double, std::micro> trapdDelay = atTrapd - start;
    toProbe.push_back(probeDelay.count());
    toTrapd.push_back(trapdDelay.count());
    state.SetIterationTime(std::chrono::duration<double>(atTrapd - start).count());
  }
  state.counters["service_median_us"] = Percentile(toProbe, 0.5);
  state.counters["service_p99_us"] = Percentile(toProbe, 0.99);
  state.counters["snmptrapd_median_us"] = Percentile(toTrapd, 0.5);
  state.counters["snmptrapd_p99_us"] = Percentile(toTrapd, 0.99);
}
BENCHMARK(BM_AlertToTrap)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AlertBurst(benchmark::State& state) {
  const int alerts = static_cast<int>(state.range(0));
  const std::string rate = "\"SnmpTrapRate\"=\"" + std::to_string(state.range(1)) + "\"\n";
  for (auto _ : state) {
    state.PauseTiming();
    TTempFolder dir;
    TTrapReceiver first(dir.Path(), "first");
    TTrapReceiver second(dir.Path(), "second");
    TBenchService service({first.Port(), second.Port()}, rate);
    if (!first.Ready() || !second.Ready() || !service.Ready) {
      state.SkipWithError("service or snmptrapd did not start");
      return;
    }
    Drain(first);
    Drain(second);
    const long droppedBefore = service.Dropped();
    // Each application's share of the burst as one write.
    std::vector<std::string> bursts(kApps);
    for (int i = 0; i < alerts; ++i) {
      bursts[static_cast<std::size_t>(i % kApps)] +=
          EncodeSvcFrame(SvcPacketXml("alert", "ovAppStatusEvent"));
    }
    state.ResumeTiming();

    const auto start = TClock::now();
    for (int i = 0; i < kApps; ++i) {
      service.Apps[static_cast<std::size_t>(i)]->SendBytes(bursts[static_cast<std::size_t>(i)]);
    }
    // Count arrivals until three seconds pass without any at either target
    // (a loaded machine may stall the receivers that long).
    int arrivedFirst = 0;
    int arrivedSecond = 0;
    auto last = start;
    while (TClock::now() - last < std::chrono::seconds(3)) {
      bool any = false;
      while (arrivedFirst < alerts && first.Next(std::chrono::milliseconds(0))) {
        ++arrivedFirst;
        any = true;
      }
      while (arrivedSecond < alerts && second.Next(std::chrono::milliseconds(5))) {
        ++arrivedSecond;
        any = true;
      }
      if (any) {
        last = TClock::now();
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    state.PauseTiming();
    const long dropped = service.Dropped() - droppedBefore;
    state.counters["arrived_first"] = arrivedFirst;
    state.counters["arrived_second"] = arrivedSecond;
    state.counters["counted_dropped"] = static_cast<double>(dropped);
    // Traps neither received nor counted: lost on the way (0 is the goal).
    state.counters["unaccounted"] =
        static_cast<double>(2L * alerts - arrivedFirst - arrivedSecond - dropped);
    const std::chrono::duration<double> seconds = last - start;
    state.counters["traps_per_s"] =
        static_cast<double>(arrivedFirst + arrivedSecond) / std::max(seconds.count(), 1e-9);
    state.ResumeTiming();
  }
}
// The default pacing, and none: then the receivers' sockets overflow, and
// what they lose nobody can count.
BENCHMARK(BM_AlertBurst)
    ->Args({10000, 1000})
    ->Args({10000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
