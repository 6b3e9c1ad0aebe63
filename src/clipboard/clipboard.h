#pragma once

// Serving one image on the desktop clipboard (Wayland data-control, else X11) until another
// program replaces it. Runs on a worker thread; never touches Lua.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace generator::clipboard {

enum class Backend { WaylandExtDataControl, WaylandWlrDataControl, X11, None };

const char* backend_name(Backend backend);

// Where the desktop's servers are, read once on the calling thread so that the worker never reads
// the environment (another thread of the host may be changing it).
struct Displays {
    std::string wayland_socket; // absolute path of the compositor's socket; empty: no Wayland
    std::string x11; // an X display name such as ":0"; empty: no X11
    std::string wayland_display; // WAYLAND_DISPLAY as set, for messages; empty: the socket's path

    // WAYLAND_DISPLAY (absolute, or relative to XDG_RUNTIME_DIR) and DISPLAY.
    static Displays from_environment();
};

struct ServeOptions {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A reader that makes no progress for this long is dropped, so one stuck reader cannot keep
    // the worker alive after the content has been replaced.
    std::chrono::milliseconds stall_timeout { 10'000 };
    // How long the starting thread waits for the connection before it reports that the display
    // does not answer (a stopped server accepts the socket and then says nothing).
    std::chrono::milliseconds connect_wait { 1'000 };
    // A job that has not taken the clipboard this long after it was made ends.
    std::chrono::milliseconds ownership_deadline { 5'000 };
    // The clock of the ownership deadline; steady_clock's when empty.
    Clock clock;
    // Called on the serving thread once connected, before the clipboard is taken (tests).
    std::function<void(Backend)> on_connected;
    // Called on the serving thread once the content is offered (tests wait for it).
    std::function<void(Backend)> on_serving;
};

// Which backend the displays offer: ext data-control, then wlr data-control, then X11.
Backend detect_backend(const Displays& displays);
Backend detect_backend();

class Control;

// One picture on its way to the clipboard: made on the thread that copies, run on the thread that
// serves. Making a job tells every earlier job that has not taken the clipboard yet to end.
class Job {
public:
    static std::shared_ptr<Job> create(
        std::vector<uint8_t> png, Displays displays, ServeOptions options = {});
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // On the serving thread; blocks. Connects (ext data-control, wlr data-control, X11), offers
    // the picture as "image/png" on the regular clipboard and serves every reader until the
    // content is replaced (or the server goes away); readers still being served then are finished
    // first. Ends early when a later job is made before the clipboard was taken, or when it was not
    // taken by the ownership deadline. SIGPIPE is blocked on this thread while it runs.
    Result<void, std::string> run();

    // On the thread that made the job, once the serving thread runs: success as soon as the job
    // has connected (or was ended by a later job), the error of run() when no display could be
    // reached ("no clipboard: WAYLAND_DISPLAY is not set and DISPLAY :1 cannot be opened"), and
    // after options.connect_wait without an answer an error naming what does not answer (the job
    // is then told to end).
    Result<void, std::string> wait_connected();

private:
    Job(std::vector<uint8_t> png, Displays displays, ServeOptions options);
    Result<void, std::string> connect_and_serve();

    std::vector<uint8_t> m_png;
    Displays m_displays;
    ServeOptions m_options;
    std::shared_ptr<Control> m_control;
};

// A job run on the calling thread: connects, serves, returns once replaced. An error when no
// clipboard can be reached or the server fails.
Result<void, std::string> serve_png_until_replaced(
    std::vector<uint8_t> png, const Displays& displays, const ServeOptions& options = {});
Result<void, std::string> serve_png_until_replaced(std::vector<uint8_t> png);

} // namespace generator::clipboard
