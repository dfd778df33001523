// Something besides the agents' connections that the service's loop waits
// for (the SNMP side): its descriptors join the loop's poll, and it is
// called on the loop's thread after every wake-up, so that it needs no
// thread or busy loop of its own.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

class TSvcPollSource {
 public:
  virtual ~TSvcPollSource() = default;
  // Appends the descriptors to wait for, and lowers `timeoutMs` (-1: no
  // limit) to when the source must run next.
  virtual void PreparePoll(std::vector<pollfd>& polls, int& timeoutMs) = 0;
  // Runs after every poll, after the connections were served, with the
  // entries PreparePoll appended (their revents filled in).
  virtual void HandlePoll(const pollfd* polls, std::size_t count) = 0;
};
