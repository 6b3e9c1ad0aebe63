/*
 * Keeps a stack of open scopes, linked through m_outer, and at each opening or closing charges the
 * time since the last change to the innermost open stage, if any.
 */
#include "stage_timing.h"

namespace generator::timing {

namespace {

    StageTimes* g_sink = nullptr;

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

void set_sink(StageTimes* sink) { g_sink = sink; }

CallTimer::CallTimer(ReadClock clock)
    : m_sink(g_sink)
    , m_clock(clock)
{
}

CallTimer::~CallTimer()
{
    if (!m_sink)
        return;
    for (size_t i = 0; i < m_times.spent.size(); ++i)
        m_sink->spent[i] += m_times.spent[i];
}

StageScope::StageScope(CallTimer* timer, Stage stage)
    : m_stage(stage)
    , m_timer(timer && timer->m_sink ? timer : nullptr)
{
    if (!m_timer)
        return;
    // One reading both ends the outer stretch and starts this one, so no time is lost between
    // them.
    auto now = m_timer->m_clock();
    if (m_timer->m_current)
        m_timer->m_times[m_timer->m_current->m_stage] += now - m_timer->m_since;
    m_outer = m_timer->m_current;
    m_timer->m_current = this;
    m_timer->m_since = now;
}

StageScope::~StageScope()
{
    if (!m_timer)
        return;
    auto now = m_timer->m_clock();
    // With the outer scope open from 0 to 50 and an inner one from 10 to 30, the inner stage gets
    // 20 and the outer 10 + 20 = 30.
    m_timer->m_times[m_stage] += now - m_timer->m_since;
    // Scopes must close innermost first, or m_current could point at a destroyed one.
    m_timer->m_current = m_outer;
    m_timer->m_since = now;
}

} // namespace generator::timing
