#pragma once

// A first highlight waits for Oniguruma to compile every regex its text reaches, one scan list at a
// time, and a few keyword lists take milliseconds each (CSS's property names: 5 ms under (?i)).
// Compiling the grammar's biggest regexes on helper threads from the moment it is loaded lets those
// waits overlap with the rest of the work.

#include <atomic>
#include <thread>
#include <vector>

#include "textmate/regex.h"

namespace generator::textmate {

class EarlyCompiler {
public:
    // Starts compiling `regexes` in order (the most costly first) on a few helper threads. When no
    // thread can be started, nothing is compiled early.
    explicit EarlyCompiler(std::vector<Regex*> regexes);
    // Lets the helpers finish the regex each is compiling, then joins them: the regexes must
    // outlive it.
    ~EarlyCompiler();
    EarlyCompiler(const EarlyCompiler&) = delete;
    EarlyCompiler& operator=(const EarlyCompiler&) = delete;

private:
    std::vector<Regex*> m_regexes;
    std::atomic<size_t> m_next { 0 };
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

} // namespace generator::textmate
