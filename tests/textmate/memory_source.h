/*
 * Serves grammar JSON and injection lists from two public maps that a test fills before use; both
 * overrides only look up a scope and hand back a copy.
 */
#pragma once

// Grammars held in memory, for tests with tiny hand-written grammars.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textmate/grammar/grammar_source.h"

class MemorySource final : public generator::textmate::GrammarSource {
public:
    std::map<std::string, std::string, std::less<>> grammars;
    std::map<std::string, std::vector<std::string>, std::less<>> injections;

    std::optional<std::string> grammar_json(std::string_view scope) const override
    {
        auto it = grammars.find(scope);
        // An unknown scope gives nullopt, but a scope stored with empty text still gives a string.
        return it == grammars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<std::string> injections_into(std::string_view scope) const override
    {
        auto it = injections.find(scope);
        return it == injections.end() ? std::vector<std::string>() : it->second;
    }
};
