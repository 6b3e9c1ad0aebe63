#pragma once

// Line-by-line tokenizing with one grammar, carrying the rule stack from one line to the next.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "textmate/scope/scope_stack.h"

namespace generator::textmate {

class Grammar;

// Lines longer than this many bytes are not tokenized: one token with the current scopes, and the
// state passes through unchanged (as editors do with their tokenization line-length cap).
inline constexpr size_t kMaxLineBytes = 20'000;
// Frames on the rule stack; a push beyond ends the line's tokenizing (the rest keeps the current scopes).
inline constexpr unsigned kMaxStackDepth = 1'000;
// Nested capture retokenizing (a capture's patterns whose matches have captures with patterns ...).
inline constexpr unsigned kMaxCaptureNesting = 64;
// Wall-clock budgets, the last line of defence against text that makes regexes slow without
// hitting a retry limit (e.g. possessive runs over a 20,000-byte line). Checked between scan steps:
// past the line budget the rest of the line keeps its scopes; once a tokenizer has spent its total
// budget on slow lines (over kSlowLineMs each), further lines are not tokenized (as over the length
// cap). Real code never comes near: its lines take microseconds. They are not tighter because a
// machine several times slower (or a sanitizer build) spends a second on a few legitimate
// 20,000-byte lines, or on a few that hit a retry limit.
inline constexpr unsigned kLineBudgetMs = 500;
inline constexpr unsigned kTotalBudgetMs = 3000;
inline constexpr unsigned kSlowLineMs = 20;

class LineTokenizer {
public:
    // The scopes of the tokens stay valid while the tokenizer lives (see Grammar::add_user).
    explicit LineTokenizer(const Grammar& grammar);
    ~LineTokenizer();
    LineTokenizer(const LineTokenizer&) = delete;
    LineTokenizer& operator=(const LineTokenizer&) = delete;

    struct Token {
        uint32_t start;
        uint32_t end;
        const ScopeStack* scopes;
    };

    // Tokenizes `line`, given WITHOUT its terminator (it is matched as line + "\n"). The tokens are in
    // order, contiguous and cover exactly [0, line.size()); an empty line gives no token. Never throws
    // and never hangs: grammars that loop without advancing end the line, backtracking is bounded, and
    // a line on which a regex exceeds its retry limit keeps the current scopes from there on.
    // Invalid UTF-8 is matched as U+FFFD per maximal invalid sequence (as a UTF-8 decoder in a browser
    // or Node does); offsets refer to the given bytes, a token boundary never falls inside such a
    // sequence.
    std::vector<Token> tokenize_line(std::string_view line);

    // Which guard, if any, cut the last line short.
    enum class Guard { None, NotAdvancing, StackDepth, RetryLimit, LineLength, TimeBudget };
    Guard last_guard() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace generator::textmate
