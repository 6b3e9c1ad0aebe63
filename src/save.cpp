#include "save.h"

#include "canvas/png.h"
#include "path.h"
#include "snapshot.h"
#include "stage_timing.h"
#include "util/atomic_file.h"

namespace generator {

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

    // The file is made before the encoding: a target that cannot be written fails before that work.
    auto file = util::AtomicFile::create(*expanded);
    if (!file)
        return make_error(HostError { std::move(file).error() });

    // Encoded whole, then written: the two stages are timed apart.
    Result<std::vector<uint8_t>, std::string> png = std::vector<uint8_t> {};
    {
        timing::StageScope stage(timing::Stage::PngEncoding);
        png = canvas::encode_png(*canvas);
    }
    if (!png)
        return make_error(HostError { std::move(png).error() });
    // The pixels are not needed any more: release them (and join the canvas's helper threads) before
    // writing. A large mapping still held makes the kernel much slower to give a new file its pages
    // (measured: 24 ms against 3 ms for an 8 MiB file beside a 370 MiB canvas).
    {
        auto released = std::move(canvas);
    }

    timing::StageScope stage(timing::Stage::Write);
    if (auto written = file->write(png->data(), png->size()); !written)
        return make_error(HostError { std::move(written).error() });
    if (auto committed = file->commit(); !committed)
        return make_error(HostError { std::move(committed).error() });
    return {};
}

} // namespace generator
