// A small clipboard manager for the exit tests (freedesktop's CLIPBOARD_MANAGER protocol): it owns
// CLIPBOARD_MANAGER; asked for SAVE_TARGETS, it reads image/png from the clipboard's owner (INCR
// included), takes CLIPBOARD itself, answers the request, and from then on serves the picture.
//   test_clipboard_manager save     the above
//   test_clipboard_manager silent   takes the request and never answers it
// DISPLAY names the server. It prints "ready", "save requested" and "saved N bytes" lines on
// stdout and runs until killed. Pictures are served in one piece, so they must stay below the
// server's request limit (16 MiB on Xvfb).

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One thread works on one connection and one window, and main has to set up both before the
// helpers that talk to the server are used. The main loop takes one selection request at a time
// and finishes it before the next. A save request runs fetch inside that loop, on the same event
// queue, so requests that arrive during a fetch are dropped. A successful fetch fills the saved
// bytes and turns serving on, and later clipboard requests are answered from them.
xcb_connection_t* connection = nullptr;
xcb_window_t window = XCB_NONE;

// Waits for the server's reply and creates the atom if it does not exist yet. A failed request
// gives XCB_NONE.
xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Stdout into a pipe is buffered in blocks and this program ends by being killed, so without
    // the flush a waiting reader would not see the line.
    std::fflush(stdout);
}

// A failed read and a missing property both leave no type and no bytes.
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::vector<uint8_t> bytes;
};

// Reads a property and deletes it in the same request. In an INCR transfer the deletion is what
// tells the sender to write the next piece, so a plain read would stall it. The length counts
// 4-byte units, so 1 << 26 allows 256 MiB; the server deletes the property only when the read
// reaches its end.
Property take_property(xcb_window_t owner, xcb_atom_t property)
{
    Property result;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
        xcb_get_property(connection, 1, owner, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 26), nullptr);
    if (reply) {
        result.type = reply->type;
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        result.bytes.assign(value, value + length);
    }
    std::free(reply);
    return result;
}

// Waits for an event of the given kind that match accepts; other events are dropped (nothing
// else is expected while fetching).
template<typename Event, typename Match> Event wait_for(uint8_t type, Match match)
{
    for (;;) {
        // Blocks until something arrives. Null means the connection broke, after which no event
        // can come, so the program ends.
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (!event) {
            say("connection lost");
            std::exit(1);
        }
        // The top bit marks events sent by another client, as selection answers are, and has to be
        // masked off before the comparison.
        if ((event->response_type & 0x7f) == type) {
            // Copied out first, so that the event is freed whether or not match accepts it.
            const Event copy = *reinterpret_cast<Event*>(event);
            std::free(event);
            if (match(copy))
                return copy;
            continue;
        }
        std::free(event);
    }
}

// Reads CLIPBOARD as image/png from its owner, as any requestor would.
bool fetch(xcb_atom_t clipboard, xcb_atom_t png, xcb_atom_t incr, xcb_atom_t into, std::vector<uint8_t>& data)
{
    // Asks the owner to store the picture in a property of our window. xcb only queues the
    // request, so without the flush the wait below could last for ever.
    xcb_convert_selection(connection, window, clipboard, png, into, XCB_CURRENT_TIME);
    xcb_flush(connection);
    const auto notify = wait_for<xcb_selection_notify_event_t>(
        XCB_SELECTION_NOTIFY, [&](const auto& event) { return event.selection == clipboard; });
    // The owner refuses by naming no property.
    if (notify.property == XCB_NONE)
        return false;
    // For a large picture this property holds only the INCR marker, and deleting it starts the
    // transfer.
    Property first = take_property(window, into);
    xcb_flush(connection);
    if (first.type != incr) {
        data = std::move(first.bytes);
        return true;
    }
    for (;;) {
        // Our own deletions raise property events too, with another state, so only new values
        // count. These events arrive only because main selected property changes on the window.
        wait_for<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [&](const auto& event) {
            return event.window == window && event.atom == into && event.state == XCB_PROPERTY_NEW_VALUE;
        });
        Property piece = take_property(window, into);
        xcb_flush(connection);
        // An empty piece ends the transfer: pieces of 3, 3 and 0 bytes give 6 bytes of data.
        if (piece.bytes.empty())
            return true;
        data.insert(data.end(), piece.bytes.begin(), piece.bytes.end());
    }
}

// Ends the handling of a request. With a property it reports success, so the data has to be
// written there beforehand; with XCB_NONE it refuses. Selection, target and time are copied from
// the request so that the requestor can match the answer to it.
void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event {};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    xcb_send_event(
        connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

} // namespace

int main(int argc, char** argv)
{
    const bool silent = argc > 1 && std::string(argv[1]) == "silent";
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        say("cannot open the display");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const uint32_t mask[] = { XCB_EVENT_MASK_PROPERTY_CHANGE };
    // Never mapped: it exists only to own selections and to receive properties.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER"), save_targets = atom("SAVE_TARGETS"),
                     clipboard = atom("CLIPBOARD"), png = atom("image/png"), incr = atom("INCR"),
                     targets = atom("TARGETS"), data_property = atom("_TEST_MANAGER_DATA");

    xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
    // Setting an owner brings no reply, so the result is asked for. "ready" is printed only once
    // ownership is certain.
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const bool owned = owner && owner->owner == window;
    std::free(owner);
    if (!owned) {
        say("cannot own CLIPBOARD_MANAGER");
        return 1;
    }
    say("ready");

    std::vector<uint8_t> saved;
    bool serving = false;
    for (;;) {
        const auto request = wait_for<xcb_selection_request_event_t>(
            XCB_SELECTION_REQUEST, [](const auto&) { return true; });
        if (request.selection == manager && request.target == save_targets) {
            // The requestor lists the formats to save in this property.
            Property wanted = take_property(request.requestor, request.property);
            bool asks_for_png = false;
            // Each atom takes 4 bytes, and the bound leaves out an incomplete one at the end. An
            // empty list never asks for a PNG and is refused below.
            for (size_t i = 0; i + 4 <= wanted.bytes.size(); i += 4) {
                xcb_atom_t listed;
                std::memcpy(&listed, wanted.bytes.data() + i, 4);
                asks_for_png = asks_for_png || listed == png;
            }
            say(asks_for_png ? "save requested" : "save requested without image/png");
            if (silent)
                continue;
            std::vector<uint8_t> data;
            // A refusal leaves a picture saved earlier, and whether it is served, as they were.
            if (!asks_for_png || !fetch(clipboard, png, incr, data_property, data)) {
                notify(request, XCB_NONE);
                continue;
            }
            saved = std::move(data);
            serving = true;
            // Owned before the answer, so that the clipboard is never without an owner.
            xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
            notify(request, request.property);
            say("saved " + std::to_string(saved.size()) + " bytes");
            continue;
        }
        // Older requestors may name no property, and by convention the target's atom then serves
        // as its name.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (!serving || request.selection != clipboard) {
            notify(request, XCB_NONE);
        } else if (request.target == targets) {
            // The count of 2 in the call below has to match this list.
            const xcb_atom_t list[] = { targets, png };
            xcb_change_property(
                connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, list);
            notify(request, property);
        } else if (request.target == png) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, png, 8,
                saved.size(), saved.data());
            notify(request, property);
        } else {
            notify(request, XCB_NONE);
        }
    }
}
