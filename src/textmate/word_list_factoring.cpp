#include "textmate/word_list_factoring.h"

#include <map>
#include <vector>

#include "textmate/regex_syntax.h"

namespace generator::textmate {

namespace {
    bool word_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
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
    bool word_shaped(std::string_view alt)
    {
        if (alt.empty())
            return false;
        for (size_t i = 0; i < alt.size();) {
            if (word_char(alt[i])) {
                ++i;
            } else if (alt[i] == '[') {
                size_t j = i + 1;
                while (j < alt.size() && alt[j] != ']' && alt[j] != '-' && word_char(alt[j]))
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

    struct Node {
        std::map<std::string, Node> children;
        bool terminal = false;
    };

    // The word cut where a prefix tree may branch.
    std::vector<std::string> atoms(std::string_view word, bool case_insensitive)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < word.size(); ++i) {
            if (!out.empty() && case_insensitive && joined(word[i - 1], word[i]))
                out.back() += word[i];
            else
                out.emplace_back(1, word[i]);
        }
        return out;
    }

    std::string suffixes(const Node& node);

    // One alternative per child of `node`: its atom and what may follow it.
    std::vector<std::string> branches(const Node& node)
    {
        std::vector<std::string> out;
        for (const auto& [atom, child] : node.children)
            out.push_back(atom + suffixes(child));
        return out;
    }

    // A pattern for the suffixes below `node`.
    std::string suffixes(const Node& node)
    {
        const std::vector<std::string> alternatives = branches(node);
        if (alternatives.empty())
            return "";
        if (alternatives.size() == 1 && !node.terminal)
            return alternatives[0];
        std::string out = "(?:";
        for (size_t i = 0; i < alternatives.size(); ++i)
            out += (i ? "|" : "") + alternatives[i];
        out += ")";
        return node.terminal ? out + "?" : out;
    }
} // namespace

std::string factor_word_list(std::string_view pattern)
{
    const std::string unchanged(pattern);
    size_t at = 0;
    const bool case_insensitive = pattern.substr(0, 4) == "(?i)";
    if (case_insensitive)
        at = 4;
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
    if (after != "(?![-\\w])" && after != "(?![\\w-])")
        return unchanged;
    const auto alternatives = syntax::alternatives(pattern, at + open, close);
    if (!alternatives)
        return unchanged;
    Node root;
    std::vector<std::string_view> others;
    size_t words = 0;
    for (std::string_view alt : *alternatives) {
        if (!word_shaped(alt))
            return unchanged;
        bool plain = true;
        for (char c : alt)
            plain = plain && word_char(c);
        if (!plain) {
            others.push_back(alt);
            continue;
        }
        Node* node = &root;
        for (const std::string& atom : atoms(alt, case_insensitive))
            node = &node->children[atom];
        node->terminal = true;
        ++words;
    }
    if (words < kMinFactoredWords)
        return unchanged;
    std::vector<std::string> list = branches(root); // no word is empty: the root ends none
    list.insert(list.end(), others.begin(), others.end());
    std::string out(pattern.substr(0, at + open));
    out += "(?:";
    for (size_t i = 0; i < list.size(); ++i)
        out += (i ? "|" : "") + list[i];
    out += "))";
    out += after;
    return out;
}

} // namespace generator::textmate
