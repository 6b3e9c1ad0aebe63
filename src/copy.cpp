#include "copy.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "canvas/memory_guard.h"
#include "canvas/png.h"
#include "clipboard/clipboard.h"
#include "snapshot.h"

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

    // The worker's whole life. Its failures have nowhere to go (the call returned long ago) and must
    // not end the host, so they end the worker and nothing else.
    void serve_on_clipboard(ClipboardImage image, clipboard::Displays displays) noexcept
    {
        try {
            // PNG carries straight alpha: the encoder converts exactly as for a saved file, so a
            // translucent picture pastes with the file's pixels rather than darkened ones.
            auto png = canvas::encode_png(image.bytes.data(), uint32_t(image.width), uint32_t(image.height),
                image.width * 4, canvas::PixelLayout::RgbaBytes);
            image.bytes.reset(); // the raw pixels are not needed while serving
            if (!png)
                return;
            (void)clipboard::serve_png_until_replaced(std::move(*png), displays);
        } catch (...) {
            // Only memory can run out here; the worker ends, the host goes on.
        }
    }

} // namespace

Result<void, HostError> start_clipboard_worker(ClipboardImage image)
{
    // Read on the calling thread: the worker must not read the environment while the host may
    // change it.
    auto displays = clipboard::Displays::from_environment();
    try {
        AllSignalsBlocked blocked;
        std::thread(serve_on_clipboard, std::move(image), std::move(displays)).detach();
    } catch (const std::system_error&) {
        return make_error(HostError { "failed to spawn thread" });
    } catch (const std::bad_alloc&) {
        return make_error(HostError { "failed to spawn thread" });
    }
    return {};
}

Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams params)
{
    auto canvas = take_snapshot(std::move(params));
    if (!canvas)
        return make_error(HostError { canvas.error().message() });
    size_t const width = canvas->width(), height = canvas->height();
    ClipboardImage image { width, height, std::move(*canvas).release_rgba_premultiplied() };
    if (!image.bytes.data()) {
        auto fits = canvas::check_picture_memory(uint32_t(width), uint32_t(height));
        return make_error(HostError { !fits ? std::move(fits).error()
                                            : "Cannot create a canvas of " + std::to_string(width) + " x "
                    + std::to_string(height) + " pixels: out of memory" });
    }
    return start_clipboard_worker(std::move(image));
}

} // namespace generator
