#include "clipboard/x11_clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace generator::clipboard::x11 {
namespace {

    using Clock = std::chrono::steady_clock;

    // Replies and events are malloc'ed by xcb and owned by the caller.
    struct FreeDeleter {
        void operator()(void* pointer) const { std::free(pointer); }
    };
    template<typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

    // GTK's rule: one piece up to 256 KiB, never near the request limit. A single request over the
    // limit makes xcb close the whole connection.
    constexpr size_t kLargestChunk = 256 * 1024;
    constexpr size_t kRequestHeadroom = 64;

    constexpr uint8_t kBadWindowError = 3;

    struct Atoms {
        xcb_atom_t clipboard = XCB_NONE;
        xcb_atom_t targets = XCB_NONE;
        xcb_atom_t timestamp = XCB_NONE;
        xcb_atom_t multiple = XCB_NONE;
        xcb_atom_t png = XCB_NONE;
        xcb_atom_t incr = XCB_NONE;
        xcb_atom_t time_probe = XCB_NONE;
        xcb_atom_t clipboard_manager = XCB_NONE;
        xcb_atom_t save_targets = XCB_NONE;
        xcb_atom_t save_list = XCB_NONE; // our property naming what a clipboard manager should save
    };

    // Waits until the connection has something to read, control wakes us, or timeout_ms passes;
    // before the clipboard is owned, never longer than a short slice (see Control::poll_timeout).
    void wait_readable(xcb_connection_t* connection, const Control& control, int timeout_ms)
    {
        pollfd fds[]
            = { { xcb_get_file_descriptor(connection), POLLIN, 0 }, { control.wake_fd(), POLLIN, 0 } };
        poll(fds, 2, control.poll_timeout(timeout_ms));
        if (fds[1].revents & POLLIN)
            control.drain();
    }

    // xcb's own reply waits have no time-out: a stopped server would hold the worker for good.
    // Null when the connection failed or the job is to end first.
    template<typename Reply>
    Owned<Reply> wait_reply(xcb_connection_t* connection, unsigned int sequence, const Control& control)
    {
        xcb_flush(connection);
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
                std::free(error);
                return Owned<Reply>(static_cast<Reply*>(reply));
            }
            if (xcb_connection_has_error(connection) || control.should_end())
                return nullptr;
            wait_readable(connection, control, -1);
        }
    }

    Result<Atoms, std::string> intern_atoms(xcb_connection_t* connection, const Control& control)
    {
        static constexpr std::array names { "CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "image/png",
            "INCR", "_GENERATOR_CLIPBOARD_TIME", "CLIPBOARD_MANAGER", "SAVE_TARGETS",
            "_GENERATOR_SAVE_TARGETS" };
        std::array<xcb_intern_atom_cookie_t, names.size()> cookies;
        for (size_t i = 0; i < names.size(); ++i)
            cookies[i] = xcb_intern_atom(connection, 0, std::char_traits<char>::length(names[i]), names[i]);
        std::array<xcb_atom_t, names.size()> atoms {};
        for (size_t i = 0; i < names.size(); ++i) {
            auto reply = wait_reply<xcb_intern_atom_reply_t>(connection, cookies[i].sequence, control);
            if (!reply)
                return make_error(std::string("X11: cannot intern atom ") + names[i]);
            atoms[i] = reply->atom;
        }
        return Atoms { atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7],
            atoms[8], atoms[9] };
    }

    // Serves the selection once it is owned. All state lives here; one instance per worker.
    class Owner {
    public:
        Owner(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms,
            const std::vector<uint8_t>& data, const ServeOptions& options, Control& control)
            : m_connection(connection)
            , m_window(window)
            , m_atoms(atoms)
            , m_data(data)
            , m_options(options)
            , m_control(control)
        {
            const size_t max_request_bytes = size_t(xcb_get_maximum_request_length(connection)) * 4;
            m_chunk = std::min(kLargestChunk, max_request_bytes - kRequestHeadroom);
        }

        Result<void, std::string> take_ownership();
        Result<void, std::string> run();

    private:
        struct Transfer {
            size_t offset = 0;
            bool final_sent = false; // the zero-length piece that ends an INCR transfer is written
            Clock::time_point last_progress;
        };
        using Key = std::pair<xcb_window_t, xcb_atom_t>; // requestor window, property

        void handle(const xcb_generic_event_t& event);
        void offer_to_clipboard_manager();
        void answer(const xcb_selection_request_event_t& request);
        bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
        bool convert_multiple(xcb_window_t requestor, xcb_atom_t property);
        void continue_transfer(const xcb_property_notify_event_t& event);
        void forget(std::map<Key, Transfer>::iterator transfer);
        void forget_window(xcb_window_t window);
        bool drop_stalled();
        int poll_timeout_ms() const;

        xcb_connection_t* m_connection;
        xcb_window_t m_window;
        Atoms m_atoms;
        const std::vector<uint8_t>& m_data;
        const ServeOptions& m_options;
        Control& m_control;
        size_t m_chunk = kLargestChunk;
        xcb_timestamp_t m_owned_since = XCB_CURRENT_TIME;
        bool m_replaced = false;
        bool m_offered_to_manager = false;
        bool m_manager_answered = false;
        std::map<Key, Transfer> m_transfers;
    };

    Result<void, std::string> Owner::take_ownership()
    {
        // ICCCM wants a real server time for SetSelectionOwner, not CurrentTime: appending nothing to a
        // property of our own window makes the server report its time in the PropertyNotify.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_atoms.time_probe,
            XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(m_connection);
        for (;;) {
            Owned<xcb_generic_event_t> event(xcb_poll_for_event(m_connection));
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    return make_error(std::string("X11: connection lost"));
                if (m_control.should_end())
                    return make_error(std::string("X11: the clipboard was not taken in time"));
                wait_readable(m_connection, m_control, -1);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify.window == m_window && notify.atom == m_atoms.time_probe) {
                m_owned_since = notify.time;
                break;
            }
        }

        // Answers can all be there at once, so no wait above need have looked: a job told to end
        // must not take the clipboard from a later one.
        if (m_control.should_end())
            return make_error(std::string("X11: the clipboard was not taken in time"));
        xcb_set_selection_owner(m_connection, m_window, m_atoms.clipboard, m_owned_since);
        auto owner = wait_reply<xcb_get_selection_owner_reply_t>(
            m_connection, xcb_get_selection_owner(m_connection, m_atoms.clipboard).sequence, m_control);
        if (!owner || owner->owner != m_window)
            return make_error(std::string("X11: could not take the clipboard"));
        // Told to end meanwhile: disconnecting gives the clipboard up.
        if (!m_control.owning())
            return make_error(std::string("X11: the clipboard was not taken in time"));
        return {};
    }

    Result<void, std::string> Owner::run()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            xcb_flush(m_connection);
            if (Owned<xcb_generic_event_t> event { xcb_poll_for_event(m_connection) }) {
                handle(*event);
                continue;
            }
            if (xcb_connection_has_error(m_connection))
                return make_error(std::string("X11: connection lost"));
            if (drop_stalled())
                continue; // requests were queued; flush them first
            // Being replaced ends the worker, but transfers already running are finished first.
            if (m_replaced && m_transfers.empty())
                return {};
            // At exit: offered to a clipboard manager, unless already replaced (then the job ends
            // once its transfers have). Readers still being served are finished before the
            // hand-over is reported, as on Wayland.
            if (!m_offered_to_manager && !m_replaced && m_control.exit_requested()) {
                offer_to_clipboard_manager();
                continue;
            }
            if (m_manager_answered && m_transfers.empty()) {
                m_manager_answered = false;
                m_control.handed_over();
            }
            pollfd fds[] = { { fd, POLLIN, 0 }, { m_control.wake_fd(), POLLIN, 0 } };
            poll(fds, 2, poll_timeout_ms());
            if (fds[1].revents & POLLIN)
                m_control.drain();
        }
    }

    // The process is exiting, and the X server forgets a selection whose owner has gone. A
    // clipboard manager (freedesktop's protocol) can keep it: asked to save our targets, it reads
    // them like any requestor and answers the request once it has them. Without a manager the
    // server answers at once with a refusal. Either answer ends the hand-over.
    void Owner::offer_to_clipboard_manager()
    {
        m_offered_to_manager = true;
        const xcb_atom_t targets[] = { m_atoms.png };
        xcb_change_property(
            m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms.save_list, XCB_ATOM_ATOM, 32, 1, targets);
        xcb_convert_selection(m_connection, m_window, m_atoms.clipboard_manager, m_atoms.save_targets,
            m_atoms.save_list, XCB_CURRENT_TIME);
    }

    void Owner::handle(const xcb_generic_event_t& event)
    {
        switch (event.response_type & 0x7f) {
        case 0: { // errors of unchecked requests arrive as events
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
            // A requestor that has gone: nothing more can be written to it.
            if (error.error_code == kBadWindowError)
                forget_window(error.resource_id);
            break;
        }
        case XCB_SELECTION_REQUEST:
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            if (clear.owner == m_window && clear.selection == m_atoms.clipboard)
                m_replaced = true;
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            continue_transfer(reinterpret_cast<const xcb_property_notify_event_t&>(event));
            break;
        case XCB_SELECTION_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor == m_window && notify.selection == m_atoms.clipboard_manager
                && notify.target == m_atoms.save_targets)
                m_manager_answered = true;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            forget_window(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
            break;
        default:
            break;
        }
    }

    // Writes the answer into the requestor's property, then tells it with a SelectionNotify whose
    // property is None on refusal.
    void Owner::answer(const xcb_selection_request_event_t& request)
    {
        // Requestors from before ICCCM send no property and expect the target's name to be used.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        const bool ours = !m_replaced && request.owner == m_window && request.selection == m_atoms.clipboard;
        const bool in_time = request.time == XCB_CURRENT_TIME || request.time >= m_owned_since;
        bool converted = false;
        if (ours && in_time) {
            if (request.target == m_atoms.multiple)
                converted
                    = request.property != XCB_NONE && convert_multiple(request.requestor, request.property);
            else
                converted = convert(request.requestor, request.target, property);
        }

        xcb_selection_notify_event_t notify {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = converted ? property : XCB_NONE;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
            reinterpret_cast<const char*>(&notify));
    }

    bool Owner::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
    {
        if (property == XCB_NONE)
            return false;
        if (target == m_atoms.targets) {
            const std::array<xcb_atom_t, 4> targets { m_atoms.targets, m_atoms.timestamp, m_atoms.multiple,
                m_atoms.png };
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                targets.size(), targets.data());
            return true;
        }
        if (target == m_atoms.timestamp) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER,
                32, 1, &m_owned_since);
            return true;
        }
        if (target != m_atoms.png)
            return false;

        // A new request on a busy (window, property) comes from a new client that was handed the ID of
        // one that died mid-transfer: the old transfer is dead, the new one replaces it.
        const Key key { requestor, property };
        m_transfers.erase(key);
        if (m_data.size() <= m_chunk) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atoms.png, 8,
                m_data.size(), m_data.data());
            return true;
        }
        // INCR: announce a lower bound of the size, then one piece per deletion of the property.
        const uint32_t mask[] = { XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY };
        xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, mask);
        const uint32_t size_bound
            = uint32_t(std::min<size_t>(m_data.size(), std::numeric_limits<uint32_t>::max()));
        xcb_change_property(
            m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atoms.incr, 32, 1, &size_bound);
        m_transfers[key] = Transfer { 0, false, Clock::now() };
        return true;
    }

    // MULTIPLE: the property holds (target, property) pairs; each is converted in order and a failed
    // pair gets None as its target.
    bool Owner::convert_multiple(xcb_window_t requestor, xcb_atom_t property)
    {
        Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr));
        if (!reply || reply->format != 32)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        std::vector<xcb_atom_t> pairs(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
        pairs.resize(pairs.size() / 2 * 2);
        for (size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i] == m_atoms.multiple || !convert(requestor, pairs[i], pairs[i + 1]))
                pairs[i] = XCB_NONE;
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, reply->type, 32,
            pairs.size(), pairs.data());
        return true;
    }

    // The requestor deleted the property: it has read the previous piece and wants the next one.
    void Owner::continue_transfer(const xcb_property_notify_event_t& event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        auto transfer = m_transfers.find({ event.window, event.atom });
        if (transfer == m_transfers.end())
            return;
        Transfer& state = transfer->second;
        if (state.final_sent) {
            forget(transfer);
            return;
        }
        const size_t length = std::min(m_chunk, m_data.size() - state.offset);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, event.window, event.atom, m_atoms.png, 8,
            length, m_data.data() + state.offset);
        state.offset += length;
        state.final_sent = length == 0;
        state.last_progress = Clock::now();
    }

    // Ends one transfer; the requestor's event mask (ours, on its window) is reset once no other
    // transfer uses that window. The window may already be gone: the BadWindow that follows is harmless.
    void Owner::forget(std::map<Key, Transfer>::iterator transfer)
    {
        const xcb_window_t window = transfer->first.first;
        m_transfers.erase(transfer);
        const bool still_used = std::any_of(m_transfers.begin(), m_transfers.end(),
            [&](const auto& entry) { return entry.first.first == window; });
        if (!still_used) {
            const uint32_t mask[] = { XCB_EVENT_MASK_NO_EVENT };
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, mask);
        }
    }

    void Owner::forget_window(xcb_window_t window)
    {
        std::erase_if(m_transfers, [&](const auto& entry) { return entry.first.first == window; });
    }

    bool Owner::drop_stalled()
    {
        const auto now = Clock::now();
        bool dropped = false;
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end();) {
            auto next = std::next(transfer);
            if (now - transfer->second.last_progress >= m_options.stall_timeout) {
                forget(transfer);
                dropped = true;
            }
            transfer = next;
        }
        return dropped;
    }

    int Owner::poll_timeout_ms() const
    {
        if (m_transfers.empty())
            return -1;
        auto earliest = Clock::time_point::max();
        for (const auto& [key, transfer] : m_transfers)
            earliest = std::min(earliest, transfer.last_progress + m_options.stall_timeout);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
        return int(std::clamp<long long>(wait, 0, 60'000));
    }

} // namespace

void Disconnect::operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }

bool reachable(const std::string& display)
{
    Connection connection(xcb_connect(display.c_str(), nullptr));
    return connection && !xcb_connection_has_error(connection.get());
}

Result<Connection, std::string> connect(const std::string& display, Control& control)
{
    control.begin_x11_setup(display);
    Connection connection(xcb_connect(display.c_str(), nullptr));
    control.end_x11_setup();
    if (!connection || xcb_connection_has_error(connection.get()))
        return make_error("X11: cannot open display " + display);
    return connection;
}

Result<void, std::string> serve(
    Connection connection, const std::vector<uint8_t>& png, const ServeOptions& options, Control& control)
{
    xcb_connection_t* c = connection.get();
    auto atoms = intern_atoms(c, control);
    if (!atoms)
        return make_error(std::move(atoms.error()));

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return make_error(std::string("X11: no screen"));
    // An unmapped input-only window: never shown, it only owns the selection and receives events.
    // It goes with the connection.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask[] = { XCB_EVENT_MASK_PROPERTY_CHANGE };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);

    Owner owner(c, window, *atoms, png, options, control);
    if (auto owned = owner.take_ownership(); !owned)
        return owned;
    if (options.on_serving)
        options.on_serving(Backend::X11);
    return owner.run();
}

} // namespace generator::clipboard::x11
