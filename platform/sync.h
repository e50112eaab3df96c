// RAII wrappers over pthread mutexes and condition variables.
//
// The library's locks are plain pthread mutexes because several live inside public C
// records (light_sensor.lock) and must be set up with default attributes. Condition
// variables run on CLOCK_MONOTONIC so that timed waits follow the work-queue clock.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

namespace lumen {

class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexGuard() { pthread_mutex_unlock(&m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    pthread_mutex_t &mutex() { return m_; }

  private:
    pthread_mutex_t &m_;
};

class CondVar {
  public:
    CondVar() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cv_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~CondVar() { pthread_cond_destroy(&cv_); }
    CondVar(const CondVar &) = delete;
    CondVar &operator=(const CondVar &) = delete;

    void wait(pthread_mutex_t &m) { pthread_cond_wait(&cv_, &m); }
    // Waits until the absolute CLOCK_MONOTONIC time `deadline_ns` at the latest.
    void wait_until_ns(pthread_mutex_t &m, uint64_t deadline_ns) {
        timespec ts;
        ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
        ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
        pthread_cond_timedwait(&cv_, &m, &ts);
    }
    void signal() { pthread_cond_signal(&cv_); }
    void broadcast() { pthread_cond_broadcast(&cv_); }

  private:
    pthread_cond_t cv_;
};

}  // namespace lumen
