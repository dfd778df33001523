// How fast traps leave: a token bucket of `perSecond` notifications per
// second with bursts of up to `burst`. A trap receiver reads one UDP socket
// whose buffer holds a few hundred datagrams; a burst sent at full speed
// overflows it, and those traps are lost where nobody can count them.
// Paced, they wait in the service's queue instead, where a bound and a
// counter keep account.
//
// Threads: one (the service's loop); times are monotonic milliseconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

class TSvcTrapPacer {
 public:
  // perSecond 0: no limit.
  TSvcTrapPacer(uint32_t perSecond, uint32_t burst, uint64_t nowMs)
      : PerSecond_(perSecond),
        Burst_(std::max<uint32_t>(burst, 1)),
        Tokens_(Burst_),
        LastMs_(nowMs) {}

  // Takes one send if one is allowed at `nowMs`.
  bool TryTake(uint64_t nowMs) {
    if (PerSecond_ == 0) {
      return true;
    }
    Refill(nowMs);
    if (Tokens_ < 1.0) {
      return false;
    }
    Tokens_ -= 1.0;
    return true;
  }

  // Milliseconds until the next send is allowed (0: now).
  uint64_t WaitMs(uint64_t nowMs) {
    if (PerSecond_ == 0) {
      return 0;
    }
    Refill(nowMs);
    if (Tokens_ >= 1.0) {
      return 0;
    }
    const double ms = std::ceil((1.0 - Tokens_) * 1000.0 / PerSecond_);
    return std::max<uint64_t>(static_cast<uint64_t>(ms), 1);
  }

 private:
  void Refill(uint64_t nowMs) {
    if (nowMs > LastMs_) {
      Tokens_ = std::min<double>(
          Burst_, Tokens_ + static_cast<double>(nowMs - LastMs_) * PerSecond_ / 1000.0);
      LastMs_ = nowMs;
    }
  }

  uint32_t PerSecond_;
  uint32_t Burst_;
  double Tokens_;
  uint64_t LastMs_;
};
