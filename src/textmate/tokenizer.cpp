#include "textmate/tokenizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <string>

#include "textmate/grammar/grammar.h"
#include "util/coarse_clock.h"

namespace generator::textmate {

namespace {

    std::atomic<uint64_t> g_generation { 1 };

    // Texts shorter than this are scanned as one regex set (see match_rule).
    constexpr uint32_t kRegexSetMaxBytes = 1000;
    // Searches that may hit a retry limit on one line before the rest of the line keeps its scopes.
    constexpr unsigned kMaxRegexErrorsPerLine = 4;
    // Scans of a list after which it counts as classified even if some of its regexes are not.
    constexpr unsigned kMaxClassifyingScans = 64;
    // Short-text scans of a list timed before it keeps the faster way (see match_rule).
    constexpr unsigned kScanModeTrials = 2 * 24;
    // Short-text scans a list makes regex by regex, at most, while some of its regexes were never
    // needed, before it is timed anyway.
    constexpr unsigned kMaxScansBeforeTrial = 1024;
    // A list's first texts whose needed regexes are compiled together; after them, one by one.
    constexpr unsigned kCompileForTexts = 64;
    // Regex sets kept per list for the combinations of its members that texts need.
    constexpr size_t kMaxSubsetsPerList = 32;

    // One element of the rule stack: immutable once shared, parent-linked, reference-counted so that a
    // capture retokenizing on top of a frame can pop below it without disturbing the outer scan.
    struct Frame {
        unsigned refs = 1;
        Frame* parent = nullptr; // owned reference
        Rule* rule = nullptr;
        int enter_pos = -1;
        int anchor_pos = -1;
        bool captured_eol = false;
        ResolvedEnd* end = nullptr;
        const ScopeStack* name_scopes = nullptr;
        const ScopeStack* content_scopes = nullptr;
        unsigned depth = 1;
    };

    // Frames are counted and freed by hand: a shared_ptr chain thousands of frames deep would be
    // freed by recursion, one stack frame per rule frame.
    void release(Frame* f)
    {
        while (f && --f->refs == 0) {
            Frame* parent = f->parent;
            delete f;
            f = parent;
        }
    }

    Frame* retain(Frame* f)
    {
        if (f)
            ++f->refs;
        return f;
    }

    class FrameRef {
    public:
        FrameRef() = default;
        explicit FrameRef(Frame* adopted)
            : m_frame(adopted)
        {
        }
        FrameRef(const FrameRef& other)
            : m_frame(retain(other.m_frame))
        {
        }
        FrameRef& operator=(const FrameRef& other)
        {
            Frame* f = retain(other.m_frame);
            release(m_frame);
            m_frame = f;
            return *this;
        }
        ~FrameRef() { release(m_frame); }
        Frame* operator->() const { return m_frame; }
        Frame* get() const { return m_frame; }
        explicit operator bool() const { return m_frame; }
        static FrameRef share(Frame* f) { return FrameRef(retain(f)); }

    private:
        Frame* m_frame = nullptr;
    };

    FrameRef push(const FrameRef& parent, Rule* rule, int enter, int anchor, bool eol, ResolvedEnd* end,
        const ScopeStack* name_scopes, const ScopeStack* content_scopes)
    {
        auto* f = new Frame;
        f->parent = retain(parent.get());
        f->rule = rule;
        f->enter_pos = enter;
        f->anchor_pos = anchor;
        f->captured_eol = eol;
        f->end = end;
        f->name_scopes = name_scopes;
        f->content_scopes = content_scopes;
        f->depth = parent ? parent->depth + 1 : 1;
        return FrameRef(f);
    }

    // Copy-on-write updates of the top frame.
    FrameRef with_content(const FrameRef& f, const ScopeStack* content)
    {
        if (f->content_scopes == content)
            return f;
        if (f->refs == 1) {
            f->content_scopes = content;
            return f;
        }
        FrameRef parent = FrameRef::share(f->parent);
        return push(
            parent, f->rule, f->enter_pos, f->anchor_pos, f->captured_eol, f->end, f->name_scopes, content);
    }

    FrameRef with_end(const FrameRef& f, ResolvedEnd* end)
    {
        if (f->end == end)
            return f;
        if (f->refs == 1) {
            f->end = end;
            return f;
        }
        FrameRef parent = FrameRef::share(f->parent);
        return push(parent, f->rule, f->enter_pos, f->anchor_pos, f->captured_eol, end, f->name_scopes,
            f->content_scopes);
    }

    // The winner of one scan step, before its groups are copied out of the regex's region.
    struct Candidate {
        const void* region = nullptr; // the match's groups; nullptr: no match
        Rule* rule = nullptr; // nullptr: the frame's `end`
        int start = INT_MAX;
    };

    // Whether a match of the list's `index`-th regex at `start` takes over from the best so far: the
    // earliest wins, and a tie goes to the regex listed first.
    bool takes_over(int start, int index, const Candidate& best, int best_index)
    {
        return start < best.start || (start == best.start && index < best_index);
    }

    // Byte length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one (with
    // `*consumed` the length of the maximal invalid prefix, at least 1).
    size_t utf8_sequence(std::string_view s, size_t i, size_t* consumed)
    {
        auto b = [&](size_t k) -> unsigned { return k < s.size() ? (unsigned char)s[k] : 0x100u; };
        unsigned c = b(i);
        if (c < 0x80)
            return 1;
        size_t need;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            *consumed = 1;
            return 0;
        }
        for (size_t k = 1; k <= need; ++k) {
            unsigned n = b(i + k);
            if (n < lo || n > hi) {
                *consumed = k;
                return 0;
            }
            lo = 0x80;
            hi = 0xBF;
        }
        return need + 1;
    }

} // namespace

struct LineTokenizer::State {
    Grammar& grammar;
    FrameRef stack;
    bool first_line = true;
    Guard guard = Guard::None;

    // Per line.
    std::string text; // the line (sanitised) + "\n"
    std::vector<uint32_t> offset_map; // sanitised offset -> given offset, when the line was invalid UTF-8
    std::vector<Token> tokens;
    int last_end = 0;
    bool aborted = false;
    unsigned line_errors = 0;
    unsigned steps = 0;
    CoarseClock::time_point line_started;
    CoarseClock::duration spent {};
    // Per capture nesting level; deques, so growing them for a nested level keeps references valid.
    std::deque<std::vector<CaptureSpan>> groups;
    std::deque<std::vector<std::pair<const ScopeStack*, int>>> locals;

    explicit State(Grammar& g)
        : grammar(g)
    {
    }

    void produce(const ScopeStack* scopes, int end)
    {
        if (last_end >= end)
            return;
        tokens.push_back({ uint32_t(last_end), uint32_t(end), scopes });
        last_end = end;
    }

    std::vector<CaptureSpan>& groups_at(unsigned level)
    {
        if (groups.size() <= level)
            groups.resize(level + 1);
        return groups[level];
    }

    void count_error()
    {
        if (++line_errors >= kMaxRegexErrorsPerLine)
            aborted = true;
    }

    // The earliest match among a rule's patterns (and its `end`), ties to the lower index.
    //
    // The reference scans texts under 1,000 bytes with one regex set, position by position, and
    // longer texts regex by regex; the two differ only when a regex fails (retry limit): the set
    // fails as a whole, a single regex just does not match. Both give the same match otherwise, so
    // short texts may be searched regex by regex too (each regex keeps a memo of its last search on
    // the text, which later steps reuse), with the costly regexes as a set, which tries them only
    // up to their first match; after a failure in a short text the whole set gives the reference's
    // outcome. Which of the two ways is faster depends on the list, so each scan list times both on
    // its first short texts and keeps the faster one.
    Candidate match_rule(
        Rule& rule, ResolvedEnd* end, const SearchText& text, int pos, bool allow_a, bool allow_g)
    {
        unsigned variant = anchor_variant(allow_a, allow_g);
        PatternList& list = grammar.pattern_list(rule);
        Regex* end_regex = nullptr;
        if (rule.kind == RuleKind::BeginEnd)
            end_regex = end ? grammar.end_regex(*end, variant) : grammar.end_regex(rule, variant);
        ScanList& scan = grammar.scan_list(list, variant, end_regex, rule.apply_end_pattern_last);
        const bool short_text = text.end - text.begin < int(kRegexSetMaxBytes);
        if (short_text && scan.mode != ScanMode::Trial && ++scan.scans_since_trial >= scan.next_trial_after) {
            // Timed again now and then: the first texts may not be like the rest.
            scan.decided = scan.mode;
            scan.mode = ScanMode::Trial;
            scan.trial_ticks[0] = scan.trial_ticks[1] = 0;
            scan.trial_calls[0] = scan.trial_calls[1] = 0;
        }
        compile_for(scan, text);
        if (!short_text || scan.mode == ScanMode::Split)
            return match_split(scan, text, pos, short_text);
        if (scan.mode == ScanMode::Set)
            return match_as_set(scan, text, pos);
        // Trial: regex by regex until its regexes are classified, then scans timed each way, the
        // way changing from one text to the next (so that both see alike texts and a machine that
        // changes speed hits both alike, while within a text the memos stay as useful as they will
        // be); the set is built (its regexes compiled) before it is first timed. Regex by regex also
        // while some regexes were never needed, for a while: building the set compiles them all.
        if (scan.trials == 0
            && (!scan.classified || (!scan.all_needed && ++scan.scans_before_trial < kMaxScansBeforeTrial)))
            return match_split(scan, text, pos, true);
        if (scan.trial_generation != text.generation) {
            scan.trial_generation = text.generation;
            scan.trial_as_set = !scan.trial_as_set;
        }
        const bool as_set = scan.trial_as_set;
        if (as_set)
            set_for(scan, text); // built (its regexes compiled) before it is timed
        const auto started = std::chrono::steady_clock::now();
        Candidate c = as_set ? match_as_set(scan, text, pos) : match_split(scan, text, pos, true);
        scan.trial_ticks[as_set] += uint64_t((std::chrono::steady_clock::now() - started).count());
        ++scan.trial_calls[as_set];
        ++scan.trials;
        if (scan.trial_calls[0] >= kScanModeTrials / 2 && scan.trial_calls[1] >= kScanModeTrials / 2) {
            // Regex by regex only when clearly faster per scan: timing is noisy, and the set was the
            // default.
            const double set = double(scan.trial_ticks[1]) / double(scan.trial_calls[1]);
            const double split = double(scan.trial_ticks[0]) / double(scan.trial_calls[0]);
            scan.mode = 5 * set < 6 * split ? ScanMode::Set : ScanMode::Split;
            // The same way again: time it less often.
            scan.next_trial_after
                = scan.mode == scan.decided ? 2 * scan.next_trial_after : kFirstRetrialAfter;
            scan.scans_since_trial = 0;
            scan.decided = scan.mode;
        }
        return c;
    }

    Candidate match_split(ScanList& scan, const SearchText& text, int pos, bool short_text)
    {
        if (!scan.classified) {
            // Regexes are classified after their first searches. Until all are, the ones known to
            // be costly already go to the set and the rest are searched (and so sampled) one by one:
            // waiting for all, the full set would search the rare ones and never let them be sampled.
            scan.classified = true;
            std::vector<int> costly;
            for (size_t i = 0; i < scan.regexes.size(); ++i) {
                scan.classified = scan.classified && scan.regexes[i]->classified();
                if (scan.regexes[i]->costly())
                    costly.push_back(int(i));
            }
            // Regexes whose words texts rarely have are rarely searched: after enough scans the
            // list goes on as classified, those counting as cheap.
            if (++scan.classifying_scans >= kMaxClassifyingScans)
                scan.classified = true;
            if (costly != scan.costly) {
                scan.costly = std::move(costly);
                scan.any_costly = !scan.costly.empty();
                std::vector<Regex*> members;
                for (int i : scan.costly)
                    members.push_back(scan.regexes[size_t(i)]);
                scan.costly_set = members.empty() ? nullptr : std::make_unique<RegexSet>(members);
                scan.candidates_generation = 0;
            }
        }
        // Short texts: the costly regexes together as a set (tried position by position, so only up
        // to their first match), the cheap ones one by one below.
        const bool split = short_text && scan.costly_set;
        Candidate best;
        int best_index = INT_MAX;
        // The filtered regexes come last, each tried only up to the best match of those before it.
        scan.deferred.clear();
        for (int index : candidates_of(scan, text, split)) {
            const auto i = size_t(index);
            Regex* regex = scan.regexes[i];
            if (regex->filtered()) {
                scan.deferred.push_back(int(i));
                continue;
            }
            // Only a match before the best so far can take over (the regexes come in index order):
            // the search stops there instead of going on along the line.
            const uint32_t limit = best.region ? uint32_t(best.start - 1) : UINT32_MAX;
            SearchStatus status = regex->search_until(text, uint32_t(pos), limit);
            if (status == SearchStatus::Error) {
                count_error();
                if (short_text)
                    return match_full_set(scan, text, pos);
                continue;
            }
            if (status == SearchStatus::Match && regex->match_start() < best.start) {
                best = { regex->last_region(), scan.rules[i], regex->match_start() };
                best_index = int(i);
                if (best.start == pos)
                    break; // later regexes can at most tie, and lose (the costly set still runs)
            }
        }
        if (split && best.region && best.start == pos) {
            // Only a costly regex listed before the winner and matching at `pos` itself can still
            // win: try those there instead of searching the set along the line.
            for (int index : scan.costly) {
                if (index > best_index)
                    break;
                Regex* regex = scan.regexes[size_t(index)];
                SearchStatus status = regex->match_at(text, uint32_t(pos));
                if (status == SearchStatus::Error) {
                    count_error();
                    return match_full_set(scan, text, pos);
                }
                if (status == SearchStatus::Match) {
                    best = { regex->last_region(), scan.rules[size_t(index)], pos };
                    best_index = index;
                    break;
                }
            }
        } else if (split) {
            RegexSet::Result r;
            SearchStatus status = scan.costly_set->search(text, uint32_t(pos), r);
            if (status == SearchStatus::Error) {
                count_error();
                return match_full_set(scan, text, pos);
            }
            if (status == SearchStatus::Match) {
                const int index = scan.costly[size_t(r.index)];
                if (takes_over(r.start, index, best, best_index)) {
                    best = { r.region, scan.rules[size_t(index)], r.start };
                    best_index = index;
                }
            }
        }
        for (int index : scan.deferred) {
            const auto i = size_t(index);
            Regex* regex = scan.regexes[i];
            // A tie goes to the lower index: later ones must begin before the best.
            if (best.region && int(i) > best_index && best.start == pos)
                break;
            const uint32_t limit = !best.region ? UINT32_MAX
                : int(i) < best_index           ? uint32_t(best.start)
                                                : uint32_t(best.start - 1);
            SearchStatus status = regex->search_until(text, uint32_t(pos), limit);
            if (status == SearchStatus::Error) {
                count_error();
                if (short_text)
                    return match_full_set(scan, text, pos);
                continue;
            }
            if (status == SearchStatus::Match && takes_over(regex->match_start(), int(i), best, best_index)) {
                best = { regex->last_region(), scan.rules[i], regex->match_start() };
                best_index = int(i);
            }
        }
        return best;
    }

    // The regexes a scan of the text tries one by one (see ScanList::candidates).
    static const std::vector<int>& candidates_of(ScanList& scan, const SearchText& text, bool split)
    {
        if (scan.candidates_generation == text.generation && scan.candidates_split == split
            && text.generation != 0)
            return scan.candidates;
        const char* possible = possible_regexes(scan, text);
        scan.candidates.clear();
        size_t next_costly = 0;
        for (size_t i = 0; i < scan.regexes.size(); ++i) {
            if (split && next_costly < scan.costly.size() && scan.costly[next_costly] == int(i)) {
                ++next_costly;
                continue;
            }
            if (possible && !possible[i])
                continue; // its words are not in the text
            scan.candidates.push_back(int(i));
        }
        scan.candidates_generation = text.generation;
        scan.candidates_split = split;
        return scan.candidates;
    }

    // Compiles the regexes of the list that the text may need, together (see
    // CompileHelpers::compile_now): a list's first texts need only some of its hundreds of regexes,
    // the rest the words of which they lack may never be needed. Later, searches compile the others
    // one by one as they need them (and a set built over them all compiles them together).
    void compile_for(ScanList& scan, const SearchText& text)
    {
        if (scan.all_needed || scan.compiled_generation == text.generation
            || scan.texts_compiled_for >= kCompileForTexts)
            return;
        scan.compiled_generation = text.generation;
        ++scan.texts_compiled_for;
        const char* possible = possible_regexes(scan, text);
        std::vector<Regex*> needed;
        bool all = true;
        for (size_t i = 0; i < scan.regexes.size(); ++i) {
            if (scan.regexes[i]->compiled())
                continue;
            if (possible && !possible[i])
                all = false;
            else
                needed.push_back(scan.regexes[i]);
        }
        grammar.compile_helpers().compile_now(needed);
        scan.all_needed = all;
    }

    // The set leaves out the filtered regexes (searched beside it, only up to its match): a set
    // would try them at every position.
    void build_set(ScanList& scan)
    {
        grammar.compile_helpers().compile_now(scan.regexes);
        scan.all_needed = true;
        std::vector<Regex*> members;
        scan.set_members.clear();
        scan.filtered.clear();
        for (size_t i = 0; i < scan.regexes.size(); ++i) {
            scan.regexes[i]->valid(); // compiled: only then is it known whether it is filtered
            if (scan.regexes[i]->filtered()) {
                scan.filtered.push_back(int(i));
            } else {
                members.push_back(scan.regexes[i]);
                scan.set_members.push_back(int(i));
            }
        }
        scan.set = std::make_unique<RegexSet>(members);
    }

    // Per regex of the list, whether its words occur in the text (null when the list has no words).
    static const char* possible_regexes(ScanList& scan, const SearchText& text)
    {
        if (!scan.presence_built) {
            scan.presence_built = true;
            std::vector<WordPresence::Member> members;
            for (Regex* regex : scan.regexes)
                members.push_back({ regex->contained_words(), regex->case_insensitive_words() });
            auto presence = std::make_unique<WordPresence>(members);
            if (presence->useful())
                scan.presence = std::move(presence);
        }
        if (!scan.presence)
            return nullptr;
        if (scan.possible_generation != text.generation) {
            scan.presence->scan(text.begin, text.end, scan.possible);
            scan.possible_generation = text.generation;
        }
        return scan.possible.data();
    }

    // The regexes of the list that the text may need, as a set of their own (the filtered ones
    // beside it): one set is searched position by position with all its members, and a text lacks
    // the words of most keyword rules. Texts tend to need the same few combinations, so their sets
    // are kept. A regex filtered after its subset was built stays in the set, which is only slower.
    const SubsetSearch* subset_for(ScanList& scan, const SearchText& text)
    {
        // Only once the list keeps to its set: the trials compare the set as built with searching
        // regex by regex.
        if (scan.mode != ScanMode::Set)
            return nullptr;
        if (scan.subset_generation == text.generation)
            return scan.subset;
        scan.subset_generation = text.generation;
        scan.subset = nullptr;
        const char* possible = possible_regexes(scan, text);
        if (!possible)
            return nullptr;
        std::string key(possible, scan.regexes.size());
        const size_t needed = size_t(std::count(key.begin(), key.end(), 1));
        if (3 * needed > 2 * scan.regexes.size())
            return nullptr; // not worth a set of its own
        auto it = scan.subsets.find(key);
        if (it == scan.subsets.end()) {
            if (scan.subsets.size() >= kMaxSubsetsPerList)
                return nullptr;
            SubsetSearch subset;
            std::vector<Regex*> regexes;
            for (size_t i = 0; i < scan.regexes.size(); ++i) {
                if (!key[i])
                    continue;
                // Compiled for this text already: only then is it known whether it is filtered.
                if (scan.regexes[i]->valid() && scan.regexes[i]->filtered()) {
                    subset.filtered.push_back(int(i));
                } else {
                    subset.members.push_back(int(i));
                    regexes.push_back(scan.regexes[i]);
                }
            }
            subset.set = std::make_unique<RegexSet>(regexes);
            it = scan.subsets.emplace(std::move(key), std::move(subset)).first;
        }
        scan.subset = &it->second;
        return scan.subset;
    }

    // The set the text is searched with: its subset, or the list's whole set.
    const SubsetSearch* set_for(ScanList& scan, const SearchText& text)
    {
        const SubsetSearch* subset = subset_for(scan, text);
        if (!subset && !scan.set)
            build_set(scan);
        return subset;
    }

    Candidate match_as_set(ScanList& scan, const SearchText& text, int pos)
    {
        const SubsetSearch* subset = set_for(scan, text);
        RegexSet& set = subset ? *subset->set : *scan.set;
        const std::vector<int>& members = subset ? subset->members : scan.set_members;
        const std::vector<int>& beside = subset ? subset->filtered : scan.filtered;
        RegexSet::Result r;
        SearchStatus status = set.search(text, uint32_t(pos), r);
        if (status == SearchStatus::Error) {
            count_error();
            return match_full_set(scan, text, pos);
        }
        Candidate best;
        int best_index = INT_MAX;
        if (status == SearchStatus::Match) {
            best_index = members[size_t(r.index)];
            best = { r.region, scan.rules[size_t(best_index)], r.start };
        }
        for (int index : beside) {
            Regex* regex = scan.regexes[size_t(index)];
            status
                = regex->search_until(text, uint32_t(pos), best.region ? uint32_t(best.start) : UINT32_MAX);
            if (status == SearchStatus::Error) {
                count_error();
                return match_full_set(scan, text, pos);
            }
            if (status == SearchStatus::Match && takes_over(regex->match_start(), index, best, best_index)) {
                best = { regex->last_region(), scan.rules[size_t(index)], regex->match_start() };
                best_index = index;
            }
        }
        return best;
    }

    // After a failure in a short text: the reference's outcome, which is that of one set of all the
    // regexes (it may find a match before the position where a regex fails, or fail as a whole).
    Candidate match_full_set(ScanList& scan, const SearchText& text, int pos)
    {
        if (!scan.full_set)
            scan.full_set = std::make_unique<RegexSet>(scan.regexes);
        RegexSet::Result r;
        SearchStatus status = scan.full_set->search(text, uint32_t(pos), r);
        if (status == SearchStatus::Error)
            count_error();
        if (status != SearchStatus::Match)
            return {};
        return { r.region, scan.rules[size_t(r.index)], r.start };
    }

    Candidate match_rule_or_injections(
        const FrameRef& stack, const SearchText& text, int pos, bool first_line, int anchor)
    {
        bool allow_g = pos == anchor;
        Candidate normal = match_rule(*stack->rule, stack->end, text, pos, first_line, allow_g);
        const auto& injections = grammar.injections();
        if (aborted)
            return {};
        if (injections.empty())
            return normal;
        const std::vector<char>& accepted = grammar.injections_accepting(stack->content_scopes);
        Candidate best;
        int best_priority = 0;
        for (size_t i = 0; i < injections.size(); ++i) {
            if (!accepted[i])
                continue;
            Candidate c = match_rule(*grammar.injection_rule(i), nullptr, text, pos, first_line, allow_g);
            if (aborted)
                return {};
            if (!c.region || c.start >= best.start)
                continue;
            best = c;
            best_priority = injections[i].priority;
            if (best.start == pos)
                break;
        }
        if (!best.region)
            return normal;
        if (!normal.region)
            return best;
        if (best.start < normal.start || (best_priority == -1 && best.start == normal.start))
            return best;
        return normal;
    }

    static bool has_same_rule(const Frame* before, const Frame* pushed)
    {
        for (const Frame* f = before; f && f->enter_pos == pushed->enter_pos; f = f->parent) {
            if (f->rule == pushed->rule)
                return true;
        }
        return false;
    }

    void tokenize_captures(const SearchText& text, bool first_line, const FrameRef& stack,
        const Captures& captures, const std::vector<CaptureSpan>& g, unsigned level)
    {
        if (captures.empty())
            return;
        std::string_view line(reinterpret_cast<const char*>(text.begin), size_t(text.end - text.begin));
        size_t len = std::min(captures.size(), g.size());
        if (locals.size() <= level)
            locals.resize(level + 1);
        auto& local = locals[level];
        local.clear();
        int max_end = g[0].end;
        for (size_t i = 0; i < len; ++i) {
            if (!captures[i])
                continue;
            const CaptureRule& capture = *captures[i];
            const CaptureSpan span = g[i];
            if (span.start < 0 || span.end == span.start)
                continue;
            if (span.start > max_end)
                break;
            while (!local.empty() && local.back().second <= span.start) {
                produce(local.back().first, local.back().second);
                local.pop_back();
            }
            produce(local.empty() ? stack->content_scopes : local.back().first, span.start);
            if (capture.retokenize && level + 1 < kMaxCaptureNesting) {
                const ScopeStack* name_scopes
                    = grammar.push_name(stack->content_scopes, capture.name, line, g.data(), g.size());
                const ScopeStack* content_scopes
                    = grammar.push_name(name_scopes, capture.content_name, line, g.data(), g.size());
                FrameRef inner = push(
                    stack, capture.retokenize, span.start, -1, false, nullptr, name_scopes, content_scopes);
                SearchText sub { text.begin, text.begin + span.end, g_generation.fetch_add(1) };
                tokenize_string(sub, first_line && span.start == 0, span.start, inner, false, level + 1);
                if (aborted)
                    return;
                continue;
            }
            if (capture.name.present) {
                const ScopeStack* base = local.empty() ? stack->content_scopes : local.back().first;
                const ScopeStack* scopes = grammar.push_name(base, capture.name, line, g.data(), g.size());
                local.emplace_back(scopes, span.end);
            }
        }
        while (!local.empty()) {
            produce(local.back().first, local.back().second);
            local.pop_back();
        }
    }

    // `while` conditions of the frames, bottom to top, before the line's main loop.
    void check_while_conditions(
        const SearchText& text, bool& first_line, int& pos, FrameRef& stack, int& anchor, unsigned level)
    {
        anchor = stack->captured_eol ? 0 : -1;
        std::vector<Frame*> whiles;
        for (Frame* f = stack.get(); f; f = f->parent) {
            if (f->rule->kind == RuleKind::BeginWhile)
                whiles.push_back(f);
        }
        for (size_t k = whiles.size(); k-- > 0;) {
            FrameRef frame = FrameRef::share(whiles[k]);
            unsigned variant = anchor_variant(first_line, anchor == pos);
            Regex* regex = frame->end ? grammar.end_regex(*frame->end, variant)
                                      : grammar.end_regex(*frame->rule, variant);
            SearchStatus status = regex->search(text, uint32_t(pos));
            if (status == SearchStatus::Error)
                count_error(); // a failed `while` does not match, as with the reference
            if (status != SearchStatus::Match) {
                stack = FrameRef::share(frame->parent);
                break;
            }
            auto& g = groups_at(level);
            copy_region_groups(regex->last_region(), g);
            produce(frame->content_scopes, g[0].start);
            tokenize_captures(text, first_line, frame, frame->rule->end_captures, g, level);
            produce(frame->content_scopes, g[0].end);
            anchor = g[0].end;
            if (g[0].end > pos) {
                pos = g[0].end;
                first_line = false;
            }
        }
    }

    // Tokenizes text[pos, end) on top of `stack`, appending tokens up to the text's end.
    void tokenize_string(
        const SearchText& text, bool first_line, int pos, FrameRef& stack, bool check_while, unsigned level)
    {
        const int line_length = int(text.end - text.begin);
        std::string_view line(reinterpret_cast<const char*>(text.begin), size_t(line_length));
        int anchor = -1;
        if (check_while) {
            check_while_conditions(text, first_line, pos, stack, anchor, level);
            if (aborted) {
                stop(Guard::RetryLimit, stack, line_length);
                return;
            }
        }
        while (true) {
            if (over_line_budget()) {
                stop(Guard::TimeBudget, stack, line_length);
                return;
            }
            Candidate m = match_rule_or_injections(stack, text, pos, first_line, anchor);
            if (aborted) {
                stop(Guard::RetryLimit, stack, line_length);
                return;
            }
            if (!m.region) {
                produce(stack->content_scopes, line_length);
                return;
            }
            auto& g = groups_at(level);
            copy_region_groups(m.region, g);
            const int match_end = g[0].end;
            const bool advanced = match_end > pos;
            if (!m.rule) {
                if (!stack->parent) { // an injected `end` reached the root: nothing to pop
                    produce(stack->content_scopes, line_length);
                    return;
                }
                Rule* popped_rule = stack->rule;
                produce(stack->content_scopes, g[0].start);
                stack = with_content(stack, stack->name_scopes);
                tokenize_captures(text, first_line, stack, popped_rule->end_captures, g, level);
                if (aborted) {
                    stop(Guard::RetryLimit, stack, line_length);
                    return;
                }
                produce(stack->content_scopes, match_end);
                FrameRef popped = stack;
                stack = FrameRef::share(stack->parent);
                anchor = popped->anchor_pos;
                if (!advanced && popped->enter_pos == pos) {
                    // Pushed and popped without advancing: stay inside and end the line.
                    stack = popped;
                    stop(Guard::NotAdvancing, stack, line_length);
                    return;
                }
            } else {
                Rule* rule = m.rule;
                produce(stack->content_scopes, g[0].start);
                if (stack->depth >= kMaxStackDepth) {
                    stop(Guard::StackDepth, stack, line_length);
                    return;
                }
                FrameRef before = stack;
                const ScopeStack* name_scopes
                    = grammar.push_name(stack->content_scopes, rule->name, line, g.data(), g.size());
                stack = push(
                    stack, rule, pos, anchor, match_end == line_length, nullptr, name_scopes, name_scopes);
                if (rule->kind == RuleKind::BeginEnd || rule->kind == RuleKind::BeginWhile) {
                    tokenize_captures(text, first_line, stack, rule->begin_captures, g, level);
                    if (aborted) {
                        stop(Guard::RetryLimit, stack, line_length);
                        return;
                    }
                    produce(stack->content_scopes, match_end);
                    anchor = match_end;
                    const ScopeStack* content_scopes
                        = grammar.push_name(name_scopes, rule->content_name, line, g.data(), g.size());
                    stack = with_content(stack, content_scopes);
                    if (rule->end.has_back_references()) {
                        stack = with_end(stack,
                            grammar.resolved_end(rule->end.resolve_back_references(line, g.data(), g.size()),
                                rule->end.has_anchor()));
                    }
                    if (!advanced && has_same_rule(before.get(), stack.get())) {
                        // The same rule pushed again without advancing: drop it and end the line.
                        stack = before;
                        stop(Guard::NotAdvancing, stack, line_length);
                        return;
                    }
                } else {
                    tokenize_captures(text, first_line, stack, rule->begin_captures, g, level);
                    if (aborted) {
                        stop(Guard::RetryLimit, stack, line_length);
                        return;
                    }
                    produce(stack->content_scopes, match_end);
                    stack = before;
                    if (!advanced) {
                        // Neither advancing nor pushing: leave the enclosing rule and end the line.
                        if (stack->parent)
                            stack = FrameRef::share(stack->parent);
                        stop(Guard::NotAdvancing, stack, line_length);
                        return;
                    }
                }
            }
            if (match_end > pos) {
                pos = match_end;
                first_line = false;
            }
        }
    }

    bool over_line_budget()
    {
        if (++steps % 64 != 0)
            return false;
        return CoarseClock::now() - line_started > std::chrono::milliseconds(kLineBudgetMs);
    }

    void stop(Guard why, const FrameRef& stack, int line_length)
    {
        if (guard == Guard::None)
            guard = why;
        produce(stack->content_scopes, line_length);
    }

    // Copies `line` + "\n" into `text`, replacing invalid UTF-8 (and recording how offsets map back).
    void prepare_text(std::string_view line)
    {
        text.clear();
        offset_map.clear();
        size_t i = 0;
        size_t consumed = 0;
        while (i < line.size()) {
            size_t n = utf8_sequence(line, i, &consumed);
            if (n == 0)
                break;
            i += n;
        }
        if (i == line.size()) {
            text.reserve(line.size() + 1);
            text.append(line);
            text.push_back('\n');
            return;
        }
        text.append(line.substr(0, i));
        for (size_t k = 0; k < i; ++k)
            offset_map.push_back(uint32_t(k));
        while (i < line.size()) {
            size_t n = utf8_sequence(line, i, &consumed);
            if (n == 0) {
                text.append("\xEF\xBF\xBD");
                for (int k = 0; k < 3; ++k)
                    offset_map.push_back(uint32_t(i));
                i += consumed;
            } else {
                text.append(line.substr(i, n));
                for (size_t k = 0; k < n; ++k)
                    offset_map.push_back(uint32_t(i));
                i += n;
            }
        }
        offset_map.push_back(uint32_t(line.size())); // the "\n"
        offset_map.push_back(uint32_t(line.size()) + 1);
        text.push_back('\n');
    }

    uint32_t original_offset(uint32_t offset) const
    {
        return offset_map.empty() ? offset : offset_map[std::min<size_t>(offset, offset_map.size() - 1)];
    }
};

LineTokenizer::LineTokenizer(const Grammar& grammar)
    : m_state(std::make_unique<State>(const_cast<Grammar&>(grammar)))
{
    std::lock_guard lock(grammar.mutex());
    m_state->grammar.add_user();
}

LineTokenizer::~LineTokenizer()
{
    Grammar& grammar = m_state->grammar;
    std::lock_guard lock(grammar.mutex());
    m_state.reset(); // its frames point into the caches the grammar may empty now
    grammar.remove_user();
}

LineTokenizer::Guard LineTokenizer::last_guard() const { return m_state->guard; }

std::vector<LineTokenizer::Token> LineTokenizer::tokenize_line(std::string_view line)
{
    State& s = *m_state;
    std::vector<Token> result;
    try {
        std::lock_guard lock(s.grammar.mutex());
        s.grammar.ensure_compiled();
        s.guard = Guard::None;
        if (!s.stack) {
            const ScopeStack* root = s.grammar.root_scopes();
            s.stack = push(FrameRef(), s.grammar.root_rule(), -1, -1, false, nullptr, root, root);
        } else {
            for (Frame* f = s.stack.get(); f; f = f->parent) {
                f->enter_pos = -1;
                f->anchor_pos = -1;
            }
        }
        if (line.size() > kMaxLineBytes || s.spent > std::chrono::milliseconds(kTotalBudgetMs)) {
            s.guard = line.size() > kMaxLineBytes ? Guard::LineLength : Guard::TimeBudget;
            result.push_back({ 0, uint32_t(line.size()), s.stack->content_scopes });
            return result;
        }
        s.prepare_text(line);
        s.tokens.clear();
        s.last_end = 0;
        s.aborted = false;
        s.line_errors = 0;
        s.steps = 0;
        s.line_started = CoarseClock::now();
        const auto* begin = reinterpret_cast<const unsigned char*>(s.text.data());
        SearchText text { begin, begin + s.text.size(), g_generation.fetch_add(1) };
        const int line_length = int(s.text.size());
        // A failed line must not poison the state: keep it and continue from where the line ended.
        FrameRef stack = s.stack;
        s.tokenize_string(text, s.first_line, 0, stack, true, 0);
        s.stack = stack;
        s.first_line = false;
        // Only slow lines count towards the total: a long file of ordinary code never exhausts it.
        if (auto took = CoarseClock::now() - s.line_started; took > std::chrono::milliseconds(kSlowLineMs))
            s.spent += took;
        if (s.line_errors && s.guard == Guard::None)
            s.guard = Guard::RetryLimit;

        if (!s.tokens.empty() && int(s.tokens.back().start) == line_length - 1)
            s.tokens.pop_back();
        if (s.tokens.empty())
            s.tokens.push_back({ 0, uint32_t(line_length), s.stack->content_scopes });
        result.reserve(s.tokens.size());
        const uint32_t size = uint32_t(line.size());
        for (const Token& t : s.tokens) {
            uint32_t start = std::min(s.original_offset(t.start), size);
            uint32_t end = std::min(s.original_offset(t.end), size);
            if (end > start)
                result.push_back({ start, end, t.scopes });
        }
    } catch (...) {
        // Only allocation failures can get here; the line keeps the current scopes.
        result.clear();
        if (!line.empty() && s.stack)
            result.push_back({ 0, uint32_t(line.size()), s.stack->content_scopes });
    }
    return result;
}

} // namespace generator::textmate
