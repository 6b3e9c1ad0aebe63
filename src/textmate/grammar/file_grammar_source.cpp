/*
 * Builds an index of JSON grammars at construction, then answers lookups from it. The constructor
 * fills maps from scope to path, file stem to scope and injection target to scopes, and gathers
 * hints from the parsed grammars. The const queries read only those maps and hints, except that
 * fetching a grammar's text goes back to disk.
 */
#include "textmate/grammar/file_grammar_source.h"

#include <algorithm>
#include <filesystem>
#include <simdjson.h>

#include "util/whole_file.h"

namespace generator::textmate {

std::optional<std::string> read_file(const std::string& path) { return util::read_whole_file(path.c_str()); }

FileGrammarSource::FileGrammarSource(const std::string& folder)
    : FileGrammarSource(std::vector<std::string> { folder })
{
}

FileGrammarSource::FileGrammarSource(const std::vector<std::string>& folders)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& folder : folders) {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // With the error code overload, a folder that can't be opened yields an empty range
        // instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".json")
                found.push_back(entry.path());
        }
        // Sorting within each folder, before appending, keeps the caller's folder order, which
        // decides which duplicate wins.
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    }
    simdjson::dom::parser parser;
    for (const auto& path : paths) {
        auto text = read_file(path.string());
        if (!text)
            continue;
        simdjson::padded_string padded(*text);
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            continue;
        std::string_view scope;
        if (root["scopeName"].get_string().get(scope) != simdjson::SUCCESS || scope.empty())
            continue;
        // The view points into the parser's buffers, which the next parse reuses, so the name is
        // copied.
        std::string scope_name(scope);
        // Hints come only from the file that claimed the scope, so they describe the same text
        // that grammar_json() returns. A later duplicate still adds its stem and injection targets
        // below.
        if (m_files.emplace(scope_name, path.string()).second) {
            if (auto raw = parse_raw_grammar(*text))
                m_hints.add(*raw);
        }
        m_languages.emplace(path.stem().string(), scope_name);
        simdjson::dom::array targets;
        if (root["injectTo"].get_array().get(targets) == simdjson::SUCCESS) {
            for (auto target : targets) {
                std::string_view t;
                if (target.get_string().get(t) == simdjson::SUCCESS)
                    m_injections[std::string(t)].push_back(scope_name);
            }
        }
    }
}

std::optional<std::string> FileGrammarSource::grammar_json(std::string_view scope_name) const
{
    auto it = m_files.find(scope_name);
    if (it == m_files.end())
        return std::nullopt;
    // Reads the file anew on each call, so one removed since construction gives nullopt.
    return read_file(it->second);
}

GrammarPresence FileGrammarSource::presence(std::string_view scope_name) const
{
    if (m_hints.top_level_kept.count(scope_name))
        return GrammarPresence::TopLevelKept;
    return m_files.count(scope_name) ? GrammarPresence::Present : GrammarPresence::Missing;
}

std::optional<std::vector<std::string>> FileGrammarSource::names_included_from_outside(
    std::string_view scope_name) const
{
    // Nullopt means the scope is unknown; an empty list means it is known but has no recorded
    // names.
    if (!m_files.count(scope_name))
        return std::nullopt;
    auto it = m_hints.included_names.find(scope_name);
    if (it == m_hints.included_names.end())
        return std::vector<std::string>();
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> FileGrammarSource::injections_into(std::string_view scope_name) const
{
    std::vector<std::string> out;
    // Goes from shortest prefix to the full name: "source.js.jsx" stops at 6, 9 and npos, trying
    // "source", "source.js" and the whole. A scope reached through several prefixes keeps its
    // first position.
    for (size_t end = 0; end != std::string_view::npos;) {
        end = scope_name.find('.', end + 1);
        auto it = m_injections.find(scope_name.substr(0, end));
        if (it != m_injections.end()) {
            for (const auto& s : it->second) {
                if (std::find(out.begin(), out.end(), s) == out.end())
                    out.push_back(s);
            }
        }
    }
    return out;
}

std::vector<std::string> FileGrammarSource::scope_names() const
{
    std::vector<std::string> out;
    // The map is ordered, so the names come out sorted.
    for (const auto& [scope, path] : m_files)
        out.push_back(scope);
    return out;
}

std::string FileGrammarSource::scope_for_language(std::string_view language) const
{
    auto it = m_languages.find(language);
    return it == m_languages.end() ? std::string() : it->second;
}

} // namespace generator::textmate
