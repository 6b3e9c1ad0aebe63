#pragma once

// A GrammarSource over a folder of TextMate JSON grammars (tm-grammars' grammars/ folder): scope
// names come from each file's "scopeName", injections from each file's non-standard "injectTo" list,
// looked up for every dotted prefix of a root scope (as Shiki does). Files are read when asked for;
// the constructor reads each once for its scope name and for what presence() tells.

#include <map>
#include <string>
#include <vector>

#include "textmate/grammar/grammar_source.h"
#include "textmate/grammar/raw_grammar.h"

namespace generator::textmate {

class FileGrammarSource final : public GrammarSource {
public:
    // Scans `folder` for *.json files (sorted by file name, which fixes the injection order).
    explicit FileGrammarSource(const std::string& folder);
    // Several folders, in order; a scope name or language found twice keeps its first file.
    explicit FileGrammarSource(const std::vector<std::string>& folders);

    std::optional<std::string> grammar_json(std::string_view scope_name) const override;
    GrammarPresence presence(std::string_view scope_name) const override;
    std::optional<std::vector<std::string>> names_included_from_outside(
        std::string_view scope_name) const override;
    std::vector<std::string> injections_into(std::string_view scope_name) const override;

    // tm-grammars language name (the file stem, e.g. "rust") -> scope name, or empty.
    std::string scope_for_language(std::string_view language) const;
    size_t size() const { return m_files.size(); }
    std::vector<std::string> scope_names() const;

private:
    std::map<std::string, std::string, std::less<>> m_files; // scope -> path
    std::map<std::string, std::string, std::less<>> m_languages; // stem -> scope
    std::map<std::string, std::vector<std::string>, std::less<>> m_injections; // target -> scopes
    SourceHints m_hints;
};

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

} // namespace generator::textmate
