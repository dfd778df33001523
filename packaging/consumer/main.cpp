// A suite application that links the installed monitoring agent.
#include <cstdio>

#include "agent/ovMonitorAgent.h"

int main() {
  MonitorAgent().Register("Agent Consumer", 0x01, nullptr);
  MonitorAgent().SetStatus(2);
  const bool refused = !MonitorAgent().SetVariable(u"not a name", u"x");
  std::printf("%s %zu %d\n", MonitorAgent().InstanceName().c_str(),
              MonitorAgent().QueuedMessages().size(), refused ? 1 : 0);
  MonitorAgent().SetStatus(3);
  return 0;
}
