/*
 * Chooses and holds the process's service-control backend. NewServiceControl builds systemd or the
 * local manager from a kind string. ServiceControl() and InteractiveServiceControl() each build
 * one on first use and fall back to a backend whose OpenManager returns nullptr. Also holds the
 * name check and the sleep and clock the backends share.
 */
#include "platform/services/ovServiceControl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/services/ovLocalServiceControl.h"
#include "platform/services/ovSystemdServiceControl.h"

bool IsValidServiceName(std::string_view name) {
  // The leading-character test and the ".." search reject names such as "-h" or "a..b" even though
  // each of their characters is allowed.
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.front() == '-') {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == ':' || c == '@' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return name.find("..") == std::string_view::npos;
}

void IServiceControl::Sleep(uint32_t ms) {
  timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into `rest`, so a signal resumes the remaining wait
  // rather than restarting it.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

uint32_t IServiceControl::TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Only the low 32 bits are kept, so the value wraps after about 49.7 days; compare differences,
  // not values.
  return static_cast<uint32_t>(ms);
}

namespace {

// Stands in for a backend that could not be chosen: no manager ever opens.
class TUnavailableServiceControl : public IServiceControl {
 public:
  std::unique_ptr<IServiceManager> OpenManager(const std::string&) override { return nullptr; }
};

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::unique_ptr<IServiceControl> NewServiceControl(std::string_view kind,
                                                   TAuthorization authorization) {
  if (kind.empty()) {
    struct stat info {};
    // A /run/systemd/system folder is the usual sign that systemd is the running init.
    kind = ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode) ? "systemd" : "local";
  }
  if (kind == "systemd") {
    return std::make_unique<TSystemdServiceControl>(std::string(), authorization);
  }
  if (kind == "local") {
    return std::make_unique<TLocalServiceControl>(
        EnvOr("OVMONITOR_SERVICE_DIR", "/etc/halvorn/services"),
        EnvOr("OVMONITOR_RUNTIME_DIR", "/run/halvorn"));
  }
  return nullptr;
}

namespace {

IServiceControl* MakeProcessControl(TAuthorization authorization) {
  std::unique_ptr<IServiceControl> made =
      NewServiceControl(EnvOr("OVMONITOR_SERVICE_MANAGER", ""), authorization);
  if (made == nullptr) {
    made = std::make_unique<TUnavailableServiceControl>();
  }
  return made.release();  // process-wide, never destroyed
}

}  // namespace

IServiceControl& ServiceControl() {
  // A function-local static is initialised once, even under concurrent first calls; the
  // interactive and non-interactive backends are separate objects.
  static IServiceControl* const control = MakeProcessControl(TAuthorization::NonInteractive);
  return *control;
}

IServiceControl& InteractiveServiceControl() {
  static IServiceControl* const control = MakeProcessControl(TAuthorization::Interactive);
  return *control;
}
