#include "textmate/regex/compile_helpers.h"

#include <algorithm>

#include <sched.h>
#include <unordered_set>

#include "util/thread_elsewhere.h"

namespace generator::textmate {

namespace {
    // Parallel compilation: worth a thread for about this much pattern text (compiling costs about
    // 0.2 us per byte, and several threads compile at well under their number times the speed of
    // one), and at most this many helpers; for the regexes compiled ahead, fewer.
    constexpr size_t kSourceBytesPerCompileThread = 8192;
    constexpr unsigned kMaxHelpers = 7;
    constexpr unsigned kMaxAheadHelpers = 3;

    unsigned helpers_available(unsigned wanted)
    {
        const unsigned cores = hardware_threads();
        return std::min({ cores > 1 ? cores - 1 : 0, kMaxHelpers, wanted });
    }
} // namespace

CompileHelpers::CompileHelpers() { m_threads.reserve(kMaxHelpers); }

CompileHelpers::~CompileHelpers() { stop(); }

void CompileHelpers::want_locked(unsigned helpers, bool& start_first)
{
    start_first = false;
    if (m_stopping)
        return;
    m_wanted = std::max(m_wanted, helpers_available(helpers));
    if (m_started == 0 && m_wanted > 0) {
        ++m_started;
        ++m_starting;
        start_first = true;
    } else if (m_started < m_wanted) {
        m_kick = true;
    }
}

void CompileHelpers::start_one() noexcept
{
    // Kept off the CPUs of the tokenizing thread and of the one starting it.
    pthread_t thread;
    const bool started = util::start_thread_elsewhere(
        thread,
        [](void* self) -> void* {
            static_cast<CompileHelpers*>(self)->run();
            return nullptr;
        },
        this, m_tokenizing_cpu.load(std::memory_order_relaxed));
    std::lock_guard lock(m_mutex);
    if (started) {
        m_threads.push_back(thread); // within the reserved capacity
    } else {
        // No thread to spare: those running (if any) go on alone.
        --m_started;
        m_wanted = m_started;
    }
    if (--m_starting == 0)
        m_started_all.notify_all();
}

void CompileHelpers::run() noexcept
{
    // A helper starts the next one wanted before compiling anything, so that none waits for more
    // than one start; helpers wanted later are started by whichever one is kicked first.
    bool fresh = true;
    for (;;) {
        Regex* task = nullptr;
        bool start = false;
        {
            std::unique_lock lock(m_mutex);
            while (!task && !start) {
                if (m_stopping)
                    return;
                if ((fresh || m_kick) && m_started < m_wanted) {
                    m_kick = false;
                    ++m_started;
                    ++m_starting;
                    start = true;
                } else if (m_now_next < m_now.size()) {
                    task = m_now[m_now_next++];
                } else if (m_ahead_next < m_ahead.size()) {
                    task = m_ahead[m_ahead_next++];
                } else {
                    m_work.wait(lock);
                }
                fresh = false;
            }
        }
        if (start)
            start_one();
        else
            Regex::compile_early(*task);
    }
}

void CompileHelpers::hand_over(
    std::vector<Regex*>& queue, size_t& next, std::vector<Regex*> regexes, unsigned helpers)
{
    bool start_first = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        queue = std::move(regexes);
        next = 0;
        m_tokenizing_cpu.store(sched_getcpu(), std::memory_order_relaxed);
        want_locked(helpers, start_first);
    }
    m_work.notify_all();
    if (start_first)
        start_one();
}

void CompileHelpers::compile_ahead(std::vector<Regex*> regexes)
{
    if (regexes.empty())
        return;
    const auto helpers = unsigned(std::min<size_t>(kMaxAheadHelpers, regexes.size()));
    hand_over(m_ahead, m_ahead_next, std::move(regexes), helpers);
}

void CompileHelpers::compile_now(const std::vector<Regex*>& regexes)
{
    std::vector<Regex*> pending;
    size_t weight = 0;
    std::unordered_set<Regex*> seen; // a list may hold one regex twice (same source)
    for (Regex* r : regexes) {
        if (!r->compiled() && seen.insert(r).second) {
            pending.push_back(r);
            weight += r->compile_weight();
        }
    }
    const auto helpers = unsigned(std::min<size_t>(
        { weight / kSourceBytesPerCompileThread, pending.size() - !pending.empty(), kMaxHelpers }));
    if (helpers_available(helpers) == 0)
        return; // few: each compiles on its first search
    ensure_oniguruma_initialised();
    // The most costly first: the last one to finish bounds the wait, and one list may hold a regex
    // that takes longer to compile than all the others together.
    std::stable_sort(pending.begin(), pending.end(),
        [](const Regex* a, const Regex* b) { return a->compile_weight() > b->compile_weight(); });
    hand_over(m_now, m_now_next, pending, helpers);
    for (;;) {
        Regex* task = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_now_next >= m_now.size())
                break;
            task = m_now[m_now_next++];
        }
        task->valid();
    }
    {
        std::lock_guard lock(m_mutex);
        m_now.clear();
        m_now_next = 0;
    }
    // Those a helper took: waits for each to be done.
    for (Regex* r : pending)
        r->valid();
}

void CompileHelpers::stop()
{
    std::vector<pthread_t> threads;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_work.notify_all();
        m_started_all.wait(lock, [this] { return m_starting == 0; });
        threads.swap(m_threads);
    }
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
    std::lock_guard lock(m_mutex);
    threads.clear();
    m_threads.swap(threads); // keeps the reserved capacity
    m_now.clear();
    m_now_next = 0;
    m_ahead.clear();
    m_ahead_next = 0;
    m_wanted = m_started = 0;
    m_kick = m_stopping = false;
}

unsigned CompileHelpers::running() const
{
    std::lock_guard lock(m_mutex);
    return unsigned(m_threads.size());
}

} // namespace generator::textmate
