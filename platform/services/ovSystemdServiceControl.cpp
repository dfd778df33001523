/*
 * Implements the service-control interfaces on systemd's D-Bus API through sd-bus. OpenManager
 * opens one bus connection, either the system bus or a given address, and hands it to a manager
 * that owns it. OpenService asks systemd to LoadUnit "<name>.service", rejects a unit whose
 * LoadState is not-found, and returns a service object that borrows the same connection along with
 * the unit's object path. Each service reads its start and stop timeouts once, rebuilds its status
 * from the queued job and ActiveState on every query, and reads that status before each start or
 * stop request to decide whether to send it.
 */
#include "platform/services/ovSystemdServiceControl.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr const char* Destination = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* ManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* UnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* ServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* JobInterface = "org.freedesktop.systemd1.Job";
constexpr uint32_t PendingWaitHintMs = 100;
// sd-bus takes timeouts in microseconds as uint64_t, so 15000 ms becomes 15,000,000 µs.
constexpr uint64_t CallTimeoutUs = uint64_t{SystemdCallTimeoutMs} * 1000u;
constexpr uint64_t InteractiveCallTimeoutUs = uint64_t{SystemdInteractiveCallTimeoutMs} * 1000u;

struct TBusDeleter {
  // Flushes any queued outgoing messages, then closes the connection and drops the reference.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using TBusPtr = std::unique_ptr<sd_bus, TBusDeleter>;

// Owns the reply and error of one call.
class TCall {
 public:
  TCall() = default;
  // Releases the reply and the error whatever the call's outcome.
  ~TCall() {
    sd_bus_message_unref(reply_);
    sd_bus_error_free(&error_);
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

  // Filled in place by sd_bus_call or sd_bus_get_property and released only by the destructor, so
  // each TCall serves exactly one call.
  sd_bus_message** Reply() { return &reply_; }
  sd_bus_message* Message() { return reply_; }
  sd_bus_error* Error() { return &error_; }

 private:
  sd_bus_message* reply_ = nullptr;
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// With `interactive`, polkit may ask the user (through the desktop's
// authentication agent) before it answers, so the call may take longer.
bool CallManager(sd_bus* bus, const char* method, const char* types, TCall& call,
                 const std::string& unit, const char* mode, bool interactive = false) {
  // Builds a call on the Manager object and runs it synchronously. It is false if building,
  // appending or the call itself fails, and a D-Bus error reply counts as a failure. The reply and
  // error stay in `call`.
  sd_bus_message* request = nullptr;
  int rc = sd_bus_message_new_method_call(bus, &request, Destination, ManagerPath, ManagerInterface,
                                          method);
  if (rc < 0) {
    return false;
  }
  // A null `mode` selects the one-argument form used by LoadUnit, so `types` must match: "s"
  // without a mode, "ss" with one.
  rc = mode != nullptr ? sd_bus_message_append(request, types, unit.c_str(), mode)
                       : sd_bus_message_append(request, types, unit.c_str());
  if (rc >= 0) {
    sd_bus_message_set_allow_interactive_authorization(request, interactive ? 1 : 0);
    rc = sd_bus_call(bus, request, interactive ? InteractiveCallTimeoutUs : CallTimeoutUs,
                     call.Error(), call.Reply());
  }
  // The request is released on every path once it exists, including when the append fails.
  sd_bus_message_unref(request);
  return rc >= 0;
}

bool GetString(sd_bus* bus, const std::string& path, const char* interface, const char* property,
               std::string& value) {
  // The error is freed whether or not the read succeeded. On failure `value` is left untouched; on
  // success the returned copy is freed after assignment.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* text = nullptr;
  int rc = sd_bus_get_property_string(bus, Destination, path.c_str(), interface, property, &error,
                                      &text);
  sd_bus_error_free(&error);
  if (rc < 0) {
    return false;
  }
  value = text;
  free(text);
  return true;
}

bool GetUint64(sd_bus* bus, const std::string& path, const char* interface, const char* property,
               uint64_t& value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // 't' is the D-Bus type code for a uint64 property.
  int rc = sd_bus_get_property_trivial(bus, Destination, path.c_str(), interface, property, &error,
                                       't', &value);
  sd_bus_error_free(&error);
  return rc >= 0;
}

// The type of the job queued for the unit ("start", "stop", ...), or empty.
std::string QueuedJobType(sd_bus* bus, const std::string& unitPath) {
  // Job is a (uo) struct of job id and job path, and id 0 means no job is queued. Any failed read
  // also yields empty, so it reads as no job.
  TCall call;
  sd_bus_error* error = call.Error();
  if (sd_bus_get_property(bus, Destination, unitPath.c_str(), UnitInterface, "Job", error,
                          call.Reply(), "(uo)") < 0) {
    return {};
  }
  uint32_t id = 0;
  const char* jobPath = nullptr;
  if (sd_bus_message_read(call.Message(), "(uo)", &id, &jobPath) < 0 || id == 0) {
    return {};
  }
  std::string type;
  return GetString(bus, jobPath, JobInterface, "JobType", type) ? type : std::string();
}

// 0 and the all-ones value both give 0, the same as an unreadable property. Other values round up
// to whole milliseconds: 1500 µs gives (1500+999)/1000 = 2 ms, and 20 s gives 20000. Values that
// reach the uint32 range's top are capped one below it.
uint32_t TimeoutMs(uint64_t microseconds) {
  if (microseconds == 0 || microseconds == std::numeric_limits<uint64_t>::max()) {
    return 0;
  }
  uint64_t ms = (microseconds + 999) / 1000;
  return ms >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() - 1
                                                    : static_cast<uint32_t>(ms);
}

class TSystemdService : public IService {
 public:
  // Both timeouts are read once here and never refreshed; one that cannot be read stays 0.
  TSystemdService(sd_bus* bus, std::string unit, std::string path, bool interactive)
      : bus_(bus), unit_(std::move(unit)), path_(std::move(path)), interactive_(interactive) {
    uint64_t value = 0;
    if (GetUint64(bus_, path_, ServiceInterface, "TimeoutStartUSec", value)) {
      startTimeoutMs_ = TimeoutMs(value);
    }
    if (GetUint64(bus_, path_, ServiceInterface, "TimeoutStopUSec", value)) {
      stopTimeoutMs_ = TimeoutMs(value);
    }
  }

  bool QueryStatus(TServiceStatus& status) override {
    // The queued job is read before the unit's state: a job that ends between
    // the two reads then shows as its outcome, never as the state before it.
    const std::string job = QueuedJobType(bus_, path_);
    std::string active;
    if (!GetString(bus_, path_, UnitInterface, "ActiveState", active)) {
      return false;
    }
    // Any ActiveState not listed, including inactive and failed, stays stopped.
    uint32_t state = SERVICE_STOPPED;
    if (active == "active" || active == "reloading") {
      state = SERVICE_RUNNING;
    } else if (active == "activating") {
      state = SERVICE_START_PENDING;
    } else if (active == "deactivating") {
      state = SERVICE_STOP_PENDING;
    }
    // The job adjusts only a settled state. A stop job on a unit that is still activating
    // therefore leaves it start pending.
    if (state == SERVICE_STOPPED &&
        (job == "start" || job == "restart" || job == "verify-active")) {
      state = SERVICE_START_PENDING;
    } else if (state == SERVICE_RUNNING && job == "stop") {
      state = SERVICE_STOP_PENDING;
    }
    TServiceStatus result;
    result.ServiceType = SERVICE_WIN32_OWN_PROCESS;
    result.CurrentState = state;
    if (state == SERVICE_RUNNING) {
      result.ControlsAccepted = SERVICE_ACCEPT_STOP;
    }
    // A failed unit reads as stopped; only this error code tells it apart from an inactive one.
    if (active == "failed") {
      result.Win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    }
    if (IsPendingServiceState(state)) {
      // Each pending read raises the counter, skipping 0 on wraparound, so three reads while
      // activating give 1, 2, 3. A settled read resets it, so the next pending run starts again at
      // 1.
      checkPoint_ = checkPoint_ + 1 == 0 ? 1 : checkPoint_ + 1;
      result.CheckPoint = checkPoint_;
      result.WaitHint = PendingWaitHintMs;
    } else {
      checkPoint_ = 0;
    }
    status = result;
    return true;
  }

  bool Start() override {
    TServiceStatus current;
    // A queued start job reads as start pending, so it also refuses the request. A failed unit
    // reads as stopped and may be started again.
    if (!QueryStatus(current) || current.CurrentState != SERVICE_STOPPED) {
      return false;
    }
    TCall call;
    // True means systemd accepted the job, not that the unit is running; callers poll QueryStatus.
    return CallManager(bus_, "StartUnit", "ss", call, unit_, "replace", interactive_);
  }

  bool ControlStop(TServiceStatus& status) override {
    TServiceStatus current;
    if (!QueryStatus(current)) {
      return false;
    }
    // The status is written only on this path and at the end; a failed read or a refused call
    // leaves the caller's status as it was.
    if (current.CurrentState == SERVICE_STOPPED) {
      status = current;
      return false;
    }
    TCall call;
    if (!CallManager(bus_, "StopUnit", "ss", call, unit_, "replace", interactive_)) {
      return false;
    }
    // The status is re-read after the request. If that read fails, the caller's value is kept.
    status = QueryStatus(current) ? current : status;
    return true;
  }

  uint32_t StartTimeoutMs() override { return startTimeoutMs_; }
  uint32_t StopTimeoutMs() override { return stopTimeoutMs_; }

 private:
  sd_bus* bus_;  // owned by the manager, which outlives its services
  std::string unit_;
  std::string path_;
  bool interactive_;
  // Shared by every QueryStatus call, including those made inside Start and ControlStop, so those
  // calls advance it too.
  uint32_t checkPoint_ = 0;
  uint32_t startTimeoutMs_ = 0;
  uint32_t stopTimeoutMs_ = 0;
};

class TSystemdManager : public IServiceManager {
 public:
  TSystemdManager(TBusPtr bus, bool interactive)
      : bus_(std::move(bus)), interactive_(interactive) {}

  // The access mask is ignored. The name is checked before it is turned into a unit name.
  std::unique_ptr<IService> OpenService(const std::string& serviceName, uint32_t) override {
    if (!IsValidServiceName(serviceName)) {
      return nullptr;
    }
    std::string unit = serviceName + ".service";
    TCall call;
    // LoadUnit is always sent without interactive authorisation.
    if (!CallManager(bus_.get(), "LoadUnit", "s", call, unit, nullptr)) {
      return nullptr;
    }
    const char* path = nullptr;
    // `path` points into the reply owned by `call`; it is copied into strings before `call` is
    // destroyed.
    if (sd_bus_message_read(call.Message(), "o", &path) < 0) {
      return nullptr;
    }
    std::string load;
    if (!GetString(bus_.get(), path, UnitInterface, "LoadState", load) || load == "not-found") {
      return nullptr;
    }
    return std::make_unique<TSystemdService>(bus_.get(), unit, path, interactive_);
  }

 private:
  TBusPtr bus_;
  bool interactive_;
};

}  // namespace

TSystemdServiceControl::TSystemdServiceControl(std::string busAddress, TAuthorization authorization)
    : busAddress_(std::move(busAddress)), authorization_(authorization) {}

std::unique_ptr<IServiceManager> TSystemdServiceControl::OpenManager(
    const std::string& machineName) {
  // Only the local machine is served, as "" or "localhost".
  if (!machineName.empty() && machineName != "localhost") {
    return nullptr;
  }
  sd_bus* raw = nullptr;
  if (busAddress_.empty()) {
    if (sd_bus_open_system(&raw) < 0) {
      return nullptr;
    }
  } else {
    // For an explicit address, the connection is marked as a bus client before it starts, so it
    // performs the bus handshake.
    if (sd_bus_new(&raw) < 0) {
      return nullptr;
    }
    if (sd_bus_set_address(raw, busAddress_.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
      // On any failure the raw connection is released here, because it is wrapped only after it
      // has started.
      sd_bus_unref(raw);
      return nullptr;
    }
  }
  TBusPtr bus(raw);
  // This sets the default for calls that pass no timeout, such as the property reads. CallManager
  // passes its own timeout.
  sd_bus_set_method_call_timeout(bus.get(), CallTimeoutUs);
  return std::make_unique<TSystemdManager>(std::move(bus),
                                           authorization_ == TAuthorization::Interactive);
}
