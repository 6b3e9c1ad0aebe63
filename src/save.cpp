#include "save.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "canvas/png.h"
#include "path.h"
#include "snapshot.h"
#include "stage_timing.h"

namespace generator {

namespace {

    std::string os_error(int error)
    {
        return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
    }

    // Creates or replaces the file; a write that fails part-way leaves what was written. An existing
    // regular file is written over in place and then cut to the new length instead of being
    // truncated first: ext4 flushes a file truncated to zero and written again to disk when it is
    // closed (its guard against losing the data in a crash), which made saving over an earlier
    // snapshot cost 1-4 ms against 0.1 ms.
    Result<void, std::string> write_file(const std::vector<uint8_t>& bytes, const std::string& path)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return make_error(os_error(errno));
        struct stat status { };
        bool const regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        auto cut_to = [&](off_t length) { return !regular || ::ftruncate(fd, length) == 0; };
        const uint8_t* at = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd, at, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int error = errno;
                (void)cut_to(off_t(at - bytes.data())); // what was written, and nothing of the old file
                ::close(fd);
                return make_error(os_error(error));
            }
            at += n;
            left -= static_cast<size_t>(n);
        }
        if (regular && status.st_size > off_t(bytes.size()) && !cut_to(off_t(bytes.size()))) {
            int error = errno;
            ::close(fd);
            return make_error(os_error(error));
        }
        if (::close(fd) != 0)
            return make_error(os_error(errno));
        return {};
    }

} // namespace

Result<void, HostError> save_snapshot(config::TakeSnapshotParams params)
{
    if (!params.save_path)
        return make_error(HostError { "Cannot find 'save_path' in config" });
    std::string path = *params.save_path;
    if (!path.ends_with(".png"))
        return make_error(HostError { "The save_path must ends with .png" });

    auto canvas = take_snapshot(std::move(params));
    if (!canvas)
        return make_error(HostError { canvas.error().message() });

    auto expanded = parse_save_path(std::move(path));
    if (!expanded)
        return make_error(HostError { std::move(expanded).error() });

    // Drawn and encoded band by band; the bands' drawing is timed apart from their encoding.
    Result<std::vector<uint8_t>, std::string> png = std::vector<uint8_t> {};
    {
        timing::StageScope stage(timing::Stage::PngEncoding);
        std::optional<timing::StageScope> phase;
        canvas::PngOptions options;
        options.on_phase = [&](canvas::StreamPhase now) {
            phase.reset();
            if (now == canvas::StreamPhase::Drawing)
                phase.emplace(timing::Stage::Drawing);
            else if (now == canvas::StreamPhase::Writing)
                phase.emplace(timing::Stage::Write);
        };
        png = canvas::encode_png(*canvas, options);
    }
    if (!png)
        return make_error(HostError { std::move(png).error() });
    // The drawing's state is not needed any more: release it (and join the canvas's helper threads)
    // before writing.
    {
        auto released = std::move(canvas);
    }

    timing::StageScope stage(timing::Stage::Write);
    if (auto written = write_file(*png, *expanded); !written)
        return make_error(HostError { std::move(written).error() });
    return {};
}

} // namespace generator
