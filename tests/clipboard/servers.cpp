/*
 * Starts Xvfb, headless sway and the fake compositor as Child processes, and keeps each
 * constructor waiting until its server is usable or has failed. Xvfb reports its display through a
 * pipe, sway is probed through its socket, and the fake compositor writes a line to its log. A
 * server that fails to start leaves its address empty and the reason in m_failure, so tests check
 * the address first. The two compositors are killed before their temporary directories are
 * removed.
 */
#include "servers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    constexpr auto kStartupDeadline = 20s;

    // A socket file can exist without anyone listening, so only a completed connection counts.
    bool can_connect(const std::string& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // copy adds no terminator; the zeroed structure and the byte held back provide it.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    // Accepts wayland-1 but not wayland-1.lock. The result is empty while there is no such socket
    // or the directory cannot be read.
    std::string find_wayland_socket(const std::string& dir)
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename();
            if (name.rfind("wayland-", 0) == 0 && !name.ends_with(".lock") && entry.is_socket(error))
                return entry.path();
        }
        return {};
    }

    // Keeps the end of a long log: of 5000 bytes, the first 1000 are dropped. A file that cannot
    // be opened gives an empty string.
    std::string read_log(const std::string& path)
    {
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

} // namespace

XvfbServer::XvfbServer()
{
    // -displayfd: Xvfb takes the first free display number and writes it to the descriptor once it
    // accepts connections, so parallel test processes never race for a number.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        m_failure = "pipe2 failed";
        return;
    }
    try {
        // The number after -displayfd has to equal the last argument, under which the child
        // receives the write end of the pipe.
        m_server = Child(
            { "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset" },
            { "PATH=/usr/bin:/bin" }, "/dev/null", ready[1], 3);
    } catch (const std::exception& error) {
        m_failure = error.what();
    }
    // The child has its own copy by now. With this one closed, an exit of Xvfb ends the pipe and
    // read returns 0, instead of the loop waiting out its deadline.
    close(ready[1]);
    std::string number;
    const auto end = Clock::now() + kStartupDeadline;
    while (m_failure.empty() && Clock::now() < end) {
        pollfd readable { ready[0], POLLIN, 0 };
        // A timeout or an interrupted call only leads back to the deadline check.
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = read(ready[0], &c, 1);
        if (n <= 0) {
            m_failure = "Xvfb exited before it was ready";
            break;
        }
        // The newline shows that the number is complete: the bytes 1, 2 and newline give ":12",
        // whereas stopping at the first byte would give the wrong display.
        if (c == '\n') {
            m_display = ":" + number;
            break;
        }
        number += c;
    }
    close(ready[0]);
    if (m_display.empty() && m_failure.empty())
        m_failure = "Xvfb did not report a display in time";
}

// Destroying m_server kills and reaps Xvfb.
XvfbServer::~XvfbServer() = default;

Env XvfbServer::env() const { return { "PATH=/usr/bin:/bin", "DISPLAY=" + m_display }; }

SwayServer::SwayServer()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir_template[] = "/tmp/generator-sway-XXXXXX";
    if (!mkdtemp(dir_template)) {
        m_failure = "mkdtemp failed";
        return;
    }
    m_runtime_dir = dir_template;
    const std::string config = m_runtime_dir + "/config";
    const std::string log = m_runtime_dir + "/sway.log";
    // The temporary stream is closed at the end of this statement, so the configuration is written
    // out before sway starts.
    std::ofstream(config) << "output HEADLESS-1 resolution 800x600\nxwayland disable\n";

    const Env env = { "PATH=/usr/bin:/bin", "HOME=" + m_runtime_dir, "XDG_RUNTIME_DIR=" + m_runtime_dir,
        "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1" };
    std::vector<std::string> argv = { "sway", "-c", config };
    if (geteuid() == 0) {
        // sway will not run as root; nobody owns the runtime directory, root can still connect.
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            m_failure = "no user nobody";
            return;
        }
        // sway, running as nobody, has to read the configuration and create its socket in the
        // directory.
        for (const auto& path : { m_runtime_dir, config })
            if (chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_failure = "chown failed";
                return;
            }
        const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
        // setpriv replaces itself with the command that follows, so the pid in m_server becomes
        // sway's own.
        argv.insert(argv.begin(), { "setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups" });
    }
    chmod(m_runtime_dir.c_str(), 0700);
    // The log is opened by us (root) before the privileges are dropped.
    try {
        m_server = Child(argv, env, log);
    } catch (const std::exception& error) {
        m_failure = error.what();
        return;
    }
    const auto end = Clock::now() + kStartupDeadline;
    while (Clock::now() < end) {
        // Checking this first reports an early exit at once, along with the log, rather than after
        // the full deadline.
        if (!m_server.running()) {
            m_failure = "sway exited during start-up:\n" + read_log(log);
            return;
        }
        // Ready once its seat and data-control manager are announced, not merely its socket.
        if (const std::string socket = find_wayland_socket(m_runtime_dir); !socket.empty()
            && can_connect(socket) && detect_backend(Displays { socket, "", "" }) != Backend::None) {
            // Set only after every check has passed, so a non-empty path means a usable
            // compositor.
            m_socket = socket;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    m_failure = "sway did not open its socket in time:\n" + read_log(log);
}

SwayServer::~SwayServer()
{
    // A running server could still create files in the directory while it is being removed. The
    // later destructor of m_server finds nothing left to do.
    m_server.kill_and_reap();
    if (!m_runtime_dir.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_runtime_dir, ignored);
    }
}

Env SwayServer::env() const
{
    return { "PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + m_socket, "XDG_RUNTIME_DIR=" + m_runtime_dir };
}

FakeCompositor::FakeCompositor(const std::string& mode)
{
    char dir_template[] = "/tmp/generator-fake-XXXXXX";
    if (!mkdtemp(dir_template)) {
        m_failure = "mkdtemp failed";
        return;
    }
    m_dir = dir_template;
    const std::string socket = m_dir + "/wayland-fake";
    try {
        m_server = Child(
            { GENERATOR_FAKE_COMPOSITOR, socket, mode, m_dir }, { "PATH=/usr/bin:/bin" }, m_dir + "/log");
    } catch (const std::exception& error) {
        m_failure = error.what();
        return;
    }
    // Waiting for the line ends early if the process exits, so a crash at start-up does not cost
    // the whole deadline.
    if (wait_for_line("ready", kStartupDeadline) && can_connect(socket))
        m_socket = socket;
    else
        m_failure = "the fake compositor did not start:\n" + log();
}

FakeCompositor::~FakeCompositor()
{
    m_server.kill_and_reap();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

std::string FakeCompositor::log() const { return read_log(m_dir + "/log"); }

// Reads the log afresh every 20 ms. The search comes before the deadline and exit checks, so a
// line already there is found even with a zero deadline or an exited server.
bool FakeCompositor::wait_for_line(const std::string& line, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        // The newlines on both sides allow only whole lines to match: "ready" is not found in
        // "already". The one put before the log lets its first line match too.
        if (("\n" + log()).find("\n" + line + "\n") != std::string::npos)
            return true;
        if (Clock::now() >= end || !m_server.running())
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace generator::clipboard::test
