#pragma once

// Runs the clipboard facility on a thread of the test process, the way the module's worker does,
// and lets a test wait for it to start serving and to end.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard.h"

namespace generator::clipboard::test {

class ServingThread {
public:
    // stop is called by the destructor when the facility still serves, to make it end.
    ServingThread(
        std::vector<uint8_t> data, Displays displays, std::function<void()> stop, ServeOptions options = {});
    ~ServingThread();
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    // The backend once the content is offered; nothing if it did not happen in time (or it ended).
    std::optional<Backend> wait_serving(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Whether the facility returned in time.
    bool wait_finished(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // The facility's result; only after wait_finished returned true.
    std::optional<std::string> error();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Backend> serving;
        bool finished = false;
        std::optional<std::string> error;
    };
    std::shared_ptr<State> m_state;
    std::function<void()> m_stop;
    std::thread m_thread;
};

} // namespace generator::clipboard::test
