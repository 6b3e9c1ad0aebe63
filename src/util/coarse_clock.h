#pragma once

// A monotonic clock read at a few nanoseconds a call, at the kernel tick's resolution (a few
// milliseconds): for budgets of tens of milliseconds and more, checked far more often than that.

#include <chrono>
#include <ctime>

namespace generator {

struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

} // namespace generator
