/*
 * Implements the scripted fake. TFakeServiceControl holds every service's script, read position,
 * call log, virtual clock and counts of open handles. The manager and service handles it hands out
 * keep a reference to it and update that shared state as they are used. Opening and destroying
 * handles adjusts the counts that HandlesClosed checks.
 */
#include "platform/services/ovFakeServiceControl.h"

#include <algorithm>

TServiceStatus FakeStatus(uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
  TServiceStatus status;
  status.ServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.CurrentState = state;
  status.CheckPoint = checkPoint;
  status.WaitHint = waitHint;
  return status;
}

TFakeStatusRead FailedRead() {
  return TFakeStatusRead{false, {}};
}

class TFakeServiceHandle : public IService {
 public:
  TFakeServiceHandle(TFakeServiceControl& owner, std::string name)
      : owner_(owner), name_(std::move(name)) {
    ++owner_.openServices_;
  }
  ~TFakeServiceHandle() override {
    --owner_.openServices_;
    owner_.calls_.push_back("CloseService");
  }

  bool QueryStatus(TServiceStatus& status) override {
    owner_.calls_.push_back("Query");
    const TFakeService& service = owner_.services_.at(name_);
    if (service.Reads.empty()) {
      return false;
    }
    size_t& next = owner_.nextRead_[name_];
    // The read index is clamped to the last entry, so with three scripted reads the fourth and
    // later calls all answer the third; a failed read leaves the caller's status untouched.
    const TFakeStatusRead& read = service.Reads[std::min(next, service.Reads.size() - 1)];
    ++next;
    if (read.Ok) {
      status = read.Status;
    }
    return read.Ok;
  }

  bool Start() override {
    owner_.calls_.push_back("Start");
    return owner_.services_.at(name_).AcceptStart;
  }

  bool ControlStop(TServiceStatus& status) override {
    owner_.calls_.push_back("Stop");
    const TFakeService& service = owner_.services_.at(name_);
    if (service.AcceptStop) {
      status = service.StopStatus;
      return true;
    }
    // A refused stop fills in the status only when the script gives one.
    if (service.StopRefusalStatus) {
      status = *service.StopRefusalStatus;
    }
    return false;
  }

  uint32_t StartTimeoutMs() override { return owner_.services_.at(name_).StartTimeoutMs; }
  uint32_t StopTimeoutMs() override { return owner_.services_.at(name_).StopTimeoutMs; }

 private:
  TFakeServiceControl& owner_;
  std::string name_;
};

class TFakeManager : public IServiceManager {
 public:
  explicit TFakeManager(TFakeServiceControl& owner) : owner_(owner) { ++owner_.openManagers_; }
  ~TFakeManager() override {
    // The open-service count covers the whole fake, so any service handle still alive when a
    // manager closes marks the order as wrong.
    if (owner_.openServices_ != 0) {
      owner_.closedOutOfOrder_ = true;
    }
    --owner_.openManagers_;
    owner_.calls_.push_back("CloseManager");
  }

  std::unique_ptr<IService> OpenService(const std::string& serviceName, uint32_t access) override {
    owner_.calls_.push_back("OpenService " + serviceName + " " + std::to_string(access));
    auto found = owner_.services_.find(serviceName);
    // Refused when the name is unknown or any requested right is denied; the call is logged either
    // way.
    if (found == owner_.services_.end() || (found->second.DeniedAccess & access) != 0) {
      return nullptr;
    }
    return std::make_unique<TFakeServiceHandle>(owner_, serviceName);
  }

 private:
  TFakeServiceControl& owner_;
};

void TFakeServiceControl::AddService(const std::string& name, TFakeService service) {
  services_[name] = std::move(service);
  // Replacing a service also restarts its script from the first read.
  nextRead_[name] = 0;
}

std::unique_ptr<IServiceManager> TFakeServiceControl::OpenManager(const std::string&) {
  calls_.push_back("OpenManager");
  if (!managerAvailable_) {
    return nullptr;
  }
  return std::make_unique<TFakeManager>(*this);
}

void TFakeServiceControl::Sleep(uint32_t ms) {
  calls_.push_back("Sleep " + std::to_string(ms));
  tick_ += ms;
}

size_t TFakeServiceControl::Count(const std::string& call) const {
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}
