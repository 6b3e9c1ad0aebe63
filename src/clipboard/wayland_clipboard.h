#pragma once

// The Wayland backend: owns the regular selection through a data-control manager, which needs no
// surface or focus, from a private connection to the compositor.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "clipboard/control.h"
#include "util/result.h"

namespace generator::clipboard::wayland {

class Session {
public:
    // Connects to the compositor's socket and looks for a data-control manager (ext preferred) and
    // a seat. An error when the socket cannot be reached, or when control says to end before the
    // compositor has answered. control must outlive the session.
    static Result<std::unique_ptr<Session>, std::string> connect(
        const std::string& socket, const Control& control);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The protocol found; None when the compositor offers neither manager (or has no seat).
    Backend backend() const;

    // Offers png as "image/png" and answers every reader, several at once, without blocking on any
    // of them, until another client sets the selection (or the seat or compositor goes away).
    // Readers already being served then get the rest of the picture before it returns. At exit,
    // the readers already started are finished before the hand-over is reported.
    Result<void, std::string> serve(
        const std::vector<uint8_t>& png, const ServeOptions& options, Control& control);

    struct State;

private:
    explicit Session(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace generator::clipboard::wayland
