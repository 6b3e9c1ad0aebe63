/*
 * Puts one PNG on the desktop clipboard through the first display server that accepts it, Wayland
 * before X11, and records why each one failed. Job::create builds a job and registers its Control;
 * Job::run then connects, serves and unregisters it on the serving thread. That Control is the
 * state shared between the serving thread and the one in wait_connected. The display names are
 * gathered up front in Displays, so connecting never reads the environment.
 */
#include "clipboard/clipboard.h"

#include <cstdlib>
#include <utility>

#include "clipboard/control.h"
#include "clipboard/registry.h"
#include "clipboard/sigpipe_guard.h"
#include "clipboard/wayland_clipboard.h"
#include "clipboard/x11_clipboard.h"

namespace generator::clipboard {
namespace {

    std::string environment(const char* name)
    {
        // getenv returns null for an unset variable, so unset and empty look the same to the
        // callers.
        const char* value = std::getenv(name);
        return value ? value : "";
    }

    std::string wayland_name(const Displays& displays)
    {
        return "WAYLAND_DISPLAY "
            + (displays.wayland_display.empty() ? displays.wayland_socket : displays.wayland_display);
    }

} // namespace

const char* backend_name(Backend backend)
{
    switch (backend) {
    case Backend::WaylandExtDataControl:
        return "ext-data-control";
    case Backend::WaylandWlrDataControl:
        return "wlr-data-control";
    case Backend::X11:
        return "x11";
    case Backend::None:
        break;
    }
    return "none";
}

Displays Displays::from_environment()
{
    Displays displays;
    displays.x11 = environment("DISPLAY");
    // Like libwayland: a relative name lives in XDG_RUNTIME_DIR. Unset means no Wayland session.
    displays.wayland_display = environment("WAYLAND_DISPLAY");
    // With XDG_RUNTIME_DIR=/run/user/1000, "wayland-1" becomes "/run/user/1000/wayland-1", while
    // "/tmp/w" is kept as it is. A relative name without a runtime directory leaves the socket
    // empty but the name set, which connect_and_serve uses to choose its message.
    const std::string& wayland = displays.wayland_display;
    if (!wayland.empty() && wayland.front() == '/')
        displays.wayland_socket = wayland;
    else if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !wayland.empty() && !runtime.empty())
        displays.wayland_socket = runtime + "/" + wayland;
    return displays;
}

Backend detect_backend(const Displays& displays)
{
    // This Control belongs to the probe alone and is never registered, so making a job does not
    // end the probe.
    Control control { ServeOptions {} };
    if (!displays.wayland_socket.empty()) {
        if (auto session = wayland::Session::connect(displays.wayland_socket, control);
            session && (*session)->backend() != Backend::None)
            return (*session)->backend();
    }
    if (!displays.x11.empty() && x11::reachable(displays.x11))
        return Backend::X11;
    return Backend::None;
}

Backend detect_backend() { return detect_backend(Displays::from_environment()); }

std::shared_ptr<Job> Job::create(std::vector<uint8_t> png, Displays displays, ServeOptions options)
{
    // The constructor is private, so make_shared cannot call it.
    std::shared_ptr<Job> job(new Job(std::move(png), std::move(displays), std::move(options)));
    Registry::instance().add(job->m_control);
    return job;
}

// m_control is built from m_options, since the parameter has been moved from by then; this needs
// m_options declared before m_control.
Job::Job(std::vector<uint8_t> png, Displays displays, ServeOptions options)
    : m_png(std::move(png))
    , m_displays(std::move(displays))
    , m_options(std::move(options))
    , m_control(std::make_shared<Control>(m_options))
{
}

Job::~Job()
{
    // Covers a job dropped without being run. After run() both calls come a second time, so they
    // must accept a repeat.
    m_control->ended(std::nullopt);
    Registry::instance().remove(m_control.get());
}

// Good for one call per job: the picture is emptied at the end.
Result<void, std::string> Job::run()
{
    SigpipeGuard sigpipe;
    auto result = connect_and_serve();
    m_control->ended(result ? std::nullopt : std::optional<std::string>(result.error()));
    Registry::instance().remove(m_control.get());
    // The picture goes with the job's end, not with the last reference to the job.
    std::vector<uint8_t>().swap(m_png);
    return result;
}

Result<void, std::string> Job::wait_connected() { return m_control->wait_connected(m_options.connect_wait); }

Result<void, std::string> Job::connect_and_serve()
{
    Control& control = *m_control;
    // The connection is recorded before the callback runs, so the callback cannot hold that up.
    auto on_connected = [&](Backend backend) {
        control.connected(backend);
        if (m_options.on_connected)
            m_options.on_connected(backend);
    };
    // ext data-control, then wlr data-control, then X11 (directly or through XWayland). A compositor
    // without data-control (GNOME, Weston) leaves only X11.
    if (m_displays.wayland_socket.empty()) {
        control.attempt_failed(m_displays.wayland_display.empty()
                ? "WAYLAND_DISPLAY is not set"
                : wayland_name(m_displays) + " cannot be found (XDG_RUNTIME_DIR is not set)");
    } else {
        control.attempt(wayland_name(m_displays));
        auto session = wayland::Session::connect(m_displays.wayland_socket, control);
        // From here the outcome is final: an error while serving is returned and X11 is not tried.
        if (session && (*session)->backend() != Backend::None) {
            on_connected((*session)->backend());
            return (*session)->serve(m_png, m_options, control);
        }
        control.attempt_failed(wayland_name(m_displays)
            + (session ? " offers no data-control clipboard" : " cannot be reached"));
    }
    // Checked before X11, so that a job told to end during the Wayland attempt does not open
    // another connection.
    if (control.should_end())
        return make_error(std::string("ended before connecting"));

    if (m_displays.x11.empty()) {
        control.attempt_failed("DISPLAY is not set");
    } else if (Registry::instance().x11_setup_hangs(m_displays.x11)) {
        // A connection attempt to it has not come back: one more would only hang beside it.
        control.attempt_failed("DISPLAY " + m_displays.x11 + " does not answer");
    } else {
        control.attempt("DISPLAY " + m_displays.x11);
        auto connection = x11::connect(m_displays.x11, control);
        if (connection) {
            on_connected(Backend::X11);
            return x11::serve(std::move(*connection), m_png, m_options, control);
        }
        // A connect cut short by the job's end must not be reported as a display that cannot be
        // opened.
        if (control.should_end())
            return make_error(std::string("ended before connecting"));
        control.attempt_failed("DISPLAY " + m_displays.x11 + " cannot be opened");
    }
    // Reached only after both the Wayland and the X11 branch have recorded a failure.
    return make_error(control.no_clipboard());
}

Result<void, std::string> serve_png_until_replaced(
    std::vector<uint8_t> png, const Displays& displays, const ServeOptions& options)
{
    // The temporary shared_ptr keeps the job alive until run() has returned.
    return Job::create(std::move(png), displays, options)->run();
}

Result<void, std::string> serve_png_until_replaced(std::vector<uint8_t> png)
{
    return serve_png_until_replaced(std::move(png), Displays::from_environment());
}

} // namespace generator::clipboard
