#pragma once

// Root grammars by scope name, each with the grammars it embeds resolved through a GrammarSource and
// compiled on first use. A Registry may live for the whole process: compiled grammars are kept.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "textmate/grammar/grammar.h"
#include "textmate/grammar/grammar_source.h"

namespace generator::textmate {

struct RawGrammar;

class Registry {
public:
    // Lazy compiles other grammars' rules when first scanned; Eager is there to compare with.
    explicit Registry(const GrammarSource& source, CompileMode mode = CompileMode::Lazy);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The compiled root grammar of a scope (with the injections the source lists for it), or nullptr
    // when the source lacks the scope or its JSON does not parse. Thread-safe; the result lives as
    // long as the Registry.
    const Grammar* grammar(std::string_view scope_name);

private:
    const RawGrammar* raw_locked(std::string_view scope_name);
    const RawGrammar* raw(std::string_view scope_name);
    GrammarPresence presence(std::string_view scope_name);

    const GrammarSource& m_source;
    CompileMode m_mode;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<RawGrammar>> m_raw; // nullptr: the source lacks it
    std::unordered_map<std::string, std::unique_ptr<Grammar>> m_grammars;
};

} // namespace generator::textmate
