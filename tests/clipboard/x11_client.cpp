/*
 * Plays the requestor in X11 selection transfers over one xcb connection and one unmapped window.
 * Requests go out as ConvertSelection, and the answers are picked from the event stream by
 * wait_for, which keeps other events in m_pending for later calls. An INCR transfer is driven by
 * request, then read with remove set, then next_piece until it returns an empty piece. The
 * connection's events and the pending list are used without a lock, so an object is meant for one
 * thread at a time.
 */
#include "x11_client.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace generator::clipboard::test {
namespace {

    using Clock = std::chrono::steady_clock;

    // xcb hands out replies and events allocated with malloc, so they must go back through free,
    // not delete.
    struct FreeDeleter {
        void operator()(void* pointer) const { std::free(pointer); }
    };
    template<typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

} // namespace

X11Client::X11Client(const std::string& display)
{
    m_connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure. m_window then stays XCB_NONE, ok()
    // reports false, and the destructor still has to disconnect.
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    // The server sends PropertyNotify only to clients that select it, and server_time and
    // next_piece both wait for it. SelectionNotify needs no mask.
    const uint32_t mask[] = { XCB_EVENT_MASK_PROPERTY_CHANGE };
    // The window is never mapped; it exists to own properties and to receive notifies.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    xcb_flush(m_connection);
}

X11Client::~X11Client()
{
    for (auto* event : m_pending)
        std::free(event);
    xcb_disconnect(m_connection);
}

bool X11Client::ok() const { return xcb_connection_has_error(m_connection) == 0; }

xcb_atom_t X11Client::atom(const std::string& name)
{
    // The 0 means the atom is created if it does not exist yet. Each call waits for its reply, so
    // it costs a round trip.
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, name.size(), name.c_str()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::string X11Client::atom_name(xcb_atom_t atom)
{
    Owned<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
    if (!reply)
        return {};
    // The name in the reply is not NUL-terminated, so its length has to be passed along.
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// Returns the oldest event that matches, or null at the deadline or on a broken connection. The
// caller owns the event and must free it. The mask 0x7f drops the bit that marks events sent with
// SendEvent, as a selection owner's SelectionNotify is.
xcb_generic_event_t* X11Client::wait_for(uint8_t type, std::chrono::milliseconds deadline,
    bool (*match)(const xcb_generic_event_t*, const void*), const void* context)
{
    // Events set aside by an earlier wait will not come from the connection again, so they are
    // searched first, in order of arrival.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (((*it)->response_type & 0x7f) == type && match(*it, context)) {
            auto* event = *it;
            m_pending.erase(it);
            return event;
        }
    }
    const auto end = Clock::now() + deadline;
    for (;;) {
        xcb_flush(m_connection);
        // The queue is drained before poll, because xcb may already have read events off the
        // socket, which then would not become readable for them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == type && match(event, context))
                return event;
            if ((event->response_type & 0x7f) == 0) // errors are not what anybody waits for
                std::free(event);
            else
                m_pending.push_back(event);
        }
        // Checked after draining, so even an expired deadline gets one look at what has already
        // arrived.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !ok())
            return nullptr;
        pollfd readable { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        poll(&readable, 1, int(left));
    }
}

xcb_timestamp_t X11Client::server_time()
{
    const xcb_atom_t probe = atom("_TEST_TIME");
    // Appending zero elements changes no data, but the server still reports it with a
    // PropertyNotify that carries its time.
    xcb_change_property(
        m_connection, XCB_PROP_MODE_APPEND, m_window, probe, XCB_ATOM_INTEGER, 32, 0, nullptr);
    struct Context {
        xcb_window_t window;
        xcb_atom_t atom;
    } context { m_window, probe };
    Owned<xcb_generic_event_t> event(wait_for(
        XCB_PROPERTY_NOTIFY, std::chrono::seconds(5),
        [](const xcb_generic_event_t* e, const void* c) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            const auto* want = static_cast<const Context*>(c);
            return notify->window == want->window && notify->atom == want->atom;
        },
        &context));
    // 0 stands for a timeout here and equals XCB_CURRENT_TIME.
    return event ? reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time : 0;
}

// The server counts request length in 4-byte units: 65535 units are 262140 bytes.
size_t X11Client::max_request_bytes() { return size_t(xcb_get_maximum_request_length(m_connection)) * 4; }

std::optional<xcb_atom_t> X11Client::request(
    xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time, std::chrono::milliseconds deadline)
{
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    xcb_convert_selection(m_connection, m_window, clipboard, target, property, time);
    // Matched by target and not by property, since a refusal comes back with property None. If
    // nobody owns the clipboard, the server itself sends such a refusal.
    Owned<xcb_generic_event_t> event(wait_for(
        XCB_SELECTION_NOTIFY, deadline,
        [](const xcb_generic_event_t* e, const void* c) {
            return reinterpret_cast<const xcb_selection_notify_event_t*>(e)->target
                == *static_cast<const xcb_atom_t*>(c);
        },
        &target));
    if (!event)
        return std::nullopt;
    const xcb_atom_t answered = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property;
    // The owner's write of the answer came before its notify; that NewValue is no INCR piece.
    std::erase_if(m_pending, [&](xcb_generic_event_t* pending) {
        // The fields are used only after the type check in the next statement has passed.
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(pending);
        const bool stale = (pending->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
            && notify->window == m_window && notify->atom == answered;
        // erase_if removes only the pointer, so the event itself has to be freed here.
        if (stale)
            std::free(pending);
        return stale;
    });
    return answered;
}

X11Client::Property X11Client::read(xcb_atom_t property, bool remove)
{
    // The length is in 4-byte units, so 1 << 24 allows 64 MiB in one read. With remove set the
    // server deletes the property once it has been read to the end, which in an INCR transfer asks
    // the owner for the next piece.
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, remove, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
        nullptr));
    Property result;
    if (!reply)
        return result;
    // For a property that does not exist the server replies with type None, format 0 and no bytes.
    result.type = reply->type;
    result.format = reply->format;
    const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    result.bytes.assign(value, value + length);
    return result;
}

void X11Client::write_atoms(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms)
{
    xcb_change_property(
        m_connection, XCB_PROP_MODE_REPLACE, m_window, property, type, 32, atoms.size(), atoms.data());
    xcb_flush(m_connection);
}

std::optional<X11Client::Property> X11Client::next_piece(
    xcb_atom_t property, std::chrono::milliseconds deadline)
{
    struct Context {
        xcb_window_t window;
        xcb_atom_t atom;
    } context { m_window, property };
    // Only NewValue counts, because our own deletions in read also raise PropertyNotify, with
    // another state.
    Owned<xcb_generic_event_t> event(wait_for(
        XCB_PROPERTY_NOTIFY, deadline,
        [](const xcb_generic_event_t* e, const void* c) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            const auto* want = static_cast<const Context*>(c);
            return notify->window == want->window && notify->atom == want->atom
                && notify->state == XCB_PROPERTY_NEW_VALUE;
        },
        &context));
    if (!event)
        return std::nullopt;
    // Deleting on read acknowledges this piece. An empty result means the transfer is complete,
    // unlike nullopt, which means that no piece came.
    return read(property, true);
}

void X11Client::take_clipboard()
{
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    xcb_set_selection_owner(m_connection, m_window, clipboard, XCB_CURRENT_TIME);
    // A round trip, so that the request has been carried out before this client disconnects.
    Owned<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, clipboard), nullptr));
}

void X11Client::request_and_vanish(xcb_atom_t target, xcb_atom_t property)
{
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The server handles one connection's requests in order, so the owner is sent the request
    // although the window is destroyed right after it.
    xcb_convert_selection(m_connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
}

} // namespace generator::clipboard::test
