#pragma once

// How many CPUs the calling thread may run on (taskset, a container's cpuset), not how many are
// online: helpers beyond that only take turns with the thread that waits for them. A system call,
// where std::thread::hardware_concurrency() opens a file in sysfs on every call.

#include <algorithm>
#include <sched.h>
#include <thread>

namespace generator::util {

inline unsigned cpus_allowed()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return unsigned(CPU_COUNT(&cpus));
    static const unsigned online = std::max(1u, std::thread::hardware_concurrency());
    return online;
}

} // namespace generator::util
