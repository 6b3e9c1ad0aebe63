#include "copy.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "canvas/memory_guard.h"
#include "canvas/png.h"
#include "snapshot.h"
#include "stage_timing.h"

namespace generator {
namespace {

    // The worker starts with every signal blocked, so that the host's signals keep going to the host's
    // own threads; a thread inherits the mask of the thread that creates it.
    class AllSignalsBlocked {
    public:
        AllSignalsBlocked()
        {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &m_previous);
        }
        ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
        AllSignalsBlocked(const AllSignalsBlocked&) = delete;
        AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

    private:
        sigset_t m_previous;
    };

    // The worker's whole life. Its failures have nowhere to go (the call has returned, or hears of
    // them through the job) and must not end the host, so they end the worker and nothing else.
    void serve_on_clipboard(std::shared_ptr<clipboard::Job> job) noexcept
    {
        try {
            (void)job->run();
        } catch (...) {
            // Only memory can run out here; the worker ends, the host goes on.
        }
    }

} // namespace

Result<void, HostError> start_clipboard_worker(ClipboardImage image, clipboard::ServeOptions options)
{
    std::shared_ptr<clipboard::Job> job;
    try {
        // Read on the calling thread: the worker must not read the environment while the host may
        // change it.
        job = clipboard::Job::create(
            std::move(image.png), clipboard::Displays::from_environment(), std::move(options));
        AllSignalsBlocked blocked;
        std::thread(serve_on_clipboard, job).detach();
    } catch (const std::system_error&) {
        return make_error(HostError { "failed to spawn thread" });
    } catch (const std::bad_alloc&) {
        return make_error(HostError { "failed to spawn thread" });
    }
    if (auto connected = job->wait_connected(); !connected)
        return make_error(HostError { std::move(connected).error() });
    return {};
}

Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams params)
{
    timing::CallTimer timer;
    auto canvas = take_snapshot(std::move(params), &timer);
    if (!canvas)
        return make_error(HostError { canvas.error().message() });
    ClipboardImage image { canvas->width(), canvas->height(), {} };
    {
        timing::StageScope stage(&timer, timing::Stage::PngEncoding);
        auto png = canvas::encode_png(*canvas);
        if (!png)
            return make_error(HostError { std::move(png).error() });
        image.png = std::move(*png);
    }
    // The pixels go before the worker starts: while the picture is served, only its PNG is held.
    {
        auto released = std::move(canvas);
    }
    return start_clipboard_worker(std::move(image));
}

} // namespace generator
