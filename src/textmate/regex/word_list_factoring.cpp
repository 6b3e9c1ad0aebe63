#include "textmate/regex/word_list_factoring.h"

#include <cstdint>
#include <vector>

#include "textmate/regex/regex.h"
#include "textmate/regex/regex_syntax.h"

namespace generator::textmate {

namespace {
    // How the list must end: `(?![-\w])` (words may hold hyphens) or `\b`.
    enum class End { NoWordOrHyphen, WordBoundary };

    bool word_char(char c, End end)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || (c == '-' && end == End::NoWordOrHyphen);
    }

    char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

    // Two letters that one character folds to together: a prefix tree must not split them.
    bool joined(char a, char b)
    {
        a = lower(a);
        b = lower(b);
        return (a == 's' && (b == 's' || b == 't')) || (a == 'f' && (b == 'f' || b == 'i' || b == 'l'));
    }

    // Word characters, classes of letters, digits and _ (no ranges, no negation), each atom
    // optionally followed by ? or ??: every character it matches is a word character.
    bool word_shaped(std::string_view alt, End end)
    {
        if (alt.empty())
            return false;
        for (size_t i = 0; i < alt.size();) {
            if (word_char(alt[i], end)) {
                ++i;
            } else if (alt[i] == '[') {
                size_t j = i + 1;
                while (j < alt.size() && alt[j] != ']' && alt[j] != '-' && word_char(alt[j], end))
                    ++j;
                if (j == i + 1 || j >= alt.size() || alt[j] != ']')
                    return false;
                i = j + 1;
            } else {
                return false;
            }
            if (i < alt.size() && alt[i] == '?')
                i += i + 1 < alt.size() && alt[i + 1] == '?' ? 2 : 1;
        }
        return true;
    }

    // The text that every match of `alt` begins with, lower-cased: its leading letters, digits, _
    // and spaces, up to one that a quantifier makes optional.
    std::string literal_prefix(std::string_view alt)
    {
        std::string out;
        for (size_t i = 0; i < alt.size() && (word_char(alt[i], End::WordBoundary) || alt[i] == ' '); ++i) {
            if (i + 1 < alt.size() && (alt[i + 1] == '?' || alt[i + 1] == '*' || alt[i + 1] == '{'))
                break;
            out += lower(alt[i]);
        }
        return out;
    }

    // Whether an alternative matches nothing but word characters: words, groups and `?`.
    bool word_only(std::string_view alt)
    {
        for (size_t i = 0; i < alt.size(); ++i) {
            const char c = alt[i];
            if (alt.substr(i, 3) == "(?:")
                i += 2;
            else if (!word_char(c, End::WordBoundary) && c != '(' && c != ')' && c != '?')
                return false;
        }
        return true;
    }

    // Whether `alt` matches the whole of `word`; true when that cannot be told.
    bool matches_whole(std::string_view alt, std::string_view word, bool case_insensitive)
    {
        const std::string pattern = "\\A(?:" + std::string(alt) + ")\\z";
        std::string error;
        CompiledPattern regex = CompiledPattern::compile(pattern, error,
            case_insensitive ? CompiledPattern::Case::Insensitive : CompiledPattern::Case::Sensitive);
        if (!regex.valid())
            return true;
        auto* begin = reinterpret_cast<const unsigned char*>(word.data());
        const int r = regex.find(begin, begin + word.size(), retry_limits(false));
        return r != kPatternMismatch;
    }

    // Atoms view the pattern; a tree of thousands of nodes is built and written on every compile of
    // a keyword list, so nothing is copied until the output. Nodes live in one vector and link
    // their children in atom order (the order the output lists them in).
    struct Node {
        std::string_view atom;
        uint32_t first_child = 0; // 0: none (the root is never a child)
        uint32_t next_sibling = 0;
        bool terminal = false;
    };

    class Tree {
    public:
        Tree() { m_nodes.emplace_back(); }
        static constexpr uint32_t kRoot = 0;

        // The child of `parent` for `atom`, added where missing.
        uint32_t child(uint32_t parent, std::string_view atom)
        {
            uint32_t before = 0; // the sibling the new child would follow (never the root)
            uint32_t c = m_nodes[parent].first_child;
            while (c && m_nodes[c].atom < atom) {
                before = c;
                c = m_nodes[c].next_sibling;
            }
            if (c && m_nodes[c].atom == atom)
                return c;
            const auto added = uint32_t(m_nodes.size());
            m_nodes.push_back({ atom, 0, c, false });
            (before ? m_nodes[before].next_sibling : m_nodes[parent].first_child) = added;
            return added;
        }
        void mark_terminal(uint32_t node) { m_nodes[node].terminal = true; }

        // A pattern for the suffixes below `node`.
        void append_suffixes(uint32_t node, std::string& out) const
        {
            const Node& n = m_nodes[node];
            if (!n.first_child)
                return;
            if (!m_nodes[n.first_child].next_sibling && !n.terminal) {
                append_branch(n.first_child, out);
                return;
            }
            out += "(?:";
            append_children(node, out);
            out += ')';
            if (n.terminal)
                out += '?';
        }
        // The branches of the children of `node`, separated by '|'.
        void append_children(uint32_t node, std::string& out) const
        {
            for (uint32_t c = m_nodes[node].first_child; c; c = m_nodes[c].next_sibling) {
                if (c != m_nodes[node].first_child)
                    out += '|';
                append_branch(c, out);
            }
        }

    private:
        // An atom and what may follow it.
        void append_branch(uint32_t node, std::string& out) const
        {
            out += m_nodes[node].atom;
            append_suffixes(node, out);
        }
        std::vector<Node> m_nodes;
    };

    // The word cut where a prefix tree may branch.
    void atoms(std::string_view word, bool case_insensitive, std::vector<std::string_view>& out)
    {
        out.clear();
        for (size_t i = 0; i < word.size(); ++i) {
            if (!out.empty() && case_insensitive && joined(word[i - 1], word[i]))
                out.back() = word.substr(i - out.back().size(), out.back().size() + 1);
            else
                out.push_back(word.substr(i, 1));
        }
    }
} // namespace

std::string factor_word_list(std::string_view pattern)
{
    const std::string unchanged(pattern);
    size_t at = 0;
    // An optional `(?i)` and an optional `\b`, in either order.
    bool case_insensitive = false, lead_boundary = false;
    for (int i = 0; i < 2; ++i) {
        if (!case_insensitive && pattern.substr(at, 4) == "(?i)") {
            case_insensitive = true;
            at += 4;
        } else if (!lead_boundary && pattern.substr(at, 2) == "\\b") {
            lead_boundary = true;
            at += 2;
        }
    }
    if (pattern.substr(at, 4) == "(?<!" || pattern.substr(at, 4) == "(?<=") {
        const size_t close = syntax::group_end(pattern, at);
        if (close == std::string_view::npos)
            return unchanged;
        at = close + 1;
    }
    // The list's group: non-capturing, or capturing (the tree adds no capture group of its own).
    const bool capturing = pattern.substr(at, 1) == "(" && pattern.substr(at, 2) != "(?";
    if (pattern.substr(at, 3) != "(?:" && !capturing)
        return unchanged;
    const size_t open = capturing ? 1 : 3;
    const size_t close = syntax::group_end(pattern, at);
    if (close == std::string_view::npos)
        return unchanged;
    const std::string_view after = pattern.substr(close + 1);
    End end;
    if (after == "(?![-\\w])" || after == "(?![\\w-])")
        end = End::NoWordOrHyphen;
    else if (after == "\\b")
        end = End::WordBoundary;
    else
        return unchanged;
    const auto alternatives = syntax::alternatives(pattern, at + open, close);
    if (!alternatives)
        return unchanged;
    Tree tree;
    std::vector<std::string_view> others;
    // Before `\b`, any other alternative may stay after the tree, unless a word that may match
    // where it does comes after it in the list. For one that matches only word characters, that is
    // a word it matches whole (both end where the run of word characters does); for any other, a
    // word that its fixed beginning starts with, or one that starts with it (they may end at
    // different word boundaries).
    struct Earlier {
        std::string_view alt;
        std::string prefix;
        bool word_only;
    };
    std::vector<Earlier> earlier;
    std::vector<std::string_view> word_atoms;
    size_t words = 0;
    for (std::string_view alt : *alternatives) {
        bool plain = true;
        for (char c : alt)
            plain = plain && word_char(c, end);
        if (!word_shaped(alt, end)) {
            // Inline options would reach the alternatives after it: only `(?:` groups may open.
            bool options = false;
            for (size_t at = alt.find("(?"); at != std::string_view::npos && !options;
                 at = alt.find("(?", at + 2))
                options = alt.substr(at, 3) != "(?:";
            if (end != End::WordBoundary || options)
                return unchanged;
            others.push_back(alt);
            earlier.push_back({ alt, literal_prefix(alt), word_only(alt) });
            continue;
        }
        if (!plain) {
            others.push_back(alt);
            continue;
        }
        std::string word;
        if (!earlier.empty()) {
            word = alt;
            for (char& c : word)
                c = lower(c);
        }
        for (const Earlier& other : earlier) {
            if (other.word_only
                    ? word.starts_with(other.prefix) && matches_whole(other.alt, word, case_insensitive)
                    : word.starts_with(other.prefix) || other.prefix.starts_with(word))
                return unchanged;
        }
        uint32_t node = Tree::kRoot;
        atoms(alt, case_insensitive, word_atoms);
        for (std::string_view atom : word_atoms)
            node = tree.child(node, atom);
        tree.mark_terminal(node);
        ++words;
    }
    if (words < kMinFactoredWords)
        return unchanged;
    std::string out(pattern.substr(0, at + open));
    out.reserve(pattern.size());
    out += "(?:";
    tree.append_children(Tree::kRoot, out); // no word is empty: the root ends none
    for (std::string_view other : others) {
        out += '|';
        out += other;
    }
    out += "))";
    out += after;
    return out;
}

} // namespace generator::textmate
