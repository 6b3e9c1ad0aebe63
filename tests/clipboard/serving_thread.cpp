/*
 * Runs serve_png_until_replaced on a worker thread and reports its start, end and error through a
 * State owned jointly by both sides. The worker writes State under its mutex and notifies, and the
 * wait functions sleep on the same condition variable. Destruction asks a worker that still runs
 * to stop, then joins it.
 */
#include "serving_thread.h"

#include <gtest/gtest.h>

namespace generator::clipboard::test {

ServingThread::ServingThread(
    std::vector<uint8_t> data, Displays displays, std::function<void()> stop, ServeOptions options)
    : m_state(std::make_shared<State>())
    , m_stop(std::move(stop))
{
    // Replaces any on_serving the caller set. It captures the shared state, not this, so it stays
    // valid in a detached thread.
    options.on_serving = [state = m_state](Backend backend) {
        std::lock_guard lock(state->mutex);
        state->serving = backend;
        state->changed.notify_all();
    };
    m_thread = std::thread([state = m_state, data = std::move(data), displays = std::move(displays),
                               options = std::move(options)]() mutable {
        auto result = serve_png_until_replaced(std::move(data), displays, options);
        std::lock_guard lock(state->mutex);
        state->finished = true;
        if (!result)
            state->error = result.error();
        state->changed.notify_all();
    });
}

ServingThread::~ServingThread()
{
    // A zero deadline only polls the flag; calling an empty m_stop would throw.
    if (!wait_finished(std::chrono::milliseconds(0)) && m_stop)
        m_stop();
    if (wait_finished(std::chrono::seconds(30))) {
        m_thread.join();
    } else {
        ADD_FAILURE() << "the clipboard facility did not end after being replaced";
        m_thread.detach(); // the state it uses is shared, not ours
    }
}

std::optional<Backend> ServingThread::wait_serving(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_state->mutex);
    // finished also ends the wait, so a facility that fails at once does not use up the deadline.
    m_state->changed.wait_for(lock, deadline, [&] { return m_state->serving || m_state->finished; });
    return m_state->serving;
}

bool ServingThread::wait_finished(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, deadline, [&] { return m_state->finished; });
}

std::optional<std::string> ServingThread::error()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

} // namespace generator::clipboard::test
