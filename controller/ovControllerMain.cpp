/*
 * Decides the controller's action from its command line and runs it. HasSwitch tests each switch
 * word. RunController records SILENT, picks the first of START, STOP and RESTART that is present,
 * runs it on the service through the given IServiceControl, and turns the result into the
 * outcome's text, kind and exit code.
 */
#include "controller/ovControllerMain.h"

#include "platform/text/ovText.h"
#include "services/hvServices.h"

// The word is converted once; each argument needs a prefix and at least one more character, so "-"
// and "/" alone never match.
bool HasSwitch(const std::vector<std::string>& arguments, std::string_view word) {
  const std::u16string wideWord = Utf8ToWide(word);
  for (const std::string& argument : arguments) {
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
      continue;
    }
    // The whole rest of the argument is compared, so "-STARTX" does not match START.
    if (SameTextNoCase(Utf8ToWide(std::string_view(argument).substr(1)), wideWord)) {
      return true;
    }
  }
  return false;
}

TControllerOutcome RunController(const std::vector<std::string>& arguments,
                                 IServiceControl& control) {
  TControllerOutcome outcome;
  // SILENT is recorded even when no action follows.
  outcome.Silent = HasSwitch(arguments, "SILENT");
  bool succeeded = false;
  const char* success = nullptr;
  const char* failure = nullptr;
  if (HasSwitch(arguments, "START")) {
    succeeded = StartServiceAndWait(control, "", ControllerServiceName);
    success = "The Orvella Monitor was successfully started.";
    failure = "Failed starting the Orvella Monitor.";
  } else if (HasSwitch(arguments, "STOP")) {
    succeeded = StopServiceAndWait(control, "", ControllerServiceName);
    success = "The Orvella Monitor was successfully stopped.";
    failure = "Failed stopping the Orvella Monitor.";
  } else if (HasSwitch(arguments, "RESTART")) {
    // A failed stop is ignored, so RESTART on a stopped service succeeds whenever the start does.
    StopServiceAndWait(control, "", ControllerServiceName);  // the start decides
    succeeded = StartServiceAndWait(control, "", ControllerServiceName);
    success = "The Orvella Monitor was successfully restarted.";
    failure = "Failed restarting the Orvella Monitor.";
  } else {
    // No action: empty text, Information and exit code 0.
    return outcome;
  }
  outcome.Text = succeeded ? success : failure;
  outcome.Kind = succeeded ? TMessageKind::Information : TMessageKind::Error;
  outcome.ExitCode = succeeded ? 0 : 1;
  return outcome;
}
