#pragma once

// Child processes for the clipboard tests: readers and writers such as xclip and wl-paste, and the
// display servers. Every child has a deadline and is killed when its handle goes away, so a hung
// reader fails a test instead of hanging the suite.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace generator::clipboard::test {

using Env = std::vector<std::string>; // NAME=value entries; the child sees only these

struct RunResult {
    int exit_code = -1; // -1 when killed by a signal or the deadline
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs argv with the given environment, feeds input to its stdin and collects stdout and stderr.
RunResult run(const std::vector<std::string>& argv, const Env& env, const std::string& input = {},
    std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A child left running in the background; its stdout and stderr go to log_path (or /dev/null).
// Killed (SIGKILL to its process group) and reaped on destruction.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const Env& env, const std::string& log_path = "/dev/null",
        int pass_fd = -1, int pass_as = -1);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    bool running();
    // Sends sig to the child's process group.
    void signal(int sig);
    // Waits for the child to exit; its exit code, or -1 if it did not exit in time or was killed.
    int wait(std::chrono::milliseconds deadline);
    void kill_and_reap();

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

// The number of threads of this process (entries of /proc/self/task) that carry no name of their
// own. The clipboard worker is unnamed; libraries' helper threads (GLib's pools under Pango, for
// one) name themselves and come and go on their own schedule.
size_t thread_count();
// Waits (up to deadline) until thread_count() is at most count: detached workers can only be seen
// ending this way, and one that is ending may still be counted for a moment.
bool threads_come_down_to(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(30));
// The names of all threads, for messages.
std::string thread_names();
// The number of open file descriptors of this process.
size_t open_fd_count();

} // namespace generator::clipboard::test
