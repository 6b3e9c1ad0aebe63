#include "clipboard/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "clipboard/data_control_protocol.h"
#include "clipboard/sigpipe_guard.h"
#include "util/unique_fd.h"

namespace generator::clipboard::wayland {
namespace {

    using Clock = std::chrono::steady_clock;

    // One write call gives at most this much to one reader before the others get their turn.
    constexpr size_t kWriteSlice = 1 << 20;

    struct DisplayDisconnect {
        void operator()(wl_display* display) const { wl_display_disconnect(display); }
    };
    struct ProxyDestroy {
        void operator()(wl_proxy* proxy) const { wl_proxy_destroy(proxy); }
    };
    // Data-control objects are destroyed with their destroy request, which also frees the proxy.
    template<uint32_t opcode> struct DestroyRequest {
        void operator()(wl_proxy* proxy) const
        {
            wl_proxy_marshal_flags(
                proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
        }
    };
    struct SeatRelease {
        void operator()(wl_proxy* seat) const
        {
            // wl_seat.release exists from version 5; older seats can only be forgotten client-side.
            if (wl_proxy_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
                wl_seat_release(reinterpret_cast<wl_seat*>(seat));
            else
                wl_proxy_destroy(seat);
        }
    };

    using Display = std::unique_ptr<wl_display, DisplayDisconnect>;
    using Registry = std::unique_ptr<wl_proxy, ProxyDestroy>;
    using Seat = std::unique_ptr<wl_proxy, SeatRelease>;
    using Manager = std::unique_ptr<wl_proxy, DestroyRequest<protocol::manager::destroy>>;
    using Device = std::unique_ptr<wl_proxy, DestroyRequest<protocol::device::destroy>>;
    using Source = std::unique_ptr<wl_proxy, DestroyRequest<protocol::source::destroy>>;
    using Offer = std::unique_ptr<wl_proxy, DestroyRequest<protocol::offer::destroy>>;

    constexpr const char* kPngMimeType = "image/png";

    struct Globals {
        uint32_t ext_name = 0, ext_version = 0;
        uint32_t wlr_name = 0, wlr_version = 0;
        uint32_t seat_name = 0, seat_version = 0;
    };

    void on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version)
    {
        auto& globals = *static_cast<Globals*>(data);
        const std::string_view found(interface);
        if (found == protocol::kExtDataControl.manager->name) {
            globals.ext_name = name;
            globals.ext_version = version;
        } else if (found == protocol::kWlrDataControl.manager->name) {
            globals.wlr_name = name;
            globals.wlr_version = version;
        } else if (found == wl_seat_interface.name && globals.seat_name == 0) {
            globals.seat_name = name; // the first seat: a headless or single-user session has one
            globals.seat_version = version;
        }
    }

    void on_global_remove(void*, wl_registry*, uint32_t) { }

    const wl_registry_listener kRegistryListener = { on_global, on_global_remove };

    // The last requests of a session are waited for at most this long.
    constexpr auto kClosingWait = std::chrono::milliseconds(1000);

    // Non-blocking, so that a compositor whose queue of new connections is full (it is stopped, or
    // hangs) refuses at once instead of holding the thread.
    Result<util::UniqueFd, std::string> connect_socket(const std::string& path)
    {
        util::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return make_error(std::string("Wayland: cannot create a socket"));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return make_error("Wayland: socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return make_error("Wayland: cannot connect to " + path);
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
            return make_error("Wayland: cannot connect to " + path);
        return fd;
    }

    std::string display_error(wl_display* display)
    {
        return "Wayland: connection failed (error " + std::to_string(wl_display_get_error(display)) + ")";
    }

    // One turn of the event loop: sends what is queued, waits at most timeout_ms for the display
    // (or for fds[1..]; their revents are filled in), then reads and dispatches what came.
    // fds[0] is the display's, set here.
    Result<void, std::string> turn(wl_display* display, std::vector<pollfd>& fds, int timeout_ms)
    {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return make_error(display_error(display));
        }
        short display_events = POLLIN;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return make_error(display_error(display));
            }
            display_events |= POLLOUT;
        }
        fds[0] = { wl_display_get_fd(display), display_events, 0 };
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return make_error(std::string("Wayland: poll failed"));
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display) < 0)
                return make_error(display_error(display));
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            return make_error(display_error(display));
        return {};
    }

    void on_sync_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
    const wl_callback_listener kSyncListener = { on_sync_done };

    // wl_display_roundtrip, whose wait has no end, with one: gives up when control (if any) says the
    // job is to end, or at deadline.
    Result<void, std::string> roundtrip(
        wl_display* display, const Control* control, Clock::time_point deadline = Clock::time_point::max())
    {
        bool done = false;
        wl_callback* callback = wl_display_sync(display);
        if (!callback)
            return make_error(display_error(display));
        wl_callback_add_listener(callback, &kSyncListener, &done);
        std::vector<pollfd> fds(1);
        if (control)
            fds.push_back({ control->wake_fd(), POLLIN, 0 });
        Result<void, std::string> result;
        while (!done) {
            const auto now = Clock::now();
            if ((control && control->should_end()) || now >= deadline) {
                result = make_error(std::string("Wayland: the compositor does not answer"));
                break;
            }
            int timeout = -1;
            if (deadline != Clock::time_point::max())
                timeout = int(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            if (control)
                timeout = control->poll_timeout(timeout);
            if (auto turned = turn(display, fds, timeout); !turned) {
                result = std::move(turned);
                break;
            }
            if (control && (fds[1].revents & POLLIN))
                control->drain();
        }
        wl_callback_destroy(callback);
        return result;
    }

    // One reader: the pipe it gave us and how far it has got.
    struct Writer {
        util::UniqueFd fd;
        size_t offset = 0;
        Clock::time_point last_progress;
    };

} // namespace

// Declared in this order so that the objects go before the connection that carries them.
struct Session::State {
    Display display;
    Registry registry;
    Seat seat;
    Manager manager;
    Device device;
    Source source;
    const protocol::DataControl* family = nullptr;
    Backend backend = Backend::None;
    const Control* control = nullptr;

    // Offers announced by the device and not yet named by a selection event.
    std::vector<Offer> offers;
    // Serving state, touched by the event handlers.
    std::vector<Writer> writers;
    bool replaced = false;

    ~State()
    {
        offers.clear();
        source.reset();
        device.reset();
        manager.reset();
        seat.reset();
        registry.reset();
        // A compositor that sees the connection close drops whatever requests it has not read yet,
        // so wait until it has carried out the destroy requests. No handler can run any more: every
        // object that had one is gone. A job told to end has nothing left to tidy up there: the
        // compositor may be the reason, and is not waited for.
        if (display && !(control && control->should_end()))
            (void)roundtrip(display.get(), nullptr, Clock::now() + kClosingWait);
    }
};

namespace {

    // We read nothing from the clipboard, but every offer we are handed (our own included) would
    // stay alive in the compositor and here. An offer is announced, then described by its own
    // events and named by a selection event, all usually queued together: destroyed at once, the
    // proxy would be lost by libwayland 1.21 (the queued events keep it), so it is destroyed when
    // the selection event has named it, or with the session.
    void on_data_offer(void* data, wl_proxy*, wl_proxy* offer)
    {
        static_cast<Session::State*>(data)->offers.emplace_back(offer);
    }

    void on_selection(void* data, wl_proxy*, wl_proxy* offer)
    {
        if (offer)
            std::erase_if(static_cast<Session::State*>(data)->offers,
                [&](const Offer& held) { return held.get() == offer; });
    }

    void on_finished(void* data, wl_proxy*)
    {
        static_cast<Session::State*>(data)->replaced = true; // the seat went away
    }

    const protocol::DeviceListener device_listener
        = { on_data_offer, on_selection, on_finished, on_selection };

    void on_send(void* data, wl_proxy*, const char* mime_type, int32_t fd)
    {
        auto& state = *static_cast<Session::State*>(data);
        util::UniqueFd pipe(fd);
        if (std::strcmp(mime_type, kPngMimeType) != 0 || state.replaced)
            return; // closing the pipe gives the reader an empty answer
        const int flags = fcntl(pipe.get(), F_GETFL);
        if (flags < 0 || fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) < 0)
            return;
        state.writers.push_back(Writer { std::move(pipe), 0, Clock::now() });
    }

    void on_cancelled(void* data, wl_proxy*) { static_cast<Session::State*>(data)->replaced = true; }

    const protocol::SourceListener kSourceListener = { on_send, on_cancelled };

    // Gives the reader as much as its pipe takes now. False once the writer is done with (finished
    // or failed); a reader that closed its end early is simply finished.
    bool write_some(Writer& writer, const std::vector<uint8_t>& png)
    {
        size_t budget = kWriteSlice;
        while (writer.offset < png.size() && budget > 0) {
            const size_t length = std::min(budget, png.size() - writer.offset);
            const ssize_t written = write(writer.fd.get(), png.data() + writer.offset, length);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    return true;
                if (errno == EPIPE)
                    SigpipeGuard::discard_pending();
                return false;
            }
            writer.offset += size_t(written);
            budget -= size_t(written);
            writer.last_progress = Clock::now();
        }
        return writer.offset < png.size();
    }

} // namespace

Session::Session(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

Session::~Session() = default;

Backend Session::backend() const { return m_state->backend; }

Result<std::unique_ptr<Session>, std::string> Session::connect(
    const std::string& socket, const Control& control)
{
    // Connecting by hand rather than with wl_display_connect, which would prefer an inherited
    // WAYLAND_SOCKET and read the environment on this thread.
    auto fd = connect_socket(socket);
    if (!fd)
        return make_error(std::move(fd.error()));
    auto state = std::make_unique<State>();
    state->control = &control;
    // The display owns the descriptor from here on, also when it fails.
    state->display.reset(wl_display_connect_to_fd(fd->release()));
    if (!state->display)
        return make_error("Wayland: cannot connect to " + socket);
    wl_display* display = state->display.get();

    Globals globals;
    state->registry.reset(reinterpret_cast<wl_proxy*>(wl_display_get_registry(display)));
    wl_registry_add_listener(
        reinterpret_cast<wl_registry*>(state->registry.get()), &kRegistryListener, &globals);
    if (auto answered = roundtrip(display, &control); !answered)
        return make_error(std::move(answered).error());

    uint32_t manager_name = 0, manager_version = 0;
    if (globals.ext_name != 0) {
        state->family = &protocol::kExtDataControl;
        state->backend = Backend::WaylandExtDataControl;
        manager_name = globals.ext_name;
        manager_version = globals.ext_version;
    } else if (globals.wlr_name != 0) {
        state->family = &protocol::kWlrDataControl;
        state->backend = Backend::WaylandWlrDataControl;
        manager_name = globals.wlr_name;
        manager_version = globals.wlr_version;
    }
    if (!state->family || globals.seat_name == 0) {
        state->backend = Backend::None;
        return std::unique_ptr<Session>(new Session(std::move(state)));
    }

    auto* registry = reinterpret_cast<wl_registry*>(state->registry.get());
    state->manager.reset(static_cast<wl_proxy*>(wl_registry_bind(registry, manager_name,
        state->family->manager, std::min(manager_version, state->family->max_version))));
    state->seat.reset(static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat_name, &wl_seat_interface,
        std::min<uint32_t>(globals.seat_version, WL_SEAT_RELEASE_SINCE_VERSION))));
    return std::unique_ptr<Session>(new Session(std::move(state)));
}

Result<void, std::string> Session::serve(
    const std::vector<uint8_t>& png, const ServeOptions& options, Control& control)
{
    if (m_state->backend == Backend::None)
        return make_error(std::string("Wayland: no data-control manager"));
    State& state = *m_state;
    wl_display* display = state.display.get();
    const protocol::DataControl& family = *state.family;
    const uint32_t version = wl_proxy_get_version(state.manager.get());

    if (control.should_end())
        return make_error(std::string("Wayland: the clipboard was not taken in time"));
    state.device.reset(wl_proxy_marshal_flags(state.manager.get(), protocol::manager::get_data_device,
        family.device, version, 0, nullptr, state.seat.get()));
    wl_proxy_add_listener(state.device.get(),
        reinterpret_cast<void (**)(void)>(const_cast<protocol::DeviceListener*>(&device_listener)), &state);
    state.source.reset(wl_proxy_marshal_flags(
        state.manager.get(), protocol::manager::create_data_source, family.source, version, 0, nullptr));
    wl_proxy_add_listener(state.source.get(),
        reinterpret_cast<void (**)(void)>(const_cast<protocol::SourceListener*>(&kSourceListener)), &state);
    // Every offer must come before set_selection: a later one is a protocol error.
    wl_proxy_marshal_flags(state.source.get(), protocol::source::offer, nullptr, version, 0, kPngMimeType);
    wl_proxy_marshal_flags(
        state.device.get(), protocol::device::set_selection, nullptr, version, 0, state.source.get());
    if (auto answered = roundtrip(display, &control); !answered)
        return make_error(std::move(answered).error());
    // Told to end meanwhile: destroying the source gives the selection up.
    if (!control.owning())
        return make_error(std::string("Wayland: the clipboard was not taken in time"));
    if (options.on_serving && !state.replaced)
        options.on_serving(state.backend);

    bool handed_over = false;
    for (;;) {
        if (state.replaced && state.source)
            state.source.reset(); // no more requests can come for it
        if (state.replaced && state.writers.empty())
            return {};
        // At exit nobody can take the picture over (data-control has no clipboard manager's
        // protocol), but a reader already started gets the rest.
        if (!handed_over && state.writers.empty() && control.exit_requested()) {
            handed_over = true;
            control.handed_over();
        }

        std::vector<pollfd> fds(1);
        fds.push_back({ control.wake_fd(), POLLIN, 0 });
        auto earliest = Clock::time_point::max();
        for (const Writer& writer : state.writers) {
            fds.push_back({ writer.fd.get(), POLLOUT, 0 });
            earliest = std::min(earliest, writer.last_progress + options.stall_timeout);
        }
        int timeout = -1;
        if (!state.writers.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
            timeout = int(std::clamp<long long>(wait, 0, 60'000));
        }
        if (auto turned = turn(display, fds, timeout); !turned)
            return turned;
        if (fds[1].revents & POLLIN)
            control.drain();

        // Only the writers that were polled; those the dispatch added wait for the next turn.
        const size_t polled = fds.size() - 2;
        const auto now = Clock::now();
        std::vector<bool> done(state.writers.size(), false);
        for (size_t i = 0; i < polled; ++i) {
            Writer& writer = state.writers[i];
            if (fds[i + 2].revents != 0)
                done[i] = !write_some(writer, png);
            // A reader that takes nothing for this long has stopped reading.
            if (!done[i] && now - writer.last_progress >= options.stall_timeout)
                done[i] = true;
        }
        size_t index = 0;
        std::erase_if(state.writers, [&](const Writer&) { return done[index++]; });
    }
}

} // namespace generator::clipboard::wayland
