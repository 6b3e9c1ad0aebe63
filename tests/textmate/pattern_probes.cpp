/*
 * Walks parsed grammars to gather their regex sources, builds texts from a pattern's own words,
 * and runs patterns straight through Oniguruma. Match starts and match groups come from one search
 * loop, which differs only in what it records per match. The regex set search compiles its members
 * through the same helper, so its results can be set beside those of the single searches. All
 * positions are byte offsets into the UTF-8 text. A pattern that does not compile is reported
 * through the return value, so callers must tell that apart from a pattern without matches.
 */
#include "pattern_probes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <oniguruma.h>
#include <set>
#include <sstream>

#include "textmate/grammar/raw_grammar.h"
#include "textmate/regex/regex.h"

using namespace generator::textmate;

namespace {

// Depth-first walk that copies the sources out as strings, so they outlive the grammar. Only rules
// are deduplicated, not texts: two rules with the same pattern add it twice.
void collect_sources(const RawRule* r, std::set<const RawRule*>& seen, std::vector<std::string>& out)
{
    // Rules are told apart by address. One reached by a second path adds nothing, which also ends
    // the recursion if rules point back at each other. The null check lets callers pass a
    // capture's rule without testing it.
    if (!r || !seen.insert(r).second)
        return;
    // Each s points to a member that may be unset: *s tests it, **s is the text.
    for (const auto* s : { &r->match, &r->begin, &r->end, &r->while_ }) {
        if (*s)
            out.emplace_back(**s);
    }
    for (const auto* c : { &r->captures, &r->begin_captures, &r->end_captures, &r->while_captures }) {
        if (*c) {
            for (const auto& capture : **c)
                collect_sources(capture.rule, seen, out);
        }
    }
    if (r->patterns) {
        for (const auto* p : *r->patterns)
            collect_sources(p, seen, out);
    }
    // Repository rules are gathered whether or not a pattern refers to them.
    if (r->repository) {
        for (const auto& [name, p] : r->repository->entries)
            collect_sources(p, seen, out);
    }
}

} // namespace

std::vector<GrammarPatterns> patterns_of_grammars(
    const std::filesystem::path& folder, std::vector<std::string>& unparsed)
{
    std::vector<GrammarPatterns> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream json;
        json << in.rdbuf();
        auto grammar = parse_raw_grammar(json.str());
        if (!grammar) {
            unparsed.push_back(entry.path().filename().string());
            continue;
        }
        // The set of seen rules starts afresh for each file: the grammar goes away at the end of
        // the iteration, and a later one may have rules at the same addresses, which a shared set
        // would wrongly skip.
        GrammarPatterns patterns { entry.path().filename().string(), {} };
        std::set<const RawRule*> seen;
        if (grammar->patterns) {
            for (const auto* p : *grammar->patterns)
                collect_sources(p, seen, patterns.sources);
        }
        for (const auto& [name, p] : grammar->repository.entries)
            collect_sources(p, seen, patterns.sources);
        out.push_back(std::move(patterns));
    }
    return out;
}

namespace {

// The pattern compiled with the engine's options, as is (no rewrite); null when it does not compile.
regex_t* compile_as_is(const std::string& pattern)
{
    ensure_oniguruma_initialised();
    regex_t* regex = nullptr;
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    // The capture option keeps plain groups numbered when the pattern also has named ones; without
    // it they would not capture and the recorded groups would change.
    if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
            ONIG_SYNTAX_ONIGURUMA, &info)
        != ONIG_NORMAL)
        return nullptr;
    // The caller owns the regex and must free it or hand it to a regex set.
    return regex;
}

// Per text, for each leftmost match (searching again one character after each start), its start
// alone or every group's start and end.
std::vector<std::vector<int>> collect_matches(
    const std::string& pattern, const std::vector<std::string>& texts, bool groups)
{
    // Sized up front, so that even a pattern that does not compile gives one (empty) list per text
    // and callers can index by text.
    std::vector<std::vector<int>> found(texts.size());
    regex_t* regex = compile_as_is(pattern);
    if (!regex)
        return found;
    OnigRegion* region = onig_region_new();
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
        auto* end = begin + text.size();
        // The end itself is a valid start, since an empty match such as that of $ can lie there.
        for (const OnigUChar* from = begin; from <= end;) {
            // The text always begins at `begin`, not at `from`, so lookbehinds and \b still see
            // the characters before the search start.
            const int at = onig_search(regex, begin, end, from, end, region, ONIG_OPTION_NONE);
            // Negative covers both no match and a search error; either way the matches found so
            // far are kept.
            if (at < 0)
                break;
            if (!groups) {
                found[t].push_back(at);
            } else {
                // Group 0 is the whole match, and a group that took no part gives -1, -1. For
                // (a)(b)? on "a" this adds 0 1 0 1 -1 -1.
                for (int g = 0; g < region->num_regs; ++g) {
                    found[t].push_back(region->beg[g]);
                    found[t].push_back(region->end[g]);
                }
            }
            // Stepping from the match's start, not its end, finds overlapping matches: a+ on "aaa"
            // gives 0, 1 and 2. It also gets past empty matches, and after one at the end of the
            // text it stops the loop.
            from = begin + at + 1;
            // Skips UTF-8 continuation bytes, so that no search starts inside a character.
            while (from < end && (*from & 0xC0) == 0x80)
                ++from;
        }
    }
    onig_region_free(region, 1);
    onig_free(regex);
    return found;
}

} // namespace

std::vector<std::vector<int>> oniguruma_match_starts(
    const std::string& pattern, const std::vector<std::string>& texts)
{
    return collect_matches(pattern, texts, false);
}

std::vector<std::vector<int>> oniguruma_match_groups(
    const std::string& pattern, const std::vector<std::string>& texts)
{
    return collect_matches(pattern, texts, true);
}

std::pair<int, int> regex_set_search_with_starts(const std::vector<std::string>& patterns,
    const std::string& text, const std::vector<std::vector<char>>& starts)
{
    std::vector<regex_t*> regexes;
    // For failures before the set exists, while the regexes compiled so far still belong to this
    // function.
    auto fail = [&] {
        for (regex_t* regex : regexes)
            onig_free(regex);
        return std::pair<int, int> { -2, -2 };
    };
    for (const std::string& pattern : patterns) {
        regex_t* regex = compile_as_is(pattern);
        if (!regex)
            return fail();
        regexes.push_back(regex);
    }
    OnigRegSet* set = nullptr;
    if (onig_regset_new(&set, int(regexes.size()), regexes.data()) != ONIG_NORMAL)
        return fail();
    // `starts` may be shorter than `patterns`; members beyond it, or with an empty vector, stay
    // unrestricted.
    for (size_t i = 0; i < starts.size() && i < regexes.size(); ++i) {
        if (!starts[i].empty())
            onig_regset_set_member_starts(set, int(i), reinterpret_cast<const OnigUChar*>(starts[i].data()));
    }
    auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    int position = -1;
    const int index = onig_regset_search(set, begin, begin + text.size(), begin, begin + text.size(),
        ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE, &position);
    onig_regset_free(set); // frees its members too
    // A search error also ends up as {-1, -1}, like a plain mismatch.
    return index >= 0 ? std::pair<int, int> { index, position } : std::pair<int, int> { -1, -1 };
}

// Texts likely to hold matches of a pattern: its own words in several spellings, between the
// characters that lookarounds commonly test, plus folding characters.
std::vector<std::string> pattern_probe_texts(const std::string& pattern)
{
    // At most about 60 of its words (spread over it), to keep the texts short.
    size_t count = 0;
    // Counts the places where a run of letters and digits ends. This is only an estimate of the
    // words taken below, where _ and - do not split a word and one at the very end counts too.
    for (size_t i = 1; i < pattern.size(); ++i)
        count += std::isalnum(static_cast<unsigned char>(pattern[i - 1]))
            && !std::isalnum(static_cast<unsigned char>(pattern[i]));
    // With a count of 150 the step is 3, so every third word is taken, about 50; below 60 the step
    // is 1 and all are.
    const size_t step = count / 60 + 1;
    size_t taken = 0;
    std::string words;
    for (size_t i = 0; i < pattern.size();) {
        size_t j = i;
        while (j < pattern.size()
            && (std::isalnum(static_cast<unsigned char>(pattern[j])) || pattern[j] == '_'
                || pattern[j] == '-'))
            ++j;
        // `taken` grows only when a word was found, because && stops before it otherwise. The
        // pattern is not parsed, so \bfoo yields the word "bfoo".
        if (j > i && ++taken % step == 0) {
            const std::string w = pattern.substr(i, j - i);
            words += w + " (" + w + ")." + w + ":" + w + "-x\t";
        }
        i = j + 1;
    }
    std::string upper = words, title = words;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Raises the first letter of each run, so border-top becomes Border-Top. Looking back at an
    // already raised character is harmless, as case does not change isalnum.
    for (size_t i = 0; i < title.size(); ++i) {
        if (i == 0 || !std::isalnum(static_cast<unsigned char>(title[i - 1])))
            title[i] = char(std::toupper(static_cast<unsigned char>(title[i])));
    }
    std::string lines = words; // the same words, a line each
    std::replace(lines.begin(), lines.end(), '\t', '\n');
    // Some literals are split after a hex escape because the escape takes every hex digit that
    // follows: a "b" or "e" right behind it would be read as part of it.
    return { words + "\n", upper + "\n", title + "\n", lines + "\n",
        "x1 2.5e3 0x1F -4 (7) _9 \xD9\xA3 \xEF\xBC\x91\xEF\xBC\x92 a\xC2\xA0"
        "b\n",
        "\xC3\x9F \xE2\x84\xAA \xC5\xBF \xEF\xAC\x81 \xEF\xAC\x86 stra\xC3\x9F"
        "e ma\xC3\x9F\n" };
}
