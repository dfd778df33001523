// The logic of ovMonitorController: which action its command line asks for,
// running it on the monitor service, and the message that tells the outcome.
//
// A switch is one argument made of "-" or "/" and a switch word, the word
// compared without regard to letter case (a fixed fold, whatever the
// locale). Any position counts; other arguments are ignored. "SILENT"
// suppresses the message; of "START", "STOP" and "RESTART" only the first
// present in that order runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/services/ovServiceControl.h"

// The service the controller acts on.
inline constexpr const char* ControllerServiceName = "ovMonitorSvc";

enum class TMessageKind { Information, Error };

struct TControllerOutcome {
  bool Silent = false;
  std::string Text;  // empty when no action was asked for
  TMessageKind Kind = TMessageKind::Information;
  int ExitCode = 0;  // 0 on success and when nothing was asked, 1 on failure
};

// Whether one of `arguments` is the switch `word`.
bool HasSwitch(const std::vector<std::string>& arguments, std::string_view word);

// Runs the action the arguments ask for on the service, through `control`.
TControllerOutcome RunController(const std::vector<std::string>& arguments,
                                 IServiceControl& control);
