#pragma once

// A first highlight waits for Oniguruma to compile every regex its text reaches, one scan list at a
// time, and a few keyword lists take milliseconds each (CSS's property names: 5 ms under (?i)).
// A grammar's helper threads compile its biggest regexes from the moment it is loaded, so that
// those waits overlap with the rest of the work, and take part when a scan list first needs many
// regexes at once. They stay until stopped rather than for one list: starting a thread costs the
// starting thread 50-400 us on a busy VM, the time of compiling a few regexes. For the same reason
// the tokenizing thread starts only the first helper, which starts the others.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "textmate/regex/regex.h"

namespace generator::textmate {

class CompileHelpers {
public:
    CompileHelpers();
    // Stops the helpers (see stop).
    ~CompileHelpers();
    CompileHelpers(const CompileHelpers&) = delete;
    CompileHelpers& operator=(const CompileHelpers&) = delete;

    // Has the helpers compile `regexes` in order (the most costly first), after any list that
    // compile_now waits for. When no thread can be started, they compile on first use.
    void compile_ahead(std::vector<Regex*> regexes);
    // Compiles those of `regexes` not compiled yet, the helpers taking part when they are many
    // (few compile on their first search instead). The calling thread is the regexes' own: it
    // compiles beside the helpers and returns once each of the regexes is compiled or waits in
    // the hands of a helper to be taken over.
    void compile_now(const std::vector<Regex*>& regexes);
    // Lets each helper finish the regex in hand and joins them all; what they did not reach
    // compiles on first use. Later calls start helpers again. The regexes handed over must
    // outlive this.
    void stop();

    // Helpers running now (for tests).
    unsigned running() const;

private:
    // Raises the number of helpers wanted; called with the lock held. The first one is started by
    // the caller (once the lock is released, when start_first is set); the others by helpers.
    void want_locked(unsigned helpers, bool& start_first);
    // Puts `regexes` in `queue` (from `next` on) for the helpers, wanting `helpers` of them, and
    // wakes them; nothing while they stop.
    void hand_over(std::vector<Regex*>& queue, size_t& next, std::vector<Regex*> regexes, unsigned helpers);
    // Starts one helper, counted already in m_started and m_starting.
    void start_one() noexcept;
    void run() noexcept;

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // more to compile, helpers to start, or stop
    std::condition_variable m_started_all; // m_starting fell to 0
    std::vector<Regex*> m_now; // the list compile_now waits for
    size_t m_now_next = 0;
    std::vector<Regex*> m_ahead;
    size_t m_ahead_next = 0;
    unsigned m_wanted = 0;
    unsigned m_started = 0; // counted from the decision to start one
    unsigned m_starting = 0;
    bool m_kick = false; // more helpers wanted than the running ones have started
    bool m_stopping = false;
    std::vector<pthread_t> m_threads; // capacity for every helper, so adding one cannot throw
    std::atomic<int> m_tokenizing_cpu { -1 }; // where the regexes' own thread last asked for help
};

} // namespace generator::textmate
