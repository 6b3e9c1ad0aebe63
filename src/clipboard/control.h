#pragma once

// What one serving job shares with the thread that started it, with later jobs and with the
// process's exit: how far it has got, the requests to end or to hand its picture over, and a
// descriptor that wakes the job's waits when one of them comes.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace generator::clipboard {

class Control {
public:
    enum class Phase { Connecting, Connected, Owning, Ended };

    // The ownership deadline counts from here, on options.clock.
    explicit Control(const ServeOptions& options);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // --- the serving thread ---

    // What is being tried now ("DISPLAY :1"), and why a display could not serve ("DISPLAY :1
    // cannot be opened"): the starting thread names them when it stops waiting.
    void attempt(std::string what);
    void attempt_failed(std::string reason);
    // "no clipboard: " and every failed attempt, joined by "and".
    std::string no_clipboard() const;
    // The X11 connection setup cannot be interrupted: marked so that later jobs do not start
    // another one on a display that does not answer.
    void begin_x11_setup(const std::string& display);
    void end_x11_setup();

    void connected(Backend backend);
    // The clipboard is ours; false (and nothing changes) when the job was to end first: it must
    // then let go, since a later job may already own the clipboard.
    bool owning();
    void ended(std::optional<std::string> connect_error);

    // Told to end (a later job started, or the starting thread gave up), or the clipboard has not
    // been taken by the deadline. Never true once the clipboard is owned.
    bool should_end() const;
    // The process is exiting: hand the picture over, then report it.
    bool exit_requested() const;
    void handed_over();

    // Readable when a request came; drain() after poll() said so.
    int wake_fd() const { return m_wake.get(); }
    void drain() const;
    // A poll timeout no longer than wanted_ms (-1: none) that still notices the deadline: before the
    // clipboard is owned, waits are cut into short slices (the clock may be a test's).
    int poll_timeout(int wanted_ms) const;

    // --- the starting thread ---

    // Waits until the job has connected, failed or ended. After `wait` without an answer the job
    // is told to end and the error names what it was trying ("... does not answer").
    Result<void, std::string> wait_connected(std::chrono::milliseconds wait);

    // --- later jobs and the exit ---

    void tell_to_end();
    // Whether this job is stuck in the X11 setup of display after its starter gave up on it.
    bool x11_setup_hangs(const std::string& display) const;
    // Asks for the hand-over at exit; false when there is nothing to hand over (told to end,
    // ended, or never connected).
    bool request_exit();
    // Waits until the hand-over is done or the job ended, at most until deadline; whether it was.
    bool wait_handed_over(std::chrono::steady_clock::time_point deadline);

private:
    void wake() const;

    ServeOptions::Clock m_clock;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::milliseconds m_ownership_deadline;
    util::UniqueFd m_wake;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Connecting;
    std::optional<std::string> m_connect_error;
    std::string m_attempt;
    std::vector<std::string> m_failures;
    std::string m_x11_setup; // the display whose setup is running
    bool m_told_to_end = false;
    bool m_starter_gave_up = false;
    bool m_exit_requested = false;
    bool m_handed_over = false;
};

} // namespace generator::clipboard
