#pragma once

// A small X11 requestor for what xclip cannot do: MULTIPLE, old-style requests without a property,
// reading an INCR transfer piece by piece (and stopping half-way), taking the clipboard away.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace generator::clipboard::test {

class X11Client {
public:
    explicit X11Client(const std::string& display);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    bool ok() const;
    xcb_atom_t atom(const std::string& name);
    std::string atom_name(xcb_atom_t atom);
    // The server's current time, from a zero-length property append.
    xcb_timestamp_t server_time();

    // ConvertSelection(CLIPBOARD, target) into property (may be None) of our window; the notify's
    // property (None on refusal), or nothing when no notify came in time.
    std::optional<xcb_atom_t> request(xcb_atom_t target, xcb_atom_t property,
        xcb_timestamp_t time = XCB_CURRENT_TIME,
        std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // The largest request the server takes, in bytes.
    size_t max_request_bytes();

    struct Property {
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 0;
        std::vector<uint8_t> bytes;
    };
    Property read(xcb_atom_t property, bool remove);
    // Sets a property of our window (before a MULTIPLE request).
    void write_atoms(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms);

    // INCR, requestor side: waits for the owner's next piece in property, reads and deletes it.
    std::optional<Property> next_piece(xcb_atom_t property, std::chrono::milliseconds deadline);

    // Takes CLIPBOARD for our window, so that the current owner is told it has been replaced.
    void take_clipboard();

    // Asks for target from a second window that is destroyed right away, before the owner can
    // answer: the owner's writes to it fail with BadWindow and no DestroyNotify ever comes.
    void request_and_vanish(xcb_atom_t target, xcb_atom_t property);

private:
    xcb_generic_event_t* wait_for(uint8_t type, std::chrono::milliseconds deadline,
        bool (*match)(const xcb_generic_event_t*, const void*), const void* context);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    std::vector<xcb_generic_event_t*> m_pending; // events read while waiting for another kind
};

} // namespace generator::clipboard::test
