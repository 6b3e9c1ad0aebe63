#include "textmate/early_compile.h"

#include <algorithm>

namespace generator::textmate {

namespace {
    // Helpers besides the threads that tokenize; compile_many adds its own for a list's first use.
    constexpr unsigned kMaxEarlyHelpers = 3;
} // namespace

EarlyCompiler::EarlyCompiler(std::vector<Regex*> regexes)
    : m_regexes(std::move(regexes))
{
    const unsigned cores = hardware_threads();
    const unsigned helpers = std::min<unsigned>(
        { cores > 1 ? cores - 1 : 0, kMaxEarlyHelpers, unsigned(m_regexes.size()) });
    auto work = [this]() noexcept {
        for (size_t i; !m_stop.load(std::memory_order_relaxed) && (i = m_next.fetch_add(1)) < m_regexes.size();)
            Regex::compile_early(*m_regexes[i]);
    };
    try {
        m_threads.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i)
            m_threads.emplace_back(work);
    } catch (...) {
        // No thread to spare: the regexes compile on first use, as without this.
    }
}

EarlyCompiler::~EarlyCompiler()
{
    m_stop.store(true, std::memory_order_relaxed);
    for (auto& t : m_threads)
        t.join();
}

} // namespace generator::textmate
