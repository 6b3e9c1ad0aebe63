#pragma once

// Optional timing of the stages of one operation call, for the benchmark. Off by default: with no
// sink set a StageScope costs one load of a pointer. Times are exclusive: a nested stage (the font
// system built while measuring, say) pauses the stage around it. Meant for one thread.
//
// The running state (the open scopes, when the time last changed hands, the times so far) belongs
// to the call's CallTimer, made on the operation's stack and handed down to the code it times (the
// drawing context carries it); the process keeps only the sink the benchmark asked for.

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

using Clock = std::chrono::steady_clock;
using ReadClock = Clock::time_point (*)();

// The operation calls that begin from now on add their times to `sink` when they end; nullptr:
// they time nothing. The sink is not cleared.
void set_sink(StageTimes* sink);

class StageScope;

// The timing of one operation call. While it lives, the stages' scopes given it time into it; at
// its end its times are added to the sink that was set when it began. With no sink it does
// nothing at all.
class CallTimer {
public:
    explicit CallTimer(ReadClock clock = &Clock::now);
    ~CallTimer();
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    friend class StageScope;
    StageTimes* m_sink;
    ReadClock m_clock;
    StageTimes m_times;
    // The innermost open scope and when the time last changed hands.
    StageScope* m_current = nullptr;
    Clock::time_point m_since;
};

// One stage of the call `timer` times; with no timer (or one without a sink), nothing is timed.
class StageScope {
public:
    StageScope(CallTimer* timer, Stage stage);
    ~StageScope();
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    Stage m_stage;
    CallTimer* m_timer = nullptr; // null: not timed
    StageScope* m_outer = nullptr;
};

} // namespace generator::timing
