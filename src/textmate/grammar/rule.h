#pragma once

// Compiled rules: the four kinds of TextMate rule after includes are resolved, with the caches the
// scanner needs. Owned by their root Grammar and immutable after compilation apart from those caches.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "textmate/regex/regex.h"
#include "textmate/regex/regex_set.h"
#include "textmate/regex/regex_source.h"
#include "textmate/regex/word_presence.h"

namespace generator::textmate {

struct Rule;
struct DeferredRule; // the Grammar's record of a rule it has not compiled yet

// A `name` or `contentName`: absent, a fixed list of interned scopes, or a template with `$n`.
struct NameTemplate {
    bool present = false;
    bool capturing = false;
    std::string_view text; // views the raw grammars, which outlive every grammar compiled from them
    std::vector<const std::string*> parts; // interned scopes when not capturing
};

struct CaptureRule {
    NameTemplate name;
    NameTemplate content_name;
    Rule* retokenize = nullptr; // the capture's own patterns, as an include-only rule
};

using Captures = std::vector<std::optional<CaptureRule>>;

enum class RuleKind : unsigned char { Match, IncludeOnly, BeginEnd, BeginWhile };

// How a scan list searches short texts (see the tokenizer): not yet known, as one regex set, or
// regex by regex with the costly ones as a set.
enum class ScanMode : unsigned char { Trial, Set, Split };

// A regex set over the regexes of a list that a text may need (see match_as_set).
struct SubsetSearch {
    std::unique_ptr<RegexSet> set;
    std::vector<int> members; // set member -> index into the list
    std::vector<int> filtered; // the needed regexes that were filtered when it was built: beside it
};

// Short-text scans of a list after a decision on its way before the two ways are timed again
// (doubling while the decision holds).
inline constexpr unsigned kFirstRetrialAfter = 256;

// What one scan searches: the regexes of a pattern list in one anchor variant with the frame's `end`
// (rule nullptr) first or last; the regex set over them is built when first needed.
struct ScanList {
    std::vector<Regex*> regexes;
    std::vector<Rule*> rules;
    std::unique_ptr<RegexSet> set; // over the regexes that are not filtered, when built
    std::vector<int> set_members; // set member -> index
    std::vector<int> filtered; // indices of the filtered regexes, searched beside the set
    std::unique_ptr<RegexSet> full_set; // over all the regexes, for the outcome after a failure
    bool classified = false; // all regexes classified as cheap or costly (or enough scans made)
    unsigned classifying_scans = 0;
    bool any_costly = false;
    std::vector<int> costly; // indices of the costly regexes, once classified
    std::unique_ptr<RegexSet> costly_set; // over those
    ScanMode mode = ScanMode::Trial;
    // Which regexes can match in the current text at all (for searching regex by regex); `presence`
    // is null when no regex has words.
    bool presence_built = false;
    std::unique_ptr<WordPresence> presence;
    std::vector<char> possible;
    uint64_t possible_generation = 0;
    std::vector<int> deferred; // scratch of one scan: filtered regexes left for after the others
    // The regexes that scans of one text try one by one, in order: those it may need, without the
    // costly ones when those go as a set. A text takes several scans of a list, which then skip
    // the hundreds of keyword rules whose words it lacks without looking at each.
    std::vector<int> candidates;
    uint64_t candidates_generation = 0; // 0: not built for any text
    bool candidates_split = false;
    // Regexes are compiled when a text may need them (see the tokenizer's compile_for). Once every
    // one has been needed (or the whole set was built), building the set compiles none in vain.
    bool all_needed = false;
    uint64_t compiled_generation = 0; // the text those it may need were compiled for
    unsigned texts_compiled_for = 0;
    // Sets over the members the current text may need, by which of the set's members those are.
    std::unordered_map<std::string, SubsetSearch> subsets;
    const SubsetSearch* subset = nullptr; // for the text of subset_generation; null: the whole set
    uint64_t subset_generation = 0;
    unsigned trials = 0;
    unsigned scans_before_trial = 0;
    uint64_t trial_ticks[2] = {}; // time spent regex by regex, as a set
    unsigned trial_calls[2] = {};
    uint64_t trial_generation = 0; // the text the current way is timed on
    bool trial_as_set = false;
    ScanMode decided = ScanMode::Trial; // the way the last trial chose
    unsigned scans_since_trial = 0;
    unsigned next_trial_after = kFirstRetrialAfter;
};

// The flattened pattern list a frame of a rule scans with, compiled per anchor variant on first use,
// and its scan lists per (variant, `end` regex).
struct PatternList {
    std::vector<Rule*> rules;
    bool has_anchors = false;
    std::array<std::vector<Regex*>, 4> compiled;
    std::array<bool, 4> ready {};
    std::unordered_map<uintptr_t, std::unique_ptr<ScanList>> scans;
    // The scan list asked for last: a frame asks for the same one at every step of a line.
    uintptr_t last_key = 0;
    ScanList* last_scan = nullptr;
};

// An `end` or `while` source after back-reference substitution; interned per grammar.
struct ResolvedEnd {
    RegexSource source;
    std::array<Regex*, 4> compiled {};
};

struct Rule {
    unsigned id = 0;
    RuleKind kind = RuleKind::IncludeOnly;
    bool in_progress = false; // being compiled: not yet visible to the missing-pattern check
    NameTemplate name;
    NameTemplate content_name;
    RegexSource begin; // `match` for match rules
    RegexSource end; // `end`, or `while` for begin/while rules
    std::array<Regex*, 4> end_compiled {};
    Captures begin_captures; // `captures` for match rules
    Captures end_captures; // `endCaptures` or `whileCaptures`
    bool apply_end_pattern_last = false;
    std::vector<Rule*> patterns;
    bool has_missing_patterns = false;
    // A stand-in for a rule of another grammar, compiled when a scan first needs it: an include-only
    // rule whose patterns are then that rule alone, so pattern lists come out as if it were inlined.
    bool stand_in = false;
    DeferredRule* deferred = nullptr; // set while a stand-in's rule is not compiled yet
    std::unique_ptr<PatternList> scanner;
};

} // namespace generator::textmate
