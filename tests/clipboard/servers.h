#pragma once

// Display servers the clipboard tests start for themselves: Xvfb on a display number it picks
// itself, and headless sway in a private runtime directory (as an unprivileged user when the tests
// run as root, since sway refuses to run as root). Both are torn down when the object goes.

#include <chrono>
#include <string>

#include "clipboard/clipboard.h"
#include "process.h"

namespace generator::clipboard::test {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; } // ":N"; empty when it failed to start
    const std::string& failure() const { return m_failure; }
    // The environment for X11 clients of this server.
    Env env() const;
    // SIGSTOP and SIGCONT make a server that accepts connections and then says nothing.
    void signal(int sig) { m_server.signal(sig); }

private:
    Child m_server;
    std::string m_display;
    std::string m_failure;
};

class SwayServer {
public:
    SwayServer();
    ~SwayServer();
    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    // Absolute path of the compositor's socket; empty when it failed to start.
    const std::string& socket() const { return m_socket; }
    const std::string& failure() const { return m_failure; }
    // The environment for Wayland clients of this compositor (WAYLAND_DISPLAY as an absolute path).
    Env env() const;
    void signal(int sig) { m_server.signal(sig); }

private:
    std::string m_runtime_dir;
    Child m_server;
    std::string m_socket;
    std::string m_failure;
};

// The fake compositor of fake_compositor/ (a seat and the data-control managers named by mode:
// "both", "wlr" or "none"), on a socket in a private directory. It logs what clients do.
class FakeCompositor {
public:
    explicit FakeCompositor(const std::string& mode);
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    const std::string& socket() const { return m_socket; } // empty when it failed to start
    const std::string& failure() const { return m_failure; }
    const std::string& dir() const { return m_dir; }
    std::string log() const;
    // Waits until the log holds line; false if it did not come in time.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds deadline);

private:
    std::string m_dir;
    Child m_server;
    std::string m_socket;
    std::string m_failure;
};

} // namespace generator::clipboard::test
