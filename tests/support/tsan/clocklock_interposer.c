// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Preloaded into ThreadSanitizer runs only. This toolchain's ThreadSanitizer
// does not intercept pthread_mutex_clocklock, which libstdc++ uses for a
// timed lock on the steady clock, so it misses those acquisitions and then
// reports their unlocks as unlocks of a mutex nobody holds. Taking the lock
// through pthread_mutex_timedlock, which it does intercept, lets it see them.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <time.h>

static struct timespec realtime_deadline(clockid_t clock, const struct timespec* deadline) {
  struct timespec now_on_clock;
  struct timespec now_real;
  clock_gettime(clock, &now_on_clock);
  clock_gettime(CLOCK_REALTIME, &now_real);
  long long left_ns =
      (long long)(deadline->tv_sec - now_on_clock.tv_sec) * 1000000000LL + (deadline->tv_nsec - now_on_clock.tv_nsec);
  if (left_ns < 0) left_ns = 0;
  long long real_ns = (long long)now_real.tv_nsec + left_ns % 1000000000LL;
  struct timespec out;
  out.tv_sec = now_real.tv_sec + (time_t)(left_ns / 1000000000LL) + (time_t)(real_ns / 1000000000LL);
  out.tv_nsec = (long)(real_ns % 1000000000LL);
  return out;
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
  if (deadline == NULL || deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000L) return EINVAL;
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
  const struct timespec real = clock == CLOCK_REALTIME ? *deadline : realtime_deadline(clock, deadline);
  return pthread_mutex_timedlock(mutex, &real);
}
