#pragma once

// Where in a text the matches of a regex may begin, told by one backward pass of an automaton. The
// grammars' costliest regexes open with parts that match almost anywhere (optional spaces and
// comments, zero-width alternatives, keyword lookaheads), so Oniguruma makes a full attempt at every
// position, yet they go on to something specific: a keyword, a `(`, a lookahead for `{`. The
// automaton reads the text from its end for a loosened form of the pattern whose matches include
// every real one (lookarounds, anchors and possessiveness dropped; a final lookahead read as if it
// were matched, and a final `$` as the line's terminator; a call of a named group closed before it
// matching what the group matches, other calls and back-references anything): where that form
// cannot begin, the regex cannot either.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace generator::textmate {

class StartFilter {
public:
    // Null when the pattern uses syntax the filter does not model (or models too loosely to help).
    static std::unique_ptr<StartFilter> from_pattern(std::string_view pattern);

    // starts[i] for each offset i in [0, end - begin]: 0 only where no match can begin (inside a
    // UTF-8 sequence, for one). Returns false, with every offset let through, when it cannot tell
    // for this text: a case-insensitive pattern on a text with non-ASCII characters (which may fold
    // into ASCII ones), or an automaton grown past its bound.
    bool scan(const unsigned char* begin, const unsigned char* end, std::vector<char>& starts);

    // The loosened pattern's automaton, reading backwards: states with empty moves and at most one
    // move on a set of symbols (the 128 ASCII characters, and 128 for any other character).
    struct State {
        int set = -1; // index into m_sets; -1: only empty moves
        int out = -1;
        std::vector<int> empty;
    };

private:
    StartFilter() = default;
    int next(int dfa_state, int symbol_class);
    int intern(std::vector<int> nfa_states);
    void close(std::vector<int>& nfa_states);

    std::vector<State> m_nfa;
    std::vector<std::bitset<129>> m_sets; // over the ASCII characters, and 128 for any other
    int m_nfa_start = 0;
    int m_nfa_accept = 0;
    bool m_case_insensitive = false;
    // Symbols that no set tells apart share a class.
    std::vector<uint8_t> m_class_of; // symbol -> class
    std::vector<int> m_class_symbol; // class -> one of its symbols
    // The deterministic automaton, built as texts need its states.
    struct VectorHash {
        size_t operator()(const std::vector<int>& v) const;
    };
    std::unordered_map<std::vector<int>, int, VectorHash> m_dfa_ids;
    std::vector<std::vector<int>> m_dfa_states;
    std::vector<char> m_dfa_accepting;
    std::vector<int> m_transitions; // state * classes + class -> state; -1: not built yet
    int m_dfa_start = 0;
    bool m_overgrown = false;
    size_t m_build_work = 0;
    // Where reading begins, and begins again at every character: part of every state, which
    // therefore holds only the rest.
    std::vector<int> m_start_closure;
    std::vector<char> m_in_start_closure; // by automaton state
    std::vector<std::vector<int>> m_start_next; // by symbol class: the start closure's moves
    std::vector<char> m_start_next_known;
    std::vector<unsigned> m_marks; // scratch of close()
    std::vector<int> m_stack; // scratch of close()
    unsigned m_mark = 0;
};

} // namespace generator::textmate
