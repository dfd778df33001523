// ovMonitorController: starts, stops or restarts the monitor service from
// the command line and tells the outcome, unless told to be silent.
//
//   ovMonitorController [-|/]START | STOP | RESTART  [-|/]SILENT
//
// Exit code 0 on success and when no action was asked for, 1 when the
// action failed.
#include <string>
#include <vector>

#include "controller/ovControllerMain.h"
#include "controller/ovControllerMessage.h"
#include "platform/services/ovServiceControl.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  TControllerOutcome outcome = RunController(arguments, ServiceControl());
  if (outcome.Text.empty() || outcome.Silent) {
    return outcome.ExitCode;
  }
  if (DisplayReachable()) {
    ShowMessageBox(outcome.Kind, outcome.Text);
  } else {
    ShowOnTerminal(outcome.Kind, outcome.Text);
  }
  return outcome.ExitCode;
}
