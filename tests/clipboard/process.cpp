/*
 * Starts child processes, each leading its own process group, and sees them to their end. run
 * serves one child's three pipes from a single poll loop until the child exits or the deadline
 * kills its group. Child keeps a process in the background and records in m_reaped that its status
 * was collected, after which the pid is not signalled or waited for again. The remaining functions
 * read /proc/self, so that a test can compare its threads and descriptors before and after.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace generator::clipboard::test {
namespace {

    using Clock = std::chrono::steady_clock;

    // Ties the init calls to their destroy calls, so an exception out of spawn still releases both
    // objects. Descriptor actions have to be added before the setup is passed to spawn.
    struct SpawnSetup {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        SpawnSetup()
        {
            posix_spawn_file_actions_init(&actions);
            posix_spawnattr_init(&attributes);
            // Own process group (so that a whole pipeline can be killed), default signals, nothing blocked:
            // the serving threads block SIGPIPE and children must not inherit that.
            sigset_t none, defaults;
            sigemptyset(&none);
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setsigdefault(&attributes, &defaults);
            // Group 0 makes the child's own pid its group id, which is why kill(-pid) reaches the
            // child and the helpers that stay in its group.
            posix_spawnattr_setpgroup(&attributes, 0);
            // Each attribute set above takes effect only if its flag is named here.
            posix_spawnattr_setflags(
                &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        ~SpawnSetup()
        {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    };

    // The pointer arrays borrow from argv and env and end in a null pointer, as posix_spawnp
    // requires. argv must hold at least the program name.
    pid_t spawn(const std::vector<std::string>& argv, const Env& env, SpawnSetup& setup)
    {
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }

    // Close-on-exec keeps the pipe ends out of children unless a dup2 action copies them. A child
    // that inherited the write end of its own stdin would never read end of file.
    void make_pipe(int fds[2])
    {
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }

    size_t count_entries(const char* path)
    {
        size_t count = 0;
        if (DIR* dir = opendir(path)) {
            while (dirent* entry = readdir(dir))
                count += entry->d_name[0] != '.';
            closedir(dir);
        }
        return count;
    }

    // A normal exit gives 0 to 255, so -1 cannot be confused with a real exit code.
    int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

RunResult run(const std::vector<std::string>& argv, const Env& env, const std::string& input,
    std::chrono::milliseconds deadline)
{
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
    const pid_t pid = spawn(argv, env, setup);
    // While this process held the write ends of the output pipes, read could not report end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Non-blocking ends let drain read until nothing is left, and let a large write go through in
    // part instead of stalling the loop while the child waits for its output to be read.
    for (int fd : { in[1], out[0], err[0] })
        fcntl(fd, F_SETFL, O_NONBLOCK);

    RunResult result;
    int input_fd = in[1];
    size_t written = 0;
    // Closing at once gives the child an empty stdin. From here on, -1 marks a descriptor as
    // closed.
    if (input.empty()) {
        close(input_fd);
        input_fd = -1;
    }
    int outputs[2] = { out[0], err[0] };
    std::string* sinks[2] = { &result.out, &result.err };
    const auto end = Clock::now() + deadline;
    int status = 0;
    bool exited = false;
    char buffer[65536];
    // End of file or a real error closes the pipe; EAGAIN and EINTR leave it open for the next
    // round.
    auto drain = [&](int index) {
        for (;;) {
            const ssize_t n = read(outputs[index], buffer, sizeof buffer);
            if (n > 0) {
                sinks[index]->append(buffer, size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(outputs[index]);
                outputs[index] = -1;
            }
            return;
        }
    };
    while (outputs[0] >= 0 || outputs[1] >= 0 || input_fd >= 0) {
        if (Clock::now() >= end) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        for (int fd : outputs)
            if (fd >= 0)
                fds[count++] = { fd, POLLIN, 0 };
        if (input_fd >= 0)
            fds[count++] = { input_fd, POLLOUT, 0 };
        // The 50 ms limit brings the loop back to the deadline and exit checks even when no pipe
        // changes. The result can be ignored, since the calls below do not block.
        poll(fds, count, 50);
        for (int i = 0; i < 2; ++i)
            if (outputs[i] >= 0)
                drain(i);
        if (input_fd >= 0) {
            const ssize_t n = write(input_fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += size_t(n);
            // After a partial write the rest follows later: if 65536 of 100000 bytes were taken,
            // the next round offers 34464. A real error drops the remaining input without failing
            // the run.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(input_fd);
                input_fd = -1;
            }
        }
        // A child that forked a helper which keeps our pipes open (as xclip -i does) has still
        // finished once it has exited itself.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            // Output written just before the exit may still be in the pipes, so they are drained
            // once more. Waiting for end of file could last as long as a helper holds them.
            exited = true;
            for (int i = 0; i < 2; ++i)
                if (outputs[i] >= 0)
                    drain(i);
            break;
        }
    }
    for (int fd : { input_fd, outputs[0], outputs[1] })
        if (fd >= 0)
            close(fd);
    if (!exited)
        waitpid(pid, &status, 0);
    // A child that exited by itself just before the kill still counts as timed out.
    result.exit_code = result.timed_out ? -1 : exit_code_of(status);
    return result;
}

Child::Child(const std::vector<std::string>& argv, const Env& env, const std::string& log_path, int pass_fd,
    int pass_as)
{
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &setup.actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Copying descriptor 1 makes both streams share one opening of the log.
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    if (pass_fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, pass_fd, pass_as);
    m_pid = spawn(argv, env, setup);
}

// The source is left with -1, meaning no child, so its destructor kills nothing.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_status(other.m_status)
    , m_reaped(other.m_reaped)
{
}

Child& Child::operator=(Child&& other) noexcept
{
    // Without this test, moving an object to itself would kill the child it should keep.
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
        m_reaped = other.m_reaped;
    }
    return *this;
}

Child::~Child() { kill_and_reap(); }

// Collects the exit status as a side effect and keeps it for wait.
bool Child::running()
{
    if (m_pid < 0 || m_reaped)
        return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_reaped = true;
    return !m_reaped;
}

void Child::signal(int sig)
{
    // A pid of -1 must not get here: negated, it would name process 1.
    if (m_pid > 0 && !m_reaped)
        kill(-m_pid, sig);
}

// Running out of time leaves the child running.
int Child::wait(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (running()) {
        if (Clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_pid < 0 ? -1 : exit_code_of(m_status);
}

// Further calls do nothing, because m_pid ends at -1. SIGKILL also ends a process halted by
// SIGSTOP, so the blocking waitpid returns.
void Child::kill_and_reap()
{
    if (m_pid < 0)
        return;
    if (!m_reaped) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_reaped = true;
    }
    m_pid = -1;
}

namespace {

    std::vector<std::string> task_names()
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                // A thread may end before its name is read; it is then listed with an empty name.
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

} // namespace

// A new thread inherits its creator's name, so unnamed ones match the process name. With threads
// named test, test and pool in a process named test, the count is 2.
size_t thread_count()
{
    std::string own;
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, own);
    size_t count = 0;
    for (const auto& name : task_names())
        count += name == own;
    return count;
}

bool threads_come_down_to(size_t count, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (thread_count() > count) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string thread_names()
{
    std::string list;
    for (const auto& name : task_names())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

size_t open_fd_count()
{
    // The directory stream itself holds one descriptor while counting.
    return count_entries("/proc/self/fd") - 1;
}

} // namespace generator::clipboard::test
