#include "save.h"

#include <optional>

#include "canvas/png.h"
#include "canvas/workers.h"
#include "path.h"
#include "snapshot.h"
#include "stage_timing.h"
#include "util/atomic_file.h"
#include "util/gathered_writes.h"

namespace generator {

Result<void, HostError> save_snapshot(config::TakeSnapshotParams params)
{
    timing::CallTimer timer;
    if (!params.save_path)
        return make_error(HostError { "Cannot find 'save_path' in config" });
    std::string path = *params.save_path;
    if (!path.ends_with(".png"))
        return make_error(HostError { "The save_path must ends with .png" });

    auto canvas = take_snapshot(std::move(params), &timer);
    if (!canvas)
        return make_error(HostError { canvas.error().message() });

    auto expanded = parse_save_path(std::move(path));
    if (!expanded)
        return make_error(HostError { std::move(expanded).error() });

    // The file is made before the encoding: a target that cannot be written fails before that work.
    auto file = util::AtomicFile::create(*expanded);
    if (!file)
        return make_error(HostError { std::move(file).error() });

    // Drawn and encoded band by band, each band's piece appended to the file as it is done, so that
    // neither the pixels nor the PNG are ever held whole. The bands' drawing and the writes are timed
    // apart from the encoding.
    {
        timing::StageScope stage(&timer, timing::Stage::PngEncoding);
        std::optional<timing::StageScope> phase;
        canvas::PngOptions options;
        options.on_phase = [&](canvas::StreamPhase now) {
            phase.reset();
            if (now == canvas::StreamPhase::Drawing)
                phase.emplace(&timer, timing::Stage::Drawing);
            else if (now == canvas::StreamPhase::Writing)
                phase.emplace(&timer, timing::Stage::Write);
        };
        util::GatheredWrites output(*file);
        auto streamed = canvas::stream_png(
            *canvas, [&](const uint8_t* bytes, size_t size) { return output.write(bytes, size); }, options);
        if (streamed) {
            timing::StageScope writing(&timer, timing::Stage::Write);
            streamed = output.flush();
        }
        if (!streamed)
            return make_error(HostError { std::move(streamed).error() });
    }
    // The drawing's state is not needed any more: its helper threads end while the file is made
    // durable (joining them first cost 0.3 ms at 40 lines), and it is released after.
    canvas->workers().let_go();
    {
        timing::StageScope stage(&timer, timing::Stage::Write);
        if (auto committed = file->commit(); !committed)
            return make_error(HostError { std::move(committed).error() });
    }
    {
        auto released = std::move(canvas);
    }
    return {};
}

} // namespace generator
