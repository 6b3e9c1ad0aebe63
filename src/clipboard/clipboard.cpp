/*
 * Picks the clipboard backend from the environment's display settings and hands the image to it.
 * Both detection and serving try the Wayland socket first and fall to X11 when connecting fails or
 * the session reports no backend. Once a backend is chosen for serving, its result is final: an
 * error from the Wayland session is returned and X11 is not tried.
 */
#include "clipboard/clipboard.h"

#include <cstdlib>
#include <utility>

#include "clipboard/sigpipe_guard.h"
#include "clipboard/wayland_clipboard.h"
#include "clipboard/x11_clipboard.h"

namespace generator::clipboard {
namespace {

    // An unset variable becomes an empty string, so callers treat unset and empty alike.
    std::string environment(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? value : "";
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
    const std::string wayland = environment("WAYLAND_DISPLAY");
    // With "wayland-1" and a runtime directory of "/run/user/1000" the socket is
    // "/run/user/1000/wayland-1". A relative name without a runtime directory leaves the socket
    // empty.
    if (!wayland.empty() && wayland.front() == '/')
        displays.wayland_socket = wayland;
    else if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !wayland.empty() && !runtime.empty())
        displays.wayland_socket = runtime + "/" + wayland;
    return displays;
}

Backend detect_backend(const Displays& displays)
{
    if (!displays.wayland_socket.empty()) {
        // This session exists only to ask for its backend; serving connects again.
        if (auto session = wayland::Session::connect(displays.wayland_socket);
            session && (*session)->backend() != Backend::None)
            return (*session)->backend();
    }
    if (!displays.x11.empty() && x11::reachable(displays.x11))
        return Backend::X11;
    return Backend::None;
}

Backend detect_backend() { return detect_backend(Displays::from_environment()); }

Result<void, std::string> serve_png_until_replaced(
    std::vector<uint8_t> png, const Displays& displays, const ServeOptions& options)
{
    // Declared first, so the signal mask is restored only after the session below is destroyed, on
    // every return path.
    SigpipeGuard sigpipe;
    // ext data-control, then wlr data-control, then X11 (directly or through XWayland). A compositor
    // without data-control (GNOME, Weston) leaves only X11.
    if (!displays.wayland_socket.empty()) {
        if (auto session = wayland::Session::connect(displays.wayland_socket);
            session && (*session)->backend() != Backend::None)
            return (*session)->serve(png, options);
    }
    if (!displays.x11.empty())
        return x11::serve(displays.x11, png, options);
    return make_error(std::string("no clipboard: neither a Wayland data-control manager nor an X11 display"));
}

Result<void, std::string> serve_png_until_replaced(std::vector<uint8_t> png)
{
    return serve_png_until_replaced(std::move(png), Displays::from_environment());
}

} // namespace generator::clipboard
