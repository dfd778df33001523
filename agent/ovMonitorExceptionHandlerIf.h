// The interface an application's exception handler implements so that the
// monitoring agent can attach to it.
//
// The application hands a reference to MonitorAgent().Register. The agent
// calls Attach on the registering thread right after the application's
// identity and status 1 are queued, and Detach on the thread that destroys the
// agent (at process exit). Neither call receives an argument: the handler
// reaches the agent through the process-wide MonitorAgent(). From then on the
// handler passes exception texts to TMonitorAgent::HandOverException, from any
// thread (never from an asynchronous signal handler).
//
// The reference is counted (std::shared_ptr): the agent keeps the handler alive
// from Register until it has called Detach.
#pragma once

#include <memory>

class IAttachMonitorToExceptionHandler {
 public:
  // Identifier of the interface, kept for handlers that are looked up by it.
  static constexpr const char* kInterfaceId = "{0C61DF6C-0EB6-4DCD-82D4-59E5E9690A60}";

  virtual ~IAttachMonitorToExceptionHandler() = default;

  virtual void Attach() = 0;
  virtual void Detach() = 0;
};

using TExceptionHandlerRef = std::shared_ptr<IAttachMonitorToExceptionHandler>;
