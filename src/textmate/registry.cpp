/*
 * Caches parsed and compiled grammars by scope name, with both maps guarded by one mutex.
 * Compiling a root grammar parses it through the same cache and hands the Grammar callbacks that
 * lead back into this Registry. Failures are stored as null pointers, so a scope that could not be
 * parsed is not requested again.
 */
#include "textmate/registry.h"

#include "textmate/grammar/grammar.h"
#include "textmate/grammar/raw_grammar.h"

namespace generator::textmate {

Registry::Registry(const GrammarSource& source, CompileMode mode)
    : m_source(source)
    , m_mode(mode)
{
}

Registry::~Registry() = default;

// The caller must hold m_mutex. std::mutex is not recursive, so grammar(), which already holds it,
// has to call this and not raw().
const RawGrammar* Registry::raw_locked(std::string_view scope_name)
{
    std::string key(scope_name);
    auto it = m_raw.find(key);
    if (it != m_raw.end())
        return it->second.get();
    return m_raw.emplace(std::move(key), m_source.raw_grammar(scope_name)).first->second.get();
}

const RawGrammar* Registry::raw(std::string_view scope_name)
{
    std::lock_guard lock(m_mutex);
    return raw_locked(scope_name);
}

GrammarPresence Registry::presence(std::string_view scope_name)
{
    // A grammar already parsed, or known not to parse, answers for itself.
    {
        std::lock_guard lock(m_mutex);
        auto it = m_raw.find(std::string(scope_name));
        if (it != m_raw.end() && !it->second)
            return GrammarPresence::Missing;
    }
    return m_source.presence(scope_name);
}

const Grammar* Registry::grammar(std::string_view scope_name)
{
    std::lock_guard lock(m_mutex);
    std::string key(scope_name);
    if (auto it = m_grammars.find(key); it != m_grammars.end())
        return it->second.get();
    const RawGrammar* root = raw_locked(scope_name);
    std::unique_ptr<Grammar> grammar;
    if (root) {
        // The raw and presence callbacks lock m_mutex, which is held during this construction, so
        // the constructor must not call them itself.
        grammar = std::make_unique<Grammar>(
            *root, [this](std::string_view scope) { return raw(scope); },
            [this](std::string_view scope) { return presence(scope); },
            [this](std::string_view scope) { return m_source.names_included_from_outside(scope); },
            m_source.injections_into(scope_name), m_mode,
            [this](std::string_view scope) { return m_source.lazy_facts(scope); },
            [this](std::string_view scope, std::string_view name) { return m_source.defines(scope, name); });
    }
    return m_grammars.emplace(std::move(key), std::move(grammar)).first->second.get();
}

} // namespace generator::textmate
