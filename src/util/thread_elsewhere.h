#pragma once

// Starting a short-lived helper thread where it can run at once. The kernel tends to queue a new
// thread behind its busy creator, where it waited up to 2 ms to begin (on our VMs, against
// 0.1-0.3 ms on another CPU), so the new thread may run on any CPU of the process but the
// caller's and, when given, one more that is known to be busy.

#include <pthread.h>
#include <sched.h>

namespace generator::util {

// Starts `run(argument)` on a new joinable thread; false when no thread could be started. When the
// process has no other CPU, the thread may run anywhere.
inline bool start_thread_elsewhere(
    pthread_t& thread, void* (*run)(void*), void* argument, int also_busy = -1) noexcept
{
    pthread_attr_t attributes;
    const bool have_attributes = pthread_attr_init(&attributes) == 0;
    cpu_set_t cpus;
    if (have_attributes && sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        const int own = sched_getcpu();
        if (own >= 0 && own < CPU_SETSIZE)
            CPU_CLR(own, &cpus);
        if (also_busy >= 0 && also_busy < CPU_SETSIZE)
            CPU_CLR(also_busy, &cpus);
        if (CPU_COUNT(&cpus) > 0)
            pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
    }
    const bool started = pthread_create(&thread, have_attributes ? &attributes : nullptr, run, argument) == 0;
    if (have_attributes)
        pthread_attr_destroy(&attributes);
    return started;
}

} // namespace generator::util
