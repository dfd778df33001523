// A mutex that spins a little before it sleeps (glibc's adaptive kind), for
// a lock held for a few hundred nanoseconds by many threads: a thread that
// finds it taken usually gets it without a system call. Meets the standard
// Lockable requirements; waits on it go through std::condition_variable_any.
#pragma once

#include <pthread.h>

class TAdaptiveMutex {
 public:
  TAdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&Mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~TAdaptiveMutex() { pthread_mutex_destroy(&Mutex_); }
  TAdaptiveMutex(const TAdaptiveMutex&) = delete;
  TAdaptiveMutex& operator=(const TAdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&Mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&Mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&Mutex_); }

 private:
  pthread_mutex_t Mutex_;
};
