/*
 * Charges elapsed time to the innermost open scope. Scopes form a stack linked through m_outer,
 * and each opening or closing settles the time since g_since before moving it forward. They must
 * therefore close in reverse order of opening.
 */
#include "stage_timing.h"

namespace generator::timing {

namespace {

    using Clock = std::chrono::steady_clock;

    StageTimes* g_sink = nullptr;
    // The innermost open scope and when the time last changed hands.
    StageScope* g_current = nullptr;
    Clock::time_point g_since;

} // namespace

const char* stage_name(Stage stage)
{
    switch (stage) {
    case Stage::Layout:
        return "layout";
    case Stage::FontSystem:
        return "font system";
    case Stage::Highlighting:
        return "highlighting";
    case Stage::Drawing:
        return "drawing";
    case Stage::PngEncoding:
        return "PNG encoding";
    case Stage::Write:
        return "write";
    case Stage::Count:
        break;
    }
    return "?";
}

void set_sink(StageTimes* sink)
{
    g_sink = sink;
    g_current = nullptr;
}

StageScope::StageScope(Stage stage)
    : m_stage(stage)
{
    if (!g_sink)
        return;
    auto now = Clock::now();
    // With Layout open from 0 to 6 ms and FontSystem inside it from 2 to 5, Layout gets 2 + 1 and
    // FontSystem 3.
    if (g_current)
        (*g_sink)[g_current->m_stage] += now - g_since;
    m_outer = g_current;
    m_active = true;
    g_current = this;
    g_since = now;
}

StageScope::~StageScope()
{
    // A scope opened without a sink stays inactive, even if one is set before it closes.
    if (!m_active || !g_sink)
        return;
    auto now = Clock::now();
    (*g_sink)[m_stage] += now - g_since;
    g_current = m_outer;
    g_since = now;
}

} // namespace generator::timing
