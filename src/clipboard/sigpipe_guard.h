#pragma once

// Writing to a pipe or socket whose reader has gone raises SIGPIPE, whose default action ends the
// whole process. The host's handlers are its own business, so instead of changing them we block
// SIGPIPE on the serving thread only: a write then fails with EPIPE and the signal stays pending on
// this thread, where discard_pending() consumes it.

#include <signal.h>

namespace generator::clipboard {

class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    // Consumes a SIGPIPE raised by this thread's writes, so that restoring the mask later does not
    // deliver it. Call after a write failed with EPIPE.
    static void discard_pending();

private:
    sigset_t m_previous;
    bool m_was_blocked = false;
};

} // namespace generator::clipboard
