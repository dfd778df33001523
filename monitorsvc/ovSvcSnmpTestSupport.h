// Net-SNMP's own tools as the service's SNMP peers, for tests and the
// benchmark: snmptrapd as a trap receiver on a loopback port, snmpget,
// snmpwalk and friends run to completion, and a reader of the lines they
// print ("OID = Type: value", numeric OIDs). The tools run without any MIB,
// configuration or persistent state of the machine: everything lives in a
// scratch folder. Every wait is bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/ovLoginDigest.h"
#include "monitorsvc/ovSvcMib.h"
#include "monitorsvc/ovSvcTestSupport.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

// Where a Net-SNMP tool is installed, or "" (scripts/install-deps installs
// them: packages snmp and snmptrapd).
inline std::string SnmpToolPath(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

// The environment of a tool: no MIBs, and configuration and state in a
// folder of their own below `folder`.
inline std::vector<std::string> SnmpToolEnvironment(const std::string& folder) {
  const std::string home = folder + "/snmp";
  ::mkdir(home.c_str(), 0700);
  return {"HOME=" + home, "SNMPCONFPATH=" + home, "SNMP_PERSISTENT_DIR=" + home,
          "MIBS=", "MIBDIRS=" + home};
}

// One variable binding as the tools print it.
struct TSnmpLine {
  TSnmpOid Oid;
  std::string Type;   // "STRING", "Gauge32", ...; "" for an empty string
  std::string Value;  // strings without their quotes
};

inline std::optional<TSnmpOid> ParseOid(const std::string& text) {
  TSnmpOid oid;
  std::size_t pos = text.size() > 0 && text[0] == '.' ? 1 : 0;
  while (pos < text.size()) {
    std::size_t end = text.find('.', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string arc = text.substr(pos, end - pos);
    if (arc.empty() || arc.size() > 10 ||
        arc.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    oid.push_back(static_cast<uint32_t>(std::stoul(arc)));
    pos = end + 1;
  }
  return oid;
}

// "OID = Type: value" or `OID = ""`; nullopt for any other line.
inline std::optional<TSnmpLine> ParseSnmpLine(const std::string& text) {
  const std::size_t equals = text.find(" = ");
  if (equals == std::string::npos) {
    return std::nullopt;
  }
  auto oid = ParseOid(text.substr(0, equals));
  if (!oid) {
    return std::nullopt;
  }
  TSnmpLine line{*oid, "", text.substr(equals + 3)};
  if (line.Value.empty() || line.Value[0] != '"') {
    const std::size_t colon = line.Value.find(": ");
    if (colon == std::string::npos) {
      line.Type = line.Value;  // "No Such Object ...", "No more variables ..."
      line.Value.clear();
      return line;
    }
    line.Type = line.Value.substr(0, colon);
    line.Value.erase(0, colon + 2);
  }
  if (line.Value.size() >= 2 && line.Value.front() == '"' && line.Value.back() == '"') {
    line.Value = line.Value.substr(1, line.Value.size() - 2);
  }
  return line;
}

struct TToolRun {
  int Exit = -1000;
  std::vector<TSnmpLine> Lines;       // values, without the exceptions below
  std::vector<TSnmpLine> Exceptions;  // "No more variables left ...", "No Such Object ..."
  std::string Text;
};

// Runs a Net-SNMP tool (snmpget, snmpwalk, ...) with numeric output and
// gives what it printed.
inline TToolRun RunSnmpTool(const std::string& folder, const std::string& tool,
                            const std::vector<std::string>& arguments) {
  static int runs = 0;
  const std::string output = folder + "/" + tool + "." + std::to_string(++runs) + ".out";
  std::vector<std::string> args = {SnmpToolPath(tool), "-m", "", "-On"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  TProgram program(args, SnmpToolEnvironment(folder), output);
  TToolRun run;
  run.Exit = program.Wait(std::chrono::seconds(30));
  run.Text = ReadTextFile(output);
  std::size_t start = 0;
  while (start < run.Text.size()) {
    std::size_t end = run.Text.find('\n', start);
    if (end == std::string::npos) {
      end = run.Text.size();
    }
    if (auto line = ParseSnmpLine(run.Text.substr(start, end - start))) {
      (line->Type.rfind("No ", 0) == 0 ? run.Exceptions : run.Lines).push_back(*line);
    }
    start = end + 1;
  }
  return run;
}

// One trap as snmptrapd printed it.
struct TTrap {
  std::string Security;  // "TRAP2, SNMP v2c, community public"
  std::vector<TSnmpLine> Binds;
  // snmpTrapOID.0's value.
  std::string TrapOid() const { return Binds.size() >= 2 ? Binds[1].Value : std::string(); }
  // The value of the binding whose OID starts with `prefix`, or "".
  std::string ValueOf(const TSnmpOid& prefix) const {
    for (const auto& bind : Binds) {
      if (OidStartsWith(bind.Oid, prefix)) {
        return bind.Value;
      }
    }
    return "";
  }
};

// snmptrapd on a free loopback UDP port, printing one line per trap.
class TTrapReceiver {
 public:
  // `folder` holds its configuration and output; `name` tells receivers
  // apart.
  TTrapReceiver(const std::string& folder, const std::string& name) {
    const std::string config = folder + "/" + name + ".conf";
    WriteTextFile(config, "disableAuthorization yes\n");
    for (int attempt = 0; attempt < 3 && !Ready_; ++attempt) {
      Port_ = FreePort(SOCK_DGRAM);
      Output_ = folder + "/" + name + "." + std::to_string(attempt) + ".out";
      Program_ = std::make_unique<TProgram>(
          std::vector<std::string>{SnmpToolPath("snmptrapd"), "-f", "-C", "-c", config, "-Lo", "-n",
                                   "-On", "-m", "", "-F", "TRAP\t%P\t%V\t%v\n",
                                   "udp:127.0.0.1:" + std::to_string(Port_)},
          SnmpToolEnvironment(folder), Output_);
      Lines_ = std::make_unique<TEventFollower>(Output_);
      Ready_ = Lines_
                   ->WaitFor([](const std::string& line) {
                     return line.find("NET-SNMP version") != std::string::npos;
                   })
                   .has_value();
    }
  }
  ~TTrapReceiver() {
    if (Program_) {
      Program_->Kill();
    }
  }

  bool Ready() const { return Ready_; }
  uint16_t Port() const { return Port_; }

  // The next trap within `timeout`.
  std::optional<TTrap> Next(std::chrono::milliseconds timeout = kSvcTestWait) {
    const auto line = Lines_->WaitFor(
        [](const std::string& text) { return text.rfind("TRAP\t", 0) == 0; }, timeout);
    if (!line) {
      return std::nullopt;
    }
    TTrap trap;
    std::size_t start = 5;
    std::size_t field = 0;
    while (start <= line->size()) {
      std::size_t end = line->find('\t', start);
      if (end == std::string::npos) {
        end = line->size();
      }
      const std::string text = line->substr(start, end - start);
      if (field++ == 0) {
        trap.Security = text;
      } else if (auto bind = ParseSnmpLine(text)) {
        trap.Binds.push_back(*bind);
      }
      start = end + 1;
    }
    return trap;
  }
  std::string History() const { return Lines_ ? Lines_->History() : ""; }

 private:
  uint16_t Port_ = 0;
  bool Ready_ = false;
  std::string Output_;
  std::unique_ptr<TProgram> Program_;
  std::unique_ptr<TEventFollower> Lines_;
};

// The XML of one agent packet.
inline std::string SvcPacketXml(const std::string& type, const std::string& subtype,
                                const std::string& children = "") {
  std::string xml = "<packet type=\"" + type + "\"";
  if (!subtype.empty()) {
    xml += " subtype=\"" + subtype + "\"";
  }
  return xml + (children.empty() ? "/>" : ">" + children + "</packet>");
}

// An application as the service sees it, speaking frames by hand.
class TSvcTestApp {
 public:
  TSvcTestApp(uint16_t port, std::string secret) : Peer_(port), Secret_(std::move(secret)) {}

  // Reads the greeting, logs in as `instance`; true when accepted.
  bool Login(const std::string& instance) {
    const auto greeting = Peer_.ReadFrame();
    if (!greeting) {
      return false;
    }
    TXMLUnicode xml;
    xml.LoadFromMemory(greeting->data(), static_cast<int64_t>(greeting->size()));
    xml.GoToRoot();
    const std::u16string uid = xml.ElementText(u"uid").AsString(u"");
    const std::string digest = WideToUtf8(LoginDigest(Secret_, uid));
    if (!Peer_.SendXml(SvcPacketXml("login", digest, "<appname>" + instance + "</appname>"))) {
      return false;
    }
    const auto answer = Peer_.ReadFrame();
    return answer && answer->find("<success>1</success>") != std::string::npos;
  }
  bool Set(const std::string& name, const std::string& value) {
    return Peer_.SendXml(SvcPacketXml("status", "", "<" + name + ">" + value + "</" + name + ">"));
  }
  bool Alert(const std::string& name) { return Peer_.SendXml(SvcPacketXml("alert", name)); }
  // The variables an agent sends when its application registers.
  bool Register(const std::string& name, const std::string& pid) {
    return Set("ovAppName", name) && Set("ovAppVersion", "v6.7 build 3762") &&
           Set("ovAppFilename", name + ".exe") && Set("ovAppProcessId", pid) &&
           Set("ovAppSupplier", "Halvorn") && Set("ovAppStatus", "1") && Alert("ovAppStatusEvent");
  }
  // Sends prepared bytes (frames) in one go.
  bool SendBytes(const std::string& bytes) { return Peer_.SendBytes(bytes); }

 private:
  TRawPeer Peer_;
  std::string Secret_;
};
