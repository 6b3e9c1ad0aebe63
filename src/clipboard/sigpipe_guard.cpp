#include "clipboard/sigpipe_guard.h"

#include <pthread.h>

#include <ctime>

namespace generator::clipboard {

SigpipeGuard::SigpipeGuard()
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &m_previous);
    m_was_blocked = sigismember(&m_previous, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard()
{
    if (m_was_blocked)
        return;
    discard_pending();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

void SigpipeGuard::discard_pending()
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec no_wait { 0, 0 };
    // Only signals pending for this thread or the process are taken; a zero timeout never waits.
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) { }
}

} // namespace generator::clipboard
