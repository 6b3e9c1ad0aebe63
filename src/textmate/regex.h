#pragma once

// The regex engine behind one small interface: Oniguruma with the options the grammars are written
// for, bounded backtracking, and a per-regex memo of the last search on the current string.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

// Retry limits applied to every search through OnigMatchParam, never through the process-wide
// setters (the editor may use Oniguruma itself). The in-match limit is Oniguruma's default, which
// the reference runs with; the in-search limit bounds one search over a whole line (a retry costs
// about 9 ns, so about 170 ms). A regex that once hit a limit is searched with the tight limits from
// then on, so text that keeps provoking it degrades quickly instead of costing that on every line.
inline constexpr unsigned long kRetryLimitInMatch = 10'000'000;
inline constexpr unsigned long kRetryLimitInSearch = 20'000'000;
inline constexpr unsigned long kTightRetryLimitInMatch = 100'000;
inline constexpr unsigned long kTightRetryLimitInSearch = 200'000;

// The string being searched. `generation` identifies its content for the search memo: every new line
// and every capture substring gets a fresh one.
struct SearchText {
    const unsigned char* begin;
    const unsigned char* end;
    uint64_t generation;
};

enum class SearchStatus { Match, NoMatch, Error };

class Regex {
public:
    // Compiles `source`; a pattern that does not compile yields a regex that never matches.
    explicit Regex(std::string_view source);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool valid() const { return m_regex != nullptr; }
    const std::string& error() const { return m_error; }

    // Leftmost match at or after `start`. On Match, the groups are readable (byte offsets from
    // text.begin; -1 for groups that did not participate) until the next search on this regex.
    SearchStatus search(const SearchText& text, uint32_t start);
    // One match attempt at exactly `at` (no memo); for telling where a failing search failed.
    SearchStatus match_at(const SearchText& text, uint32_t at);
    int match_start() const;
    // Appends (start, end) of every group of the last match to `out` (cleared first).
    template<typename Span> void copy_groups(std::vector<Span>& out) const
    {
        out.resize(size_t(group_count()));
        for (int i = 0; i < group_count(); ++i)
            out[size_t(i)] = { group_start(i), group_end(i) };
    }

private:
    int group_count() const;
    int group_start(int i) const;
    int group_end(int i) const;

    // Oniguruma's regex_t and OnigRegion, kept opaque: their names clash with <regex.h>, which
    // other headers (GoogleTest's) pull in.
    void* m_regex = nullptr;
    void* m_region = nullptr;
    std::string m_error;
    bool m_has_g_anchor = false; // results depend on the start position: never memoised
    bool m_hit_limit = false; // searched with the tight limits from now on
    // Memo of the last search: valid for a later start on the same text when it found nothing (or
    // failed), or found a match that begins at or after that start.
    uint64_t m_memo_generation = 0;
    uint32_t m_memo_start = 0;
    SearchStatus m_memo_status = SearchStatus::NoMatch;
};

// Oniguruma is initialised once per process for UTF-8.
void ensure_oniguruma_initialised();

} // namespace generator::textmate
