/*
 * Keeps one job's progress and requests behind a single mutex and signals changes in two ways. The
 * condition variable wakes threads blocked in wait_connected() or wait_handed_over(), while the
 * eventfd wakes the serving thread out of poll(). A request sets its flag under the lock before it
 * writes the eventfd, so a thread that wakes and asks should_end() or exit_requested() finds the
 * flag set. Once the phase is Owning, neither the deadline nor a request to end stops the job.
 */
#include "clipboard/control.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace generator::clipboard {
namespace {

    // Before the clipboard is owned a wait lasts at most this long, so that the deadline is seen on
    // any clock. The phase takes milliseconds when the display answers, so this costs nothing.
    constexpr int kUnownedPollSliceMs = 20;

    std::string joined(const std::vector<std::string>& parts)
    {
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : " and ") + part;
        return text;
    }

} // namespace

// An empty options.clock falls back to steady_clock. m_clock is declared before m_started, so it
// is ready when m_started calls it.
Control::Control(const ServeOptions& options)
    : m_clock(options.clock ? options.clock : ServeOptions::Clock(&std::chrono::steady_clock::now))
    , m_started(m_clock())
    , m_ownership_deadline(options.ownership_deadline)
    , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void Control::attempt(std::string what)
{
    std::lock_guard lock(m_mutex);
    m_attempt = std::move(what);
}

void Control::attempt_failed(std::string reason)
{
    std::lock_guard lock(m_mutex);
    m_failures.push_back(std::move(reason));
    // Cleared so that wait_connected() does not also report this attempt as not answering.
    m_attempt.clear();
}

std::string Control::no_clipboard() const
{
    std::lock_guard lock(m_mutex);
    return "no clipboard: " + joined(m_failures);
}

void Control::begin_x11_setup(const std::string& display)
{
    std::lock_guard lock(m_mutex);
    m_x11_setup = display;
}

void Control::end_x11_setup()
{
    std::lock_guard lock(m_mutex);
    m_x11_setup.clear();
}

void Control::connected(Backend)
{
    std::lock_guard lock(m_mutex);
    m_phase = Phase::Connected;
    m_changed.notify_all();
}

bool Control::owning()
{
    std::lock_guard lock(m_mutex);
    // Checked under the same lock that sets Owning: tell_to_end() either comes first and makes
    // this fail, or comes later and finds the clipboard owned.
    if (m_told_to_end || m_clock() - m_started >= m_ownership_deadline)
        return false;
    m_phase = Phase::Owning;
    m_changed.notify_all();
    return true;
}

void Control::ended(std::optional<std::string> connect_error)
{
    std::lock_guard lock(m_mutex);
    // Told to end before connecting, a job has no error of its own to report.
    if (m_phase == Phase::Connecting && !m_told_to_end)
        m_connect_error = std::move(connect_error);
    m_phase = Phase::Ended;
    m_changed.notify_all();
}

bool Control::should_end() const
{
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Owning)
        return false;
    return m_told_to_end || m_clock() - m_started >= m_ownership_deadline;
}

bool Control::exit_requested() const
{
    std::lock_guard lock(m_mutex);
    return m_exit_requested;
}

void Control::handed_over()
{
    std::lock_guard lock(m_mutex);
    m_handed_over = true;
    m_changed.notify_all();
}

void Control::wake() const
{
    // The eventfd adds up its writes, so several wakes before a drain() leave one readable
    // descriptor, and a single read resets it to zero.
    const uint64_t one = 1;
    (void)!write(m_wake.get(), &one, sizeof one);
}

void Control::drain() const
{
    uint64_t count = 0;
    (void)!read(m_wake.get(), &count, sizeof count);
}

int Control::poll_timeout(int wanted_ms) const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::Owning)
            return wanted_ms;
    }
    // Before owning, -1 and 500 both become 20, while 5 stays 5.
    return wanted_ms < 0 ? kUnownedPollSliceMs : std::min(wanted_ms, kUnownedPollSliceMs);
}

Result<void, std::string> Control::wait_connected(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    const bool answered = m_changed.wait_for(lock, wait, [&] { return m_phase != Phase::Connecting; });
    if (answered) {
        // Ended without a connection error: a later job told it to end first, which is as good as
        // having been replaced on the clipboard.
        if (m_phase == Phase::Ended && m_connect_error)
            return make_error(*m_connect_error);
        return {};
    }
    m_starter_gave_up = true;
    m_told_to_end = true;
    // With one failure "A" and a current attempt "B", the error reads "no clipboard: A and B does
    // not answer". It works on a copy, so m_failures keeps only real failures.
    std::vector<std::string> tried = m_failures;
    tried.push_back(m_attempt.empty() ? std::string("the display server") : m_attempt);
    tried.back() += " does not answer";
    lock.unlock();
    wake();
    return make_error("no clipboard: " + joined(tried));
}

void Control::tell_to_end()
{
    {
        std::lock_guard lock(m_mutex);
        // An owning job is left alone, since it ends when its selection is replaced.
        if (m_phase == Phase::Owning || m_phase == Phase::Ended)
            return;
        m_told_to_end = true;
    }
    wake();
}

bool Control::x11_setup_hangs(const std::string& display) const
{
    std::lock_guard lock(m_mutex);
    return m_starter_gave_up && m_x11_setup == display;
}

bool Control::request_exit()
{
    {
        std::lock_guard lock(m_mutex);
        // Only a job in Connected or Owning that was not told to end gets past this.
        if (m_told_to_end || m_phase == Phase::Ended || m_phase == Phase::Connecting)
            return false;
        m_exit_requested = true;
    }
    wake();
    return true;
}

bool Control::wait_handed_over(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // ended() also satisfies the wait, so a job that fails during the hand-over does not hold the
    // exit until the deadline.
    return m_changed.wait_until(lock, deadline, [&] { return m_handed_over || m_phase == Phase::Ended; });
}

} // namespace generator::clipboard
