/*
 * Reads and writes the monitor configuration, an agent port and a list of alert targets, as XML: a
 * config root holding agentport and an alerts element of target children, each with host and port.
 * Load parses the whole file before touching any field, then replaces AgentPort and Targets while
 * holding Lock; Save reads them under the same lock. Two scope guards keep the document's position
 * balanced, also when an exception leaves a scope. Save builds the complete text in memory and
 * hands it to ReplaceFileContents in one call.
 */
#include "config/ovMonitorConfig.h"

#include <unistd.h>

#include <climits>

#include "platform/settings/ovAtomicFile.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

constexpr int32_t kDefaultAgentPort = 161;
constexpr int32_t kDefaultTargetPort = 162;
constexpr char16_t kDefaultHost[] = u"localhost";

// Restores the document's current element when a scope ends, also when an
// error passes through.
class TPositionGuard {
 public:
  // The push here and the pop in the destructor must nest like scopes, or an outer guard restores
  // the wrong position.
  explicit TPositionGuard(TXMLUnicode& document) : document_(document) { document_.PushPosition(); }
  ~TPositionGuard() { document_.PopPosition(); }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;

 private:
  TXMLUnicode& document_;
};

// Closes the element opened before it when a scope ends.
class TElementGuard {
 public:
  // Opens nothing itself, so it belongs right after the OpenElement it closes.
  explicit TElementGuard(TXMLUnicode& document) : document_(document) {}
  ~TElementGuard() { document_.CloseElement(); }
  TElementGuard(const TElementGuard&) = delete;
  TElementGuard& operator=(const TElementGuard&) = delete;

 private:
  TXMLUnicode& document_;
};

}  // namespace

void TMonitorAlertTarget::Assign(const TMonitorAlertTarget& source) {
  Host = source.Host;
  Port = source.Port;
}

// A missing host or port falls back to localhost or 162; the guard leaves the document where the
// caller's NextElement loop expects it.
void TMonitorAlertTarget::LoadFromXML(TXMLUnicode& document) {
  TPositionGuard keep(document);
  Host = WideToUtf8(document.ElementText(u"host").AsString(kDefaultHost));
  Port = document.ElementText(u"port").AsInteger(kDefaultTargetPort);
}

void TMonitorAlertTarget::SaveToXML(TXMLUnicode& document) const {
  document.OpenElement(u"target");
  TElementGuard close(document);
  document.WriteString(u"host", Utf8ToWide(Host));
  document.WriteInteger(u"port", Port);
}

// A new configuration holds one default target, so saving it unchanged writes one target element.
TMonitorConfig::TMonitorConfig() {
  Targets.push_back(std::make_unique<TMonitorAlertTarget>());
}

TMonitorConfig::~TMonitorConfig() = default;

bool TMonitorConfig::Load(std::u16string_view path) {
  bool loaded = false;
  try {
    TXMLUnicode document;
    loaded = document.LoadFromFile(WideToUtf8(path), true);
    if (!loaded) {
      return false;
    }
    // The lock is taken only after the file has parsed; a file that fails to parse leaves every
    // field unchanged.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    AgentPort = document.ElementText(u"agentport").AsInteger(kDefaultAgentPort);
    // Cleared before reading, so a file with no alerts element loads an empty target list.
    Targets.clear();
    TPositionGuard keep(document);
    if (document.FindElement(u"alerts", false)) {
      while (document.NextElement(u"target")) {
        Targets.push_back(std::make_unique<TMonitorAlertTarget>());
        Targets.back()->LoadFromXML(document);
      }
    }
  } catch (...) {
    // A failure after the file was parsed keeps what was read so far.
  }
  return loaded;
}

bool TMonitorConfig::Save(std::u16string_view path) {
  try {
    TXMLUnicode document;
    document.OpenElement(u"config");
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      document.WriteInteger(u"agentport", AgentPort);
      document.OpenElement(u"alerts");
      // Declared after the lock guard, so it is destroyed first and alerts closes while the lock
      // is still held.
      TElementGuard closeAlerts(document);
      for (const auto& target : Targets) {
        target->SaveToXML(document);
      }
    }
    document.CloseElement();
    // The whole file is built in memory and then put in place in one step,
    // so a failing write never leaves a cut-short configuration behind.
    std::string bytes;
    return document.SaveToStream(bytes) && ReplaceFileContents(WideToUtf8(path), bytes);
  } catch (...) {
    return false;
  }
}

std::u16string MonitorConfigFileName() {
  char buffer[PATH_MAX];
  // readlink does not null-terminate, hence the length-based string; if it fails, rfind gives
  // npos, npos plus 1 wraps to 0, and the bare name "ovMonitor.dat" comes back.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  const std::string program = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  return Utf8ToWide(program.substr(0, program.rfind('/') + 1) + "ovMonitor.dat");
}
