// A lock between host threads that can neither fail nor throw: the platform's slim
// reader/writer lock, initialised statically and never torn down.
#pragma once

#include <pthread.h>

struct SRWLOCK {
  pthread_mutex_t mutex;
};
typedef SRWLOCK* PSRWLOCK;
#define SRWLOCK_INIT \
  { PTHREAD_MUTEX_INITIALIZER }

// A default mutex reports no errors a caller could act on.
inline void AcquireSRWLockExclusive(PSRWLOCK lock) { pthread_mutex_lock(&lock->mutex); }
inline void ReleaseSRWLockExclusive(PSRWLOCK lock) { pthread_mutex_unlock(&lock->mutex); }
