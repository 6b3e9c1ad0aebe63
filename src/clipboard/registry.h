#pragma once

// The process's serving jobs. A new job ends the earlier ones that have not taken the clipboard
// yet (their picture is stale and a stalled display would otherwise collect them), and at exit the
// jobs hand their picture over to whoever keeps the clipboard alive.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard/control.h"

namespace generator::clipboard {

class Registry {
public:
    // Lives as long as the process: workers still run while static objects are destroyed.
    static Registry& instance();

    // Tells every job that has not taken the clipboard yet to end, then adds this one. The first
    // call installs the exit hand-over.
    void add(std::shared_ptr<Control> control);
    void remove(const Control* control);
    // Whether an earlier job hangs in the setup of an X11 connection to display.
    bool x11_setup_hangs(const std::string& display) const;

    // Asks every job that has a picture to hand it over, and waits for them, at most `bound`.
    void hand_over_at_exit(std::chrono::milliseconds bound);

private:
    Registry() = default;
    void install_exit_hook();

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Control>> m_controls;
    bool m_exit_hook_installed = false;
};

} // namespace generator::clipboard
