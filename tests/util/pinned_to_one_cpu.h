#pragma once

// Pins the calling thread (and the threads it starts) to the CPU it runs on, for tests of what
// happens on a one-CPU machine; the thread's CPUs come back at the end of the scope.

#include <sched.h>

class PinnedToOneCpu {
public:
    PinnedToOneCpu()
    {
        m_saved = sched_getaffinity(0, sizeof m_all, &m_all) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        m_pinned = m_saved && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCpu()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_all, &m_all);
    }
    PinnedToOneCpu(const PinnedToOneCpu&) = delete;
    PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

    // False when the affinity could not be read or set: the test cannot say anything.
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_all {};
    bool m_saved = false;
    bool m_pinned = false;
};
