/*
 * Serves the embedded grammars through lookup tables built once, on the first call into
 * collection(). The constructor copies the generated index into GrammarInfo records, and the maps
 * lead from extensions, names and scopes to a record's position. That same position selects the
 * first-line pattern slot, the embedded JSON and the packed entry, so these arrays must keep one
 * order. The lookup functions return pointers into the shared records, while BuiltinSource answers
 * by scope name, taking what it can from build-time hints and inflating data only when the grammar
 * itself is requested.
 */
#include "textmate/collection/collection.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "grammar_data.h"
#include "textmate/collection/collection_hints.h"
#include "textmate/collection/collection_packed.h"
#include "textmate/collection/embedded_data.h"
#include "textmate/grammar/raw_grammar.h"
#include "textmate/grammar/raw_grammar_pack.h"
#include "textmate/regex/pattern.h"

namespace generator::textmate {

namespace {

    // Calls `f` with each "\n"-separated item of `list` until it returns true; whether one did.
    template<typename F> bool any_item(const char* list, F&& f)
    {
        // The list must not be null. An empty list gives no items and a trailing "\n" adds none,
        // but two in a row give an empty item: "a\n\nb" gives "a", "" and "b".
        std::string_view rest(list);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            if (f(rest.substr(0, end)))
                return true;
            // This was the last item. Without the break, end + 1 would wrap to 0, nothing would be
            // removed and the loop would not finish.
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        return false;
    }

    std::vector<std::string> split_list(const char* text)
    {
        std::vector<std::string> items;
        any_item(text, [&](std::string_view item) {
            items.emplace_back(item);
            return false;
        });
        return items;
    }

    bool in_list(const char* list, std::string_view item)
    {
        return any_item(list, [&](std::string_view each) { return each == item; });
    }

    // Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 names alone. Table
    // keys and queries both go by this rule, so they agree.
    std::string ascii_lower(std::string_view text)
    {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }

    // First-line patterns, compiled on first use; a pattern that does not compile stays invalid.
    struct FirstLinePattern {
        // Cannot be copied or moved, which is why the slots live in a fixed array and not in a
        // vector.
        std::once_flag once;
        CompiledPattern regex;
    };

    // Keys view the embedded index (the build's static data), or `lowered`: a module's first call
    // builds these, and copying thousands of keys was half of that.
    using Index = std::unordered_map<std::string_view, std::size_t>;

    // Filled by its constructor and constant afterwards except for the pattern slots, so lookups
    // need no lock. The positions stored in the maps and the pointers handed to callers hold
    // because the grammars vector does not change again.
    struct Collection {
        std::vector<GrammarInfo> grammars;
        std::unique_ptr<FirstLinePattern[]> first_line_patterns;
        Index by_extension; // lower-cased; last registered wins
        Index by_display_name;
        // Scope names, aliases and language names share this one table, so the order in which they
        // are inserted settles clashes.
        Index by_language_or_scope;
        Index by_scope;
        std::unordered_map<std::string_view, const collection_hints::Hint*> hints; // by scope
        // A deque because adding to its end leaves existing strings in place. In a vector, growth
        // would move short strings and leave the map's keys dangling.
        std::deque<std::string> lowered; // extensions the index has in capitals

        Collection()
        {
            using grammar_data::kGrammars;
            const std::size_t count = grammar_data::kGrammarCount;
            grammars.reserve(count);
            by_extension.reserve(count * 8);
            by_display_name.reserve(count);
            by_scope.reserve(count);
            by_language_or_scope.reserve(count * 3);
            for (std::size_t i = 0; i < count; ++i) {
                const auto& raw = kGrammars[i];
                GrammarInfo info;
                info.display_name = raw.display_name;
                info.scope_name = raw.scope_name;
                info.language = raw.language;
                info.aliases = split_list(raw.aliases);
                info.extensions = split_list(raw.extensions);
                info.interpreters = split_list(raw.interpreters);
                info.first_line_match = raw.first_line_match;
                info.inject_to = split_list(raw.inject_to);
                // Ties the record to its first-line slot and to the generated tables, so it must
                // equal the record's position in the vector.
                info.index = i;
                any_item(raw.extensions, [&](std::string_view extension) {
                    const bool lower = std::none_of(
                        extension.begin(), extension.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
                    // Assigning through [] replaces the position held by an earlier grammar, so
                    // the last one registered wins. With "h" listed by grammars 3 and 9, the table
                    // ends up with 9. A key that is already lower case views the static index
                    // directly and costs no copy.
                    by_extension[lower ? extension
                                       : std::string_view(lowered.emplace_back(ascii_lower(extension)))]
                        = i;
                    return false;
                });
                by_display_name[raw.display_name] = i;
                by_scope[raw.scope_name] = i;
                grammars.push_back(std::move(info));
            }
            // Language names outrank aliases and scope names of other grammars, so they go in last.
            for (std::size_t i = 0; i < count; ++i) {
                by_language_or_scope[kGrammars[i].scope_name] = i;
                any_item(kGrammars[i].aliases, [&](std::string_view alias) {
                    by_language_or_scope[alias] = i;
                    return false;
                });
            }
            // A separate pass, since a later grammar's alias could otherwise replace an earlier
            // grammar's language name. If grammar 2 has the language "x" and grammar 5 the alias
            // "x", the first pass stores 5 and this one puts back 2.
            for (std::size_t i = 0; i < count; ++i)
                by_language_or_scope[kGrammars[i].language] = i;
            first_line_patterns = std::make_unique<FirstLinePattern[]>(grammars.size());
            for (std::size_t i = 0; i < collection_hints::kHintCount; ++i)
                hints[collection_hints::kHints[i].scope_name] = &collection_hints::kHints[i];
        }
    };

    const Collection& collection()
    {
        // The language makes this initialization thread-safe: the first caller builds the tables
        // and others wait. The constructor must not call collection() itself, directly or through
        // a helper such as find_in, as re-entering the initialization is undefined.
        static const Collection instance;
        return instance;
    }

    // The key is only read during the call, so callers may pass a temporary string. The result
    // points into the collection and stays valid as long as it does.
    const GrammarInfo* find_in(const Index& map, std::string_view key)
    {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &collection().grammars[it->second];
    }

    const CompiledPattern& first_line_regex(const GrammarInfo& info)
    {
        // The collection is const, but constness does not pass through the unique_ptr, so the slot
        // can still be filled. The index must be that of a record of this collection.
        auto& slot = collection().first_line_patterns[info.index];
        // Threads that need the same pattern wait for one compilation, while different patterns
        // can compile side by side. The error text is dropped, and callers learn of a failure from
        // valid().
        std::call_once(slot.once, [&] {
            std::string error;
            slot.regex = CompiledPattern::compile(info.first_line_match, error);
        });
        return slot.regex;
    }

    bool regex_matches(const CompiledPattern& regex, std::string_view line)
    {
        // First lines are short, but a file's first line is still untrusted text: bound backtracking.
        const MatchLimits limits(100000, 1000000);
        const auto* start = reinterpret_cast<const unsigned char*>(line.data());
        return regex.find(start, start + line.size(), limits) >= 0;
    }

    bool is_blank(char c) { return c == ' ' || c == '\t'; }

    // The words of a "#!" line, without the "#!" and the line terminator.
    std::vector<std::string_view> shebang_words(std::string_view line)
    {
        // The words are views into the caller's line and must not outlive it. "#! /usr/bin/env
        // python3\r\n" gives "/usr/bin/env" and "python3".
        std::vector<std::string_view> words;
        if (!line.starts_with("#!"))
            return words;
        line.remove_prefix(2);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_blank(line[i]))
                ++i;
            std::size_t start = i;
            while (i < line.size() && !is_blank(line[i]))
                ++i;
            // Trailing blanks end the line with an empty word, which is not added.
            if (i > start)
                words.push_back(line.substr(start, i - start));
        }
        return words;
    }

    std::string_view base_name(std::string_view path)
    {
        // A path that ends in a slash gives an empty name.
        auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    // The program a "#!" line runs: the first word, or for env the first word that is neither an
    // option nor a variable assignment ("#!/usr/bin/env -S VAR=1 python3 -u" runs python3).
    std::string_view shebang_interpreter(std::string_view line)
    {
        auto words = shebang_words(line);
        if (words.empty())
            return {};
        // Compares the name without its directory, so "/usr/bin/env" and "/bin/env" are treated
        // alike.
        std::string_view program = base_name(words[0]);
        if (program != "env")
            return program;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].starts_with('-') || words[i].find('=') != std::string_view::npos)
                continue;
            return base_name(words[i]);
        }
        // An env line that names no program gives an empty name, which matches_first_line does not
        // accept for any interpreter.
        return {};
    }

    // Holds no state of its own: what it reads is in collection() and the static tables, so one
    // const instance can serve all callers.
    class BuiltinSource final : public GrammarSource {
    public:
        std::optional<std::string> grammar_json(std::string_view scope_name) const override
        {
            const auto& map = collection().by_scope;
            auto it = map.find(scope_name);
            if (it == map.end())
                return std::nullopt;
            return embedded_json(grammar_data::kGrammars[it->second]);
        }

        // The packed form the build made of the JSON; the JSON itself only if that cannot be read.
        std::unique_ptr<RawGrammar> raw_grammar(std::string_view scope_name) const override
        {
            const auto& map = collection().by_scope;
            auto it = map.find(scope_name);
            if (it == map.end())
                return nullptr;
            // The packed entries follow the order of the grammar index, so the position found by
            // scope fits both.
            const auto& entry = collection_packed::kEntries[it->second];
            if (entry.size != 0) {
                // Left uninitialized because inflate_exactly succeeds only when it has filled the
                // whole buffer.
                auto buffer = std::make_unique_for_overwrite<char[]>(entry.size);
                if (inflate_exactly(collection_packed::blob() + entry.offset, entry.packed_size, buffer.get(),
                        entry.size)) {
                    // The buffer is given away here even if unpacking fails, so the fallback below
                    // starts again from the scope name.
                    if (auto grammar = unpack_raw_grammar(std::move(buffer), entry.size))
                        return grammar;
                }
            }
            return GrammarSource::raw_grammar(scope_name);
        }

        // From the index and the hints worked out at build time: nothing is inflated.
        GrammarPresence presence(std::string_view scope_name) const override
        {
            // Asks the index before the hints, so a grammar without a hint is still reported as
            // present.
            if (!collection().by_scope.count(scope_name))
                return GrammarPresence::Missing;
            auto it = collection().hints.find(scope_name);
            return it != collection().hints.end() && it->second->top_level_kept
                ? GrammarPresence::TopLevelKept
                : GrammarPresence::Present;
        }

        std::optional<std::vector<std::string>> names_included_from_outside(
            std::string_view scope_name) const override
        {
            auto it = collection().hints.find(scope_name);
            // Nothing means unknown, whereas an empty list means that no names are included from
            // outside.
            if (it == collection().hints.end())
                return std::nullopt;
            return split_list(it->second->included_names);
        }

        std::optional<LazyFacts> lazy_facts(std::string_view scope_name) const override
        {
            auto it = collection().hints.find(scope_name);
            if (it == collection().hints.end() || !it->second->lazy_facts_known)
                return std::nullopt;
            return it->second->lazy_facts;
        }

        std::optional<bool> defines(std::string_view scope_name, std::string_view name) const override
        {
            // Three answers are possible, and the caller must keep unknown apart from false. The
            // null check must come before the list is read, as any_item cannot take a null list.
            auto it = collection().hints.find(scope_name);
            if (it == collection().hints.end() || !it->second->defined_names)
                return std::nullopt;
            if (name.empty())
                return true; // every grammar of the collection reads (checked at build time)
            // Only names that some grammar includes from outside were looked up.
            if (!in_list(it->second->included_names, name))
                return std::nullopt;
            // False is a firm answer here, because the check above has shown that the name was
            // among those looked up. With included names "a\nb" and defined names "a", "a" gives
            // true, "b" false and "c" unknown.
            return in_list(it->second->defined_names, name);
        }

        std::vector<std::string> injections_into(std::string_view scope_name) const override
        {
            // A grammar that injects itself into "source.ts" also serves "source.ts.ng": every
            // dotted prefix of the root scope counts.
            std::vector<std::string> scopes;
            for (const auto& info : collection().grammars) {
                for (const auto& target : info.inject_to) {
                    // The equality test comes first so that the index on the next line stays in
                    // range: a longer scope that starts with the target has a character at that
                    // position. The dot keeps "source.ts" from matching "source.tsx".
                    bool prefix = scope_name == target
                        || (scope_name.starts_with(target) && scope_name[target.size()] == '.');
                    if (prefix) {
                        scopes.push_back(info.scope_name);
                        // One matching target is enough; going on could list the same grammar
                        // twice.
                        break;
                    }
                }
            }
            return scopes;
        }
    };

} // namespace

bool GrammarInfo::matches_first_line(std::string_view line) const
{
    if (!interpreters.empty() && line.starts_with("#!")) {
        std::string_view program = shebang_interpreter(line);
        // "python3.11" runs python3 and python: try the name with its version stripped too.
        std::string_view unversioned = program;
        // Strips every trailing digit and dot in one go, so "perl5.36" is tried as it stands and
        // as "perl", with nothing in between.
        while (!unversioned.empty()
            && ((unversioned.back() >= '0' && unversioned.back() <= '9') || unversioned.back() == '.'))
            unversioned.remove_suffix(1);
        for (const auto& interpreter : interpreters) {
            if (!program.empty() && (interpreter == program || interpreter == unversioned))
                return true;
        }
    }
    // Also reached by a "#!" line whose interpreter is not listed, since the grammar's own pattern
    // may still accept it.
    if (first_line_match.empty())
        return false;
    const CompiledPattern& regex = first_line_regex(*this);
    return regex.valid() && regex_matches(regex, line);
}

bool GrammarInfo::first_line_pattern_compiles() const
{
    // Compiles the pattern if that has not happened yet. A grammar without a pattern counts as
    // fine.
    return first_line_match.empty() || first_line_regex(*this).valid();
}

const std::vector<GrammarInfo>& builtin_grammars() { return collection().grammars; }

const GrammarSource& builtin_grammar_source()
{
    static const BuiltinSource source;
    return source;
}

const GrammarInfo* find_by_extension(std::string_view extension)
{
    return find_in(collection().by_extension, ascii_lower(extension));
}

const GrammarInfo* find_by_file_name(std::string_view file_name)
{
    if (file_name.empty())
        return nullptr;
    // Looks up the whole name and does not split off an extension: "Makefile" is found as
    // "makefile", but "main.rs" does not lead to the entry for "rs".
    return find_in(collection().by_extension, ascii_lower(file_name));
}

const GrammarInfo* find_by_first_line(std::string_view line)
{
    const auto& grammars = collection().grammars;
    // Walks backwards so that the last registered grammar wins, as in the tables. Patterns compile
    // as they are reached, so a first line that matches nothing has every pattern compiled.
    for (auto it = grammars.rbegin(); it != grammars.rend(); ++it) {
        if (it->matches_first_line(line))
            return &*it;
    }
    return nullptr;
}

const GrammarInfo* find_by_display_name(std::string_view name)
{
    return find_in(collection().by_display_name, name);
}

const GrammarInfo* find_by_language_or_scope(std::string_view name)
{
    return find_in(collection().by_language_or_scope, name);
}

CollectionFigures collection_figures()
{
    return { grammar_data::kGrammarCount, grammar_data::kPackedSize, grammar_data::kRawSize };
}

} // namespace generator::textmate
