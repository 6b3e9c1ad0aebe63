#pragma once

// Optional timing of the stages of one snapshot, for the benchmark. Off by default: with no sink
// set a StageScope costs one load of a pointer. Times are exclusive: a nested stage (the font
// system built while measuring, say) pauses the stage around it. Meant for one thread.

#include <array>
#include <chrono>
#include <cstddef>

namespace generator::timing {

enum class Stage { Layout, FontSystem, Highlighting, Drawing, PngEncoding, Write, Count };

const char* stage_name(Stage stage);

struct StageTimes {
    std::array<std::chrono::nanoseconds, static_cast<size_t>(Stage::Count)> spent {};
    std::chrono::nanoseconds& operator[](Stage stage) { return spent[static_cast<size_t>(stage)]; }
};

// Starts (a non-null sink) or stops (nullptr) the timing. The sink is not cleared.
void set_sink(StageTimes* sink);

class StageScope {
public:
    explicit StageScope(Stage stage);
    ~StageScope();
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    Stage m_stage;
    StageScope* m_outer = nullptr;
    bool m_active = false;
};

} // namespace generator::timing
