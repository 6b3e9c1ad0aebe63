/*
 * Parses an injection selector into matchers and tests them against a stack of scope names. The
 * text is first cut into tokens, then a recursive-descent parser builds one tree of path,
 * negation, conjunction and alternation nodes per comma-separated alternative and pairs it with a
 * priority. Matching walks that tree recursively and changes nothing, so copies of a matcher can
 * share one tree through its pointer to const. Malformed input raises no error: an operand that
 * cannot be read ends the conjunction it is in.
 */
#include "textmate/grammar/selector.h"

#include <optional>

namespace generator::textmate {

bool scope_matches_prefix(std::string_view scope, std::string_view prefix)
{
    if (scope.empty())
        return false;
    if (scope == prefix)
        return true;
    // The next character must be a dot: `source.c` matches `source.c.linux` but not `source.css`.
    // The strict size comparison comes first so that the index stays in range.
    return scope.size() > prefix.size() && scope.substr(0, prefix.size()) == prefix
        && scope[prefix.size()] == '.';
}

class SelectorNode {
public:
    enum class Kind { Path, Not, And, Or };
    Kind kind = Kind::And;
    std::vector<std::string> path; // Path
    std::vector<std::shared_ptr<const SelectorNode>> kids; // Not (one, may be empty), And, Or

    bool matches(const std::vector<std::string_view>& scopes) const
    {
        switch (kind) {
        case Kind::Path: {
            // Each name uses up a scope of its own, so a path longer than the stack cannot match.
            if (scopes.size() < path.size())
                return false;
            size_t last = 0;
            for (const auto& name : path) {
                bool found = false;
                // Taking the earliest matching scope leaves the most scopes for later names, so no
                // backtracking is needed. For path `a c` and scopes `a.x`, `b`, `c`, the first
                // name takes index 0, the search resumes at 1, and the second name takes index 2.
                for (size_t i = last; i < scopes.size(); ++i) {
                    if (scope_matches_prefix(scopes[i], name)) {
                        last = i + 1;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return false;
            }
            return true;
        }
        case Kind::Not:
            // A minus with no operand after it has no child; it matches nothing.
            return !kids.empty() && !kids[0]->matches(scopes);
        case Kind::And:
            // A conjunction without children is true. An empty group `()` relies on this, as it
            // holds one empty conjunction.
            for (const auto& k : kids) {
                if (!k->matches(scopes))
                    return false;
            }
            return true;
        case Kind::Or:
            for (const auto& k : kids) {
                if (k->matches(scopes))
                    return true;
            }
            return false;
        }
        return false;
    }
};

ScopeMatcher::ScopeMatcher(std::shared_ptr<const SelectorNode> root, int priority)
    : m_root(std::move(root))
    , m_priority(priority)
{
}

bool ScopeMatcher::matches(const std::vector<std::string_view>& scopes) const
{
    // The root is dereferenced unchecked, so it must not be null; the parser meets this because
    // conjunction() returns a node even when it reads no operand.
    return m_root->matches(scopes);
}

namespace {

    bool is_word(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    // Tokens of /([LR]:|[\w\.:][\w\.:\-]*|[\,\|\-\(\)])/g; other characters are skipped.
    std::vector<std::string> tokenize(std::string_view s)
    {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < s.size()) {
            char c = s[i];
            // This test must precede the word branch, which also accepts letters and colons and
            // would read `L:source.js` as a single token.
            if ((c == 'L' || c == 'R') && i + 1 < s.size() && s[i + 1] == ':') {
                out.emplace_back(s.substr(i, 2));
                i += 2;
            } else if (is_word(c) || c == '.' || c == ':') {
                // A hyphen is taken only after the first character, so `source.c-x` stays one name
                // while the minus in `a -b` becomes a token of its own.
                size_t j = i + 1;
                while (j < s.size() && (is_word(s[j]) || s[j] == '.' || s[j] == ':' || s[j] == '-'))
                    ++j;
                out.emplace_back(s.substr(i, j - i));
                i = j;
            } else if (c == ',' || c == '|' || c == '-' || c == '(' || c == ')') {
                out.emplace_back(1, c);
                ++i;
            } else {
                ++i;
            }
        }
        return out;
    }

    bool is_identifier(const std::string* token)
    {
        if (!token)
            return false;
        // One such character is enough, because the operator tokens consist of a single character
        // that is none of these.
        for (char c : *token) {
            if (is_word(c) || c == '.' || c == ':')
                return true;
        }
        return false;
    }

    class Parser {
    public:
        explicit Parser(std::vector<std::string> tokens)
            : m_tokens(std::move(tokens))
        {
        }

        std::vector<ScopeMatcher> parse()
        {
            std::vector<ScopeMatcher> out;
            while (token()) {
                int priority = 0;
                const std::string& t = *token();
                // Priority is read only at the start of an alternative. Other two-character tokens
                // ending in a colon, such as `a:`, are consumed here too and leave the priority at
                // 0.
                if (t.size() == 2 && t[1] == ':') {
                    priority = t[0] == 'R' ? 1 : t[0] == 'L' ? -1 : 0;
                    next();
                }
                out.emplace_back(conjunction(), priority);
                // Anything but a comma ends parsing and the remaining tokens are ignored: `a ) b`
                // gives one matcher, for `a`.
                if (!is(","))
                    break;
                next();
            }
            return out;
        }

    private:
        const std::string* token() const { return m_pos < m_tokens.size() ? &m_tokens[m_pos] : nullptr; }
        bool is(std::string_view s) const { return token() && *token() == s; }
        void next() { ++m_pos; }

        std::shared_ptr<const SelectorNode> operand()
        {
            if (is("-")) {
                next();
                auto node = std::make_shared<SelectorNode>();
                node->kind = SelectorNode::Kind::Not;
                // The minus binds to one operand, but a path is one operand: `a - b c` negates the
                // whole path `b c`.
                if (auto negated = operand())
                    node->kids.push_back(std::move(negated));
                return node;
            }
            if (is("(")) {
                next();
                auto inner = inner_expression();
                // A missing closing parenthesis is accepted, and the group ends where its
                // expression does.
                if (is(")"))
                    next();
                return inner;
            }
            if (is_identifier(token())) {
                auto node = std::make_shared<SelectorNode>();
                node->kind = SelectorNode::Kind::Path;
                do {
                    node->path.push_back(*token());
                    next();
                } while (is_identifier(token()));
                return node;
            }
            return nullptr;
        }

        std::shared_ptr<const SelectorNode> conjunction()
        {
            auto node = std::make_shared<SelectorNode>();
            node->kind = SelectorNode::Kind::And;
            while (auto m = operand())
                node->kids.push_back(std::move(m));
            return node;
        }

        std::shared_ptr<const SelectorNode> inner_expression()
        {
            auto node = std::make_shared<SelectorNode>();
            node->kind = SelectorNode::Kind::Or;
            node->kids.push_back(conjunction());
            while (is("|") || is(",")) {
                // Inside a group a comma means the same as `|`, and a run of separators counts as
                // one, so `(a || b)` has two children.
                do
                    next();
                while (is("|") || is(","));
                node->kids.push_back(conjunction());
            }
            return node;
        }

        std::vector<std::string> m_tokens;
        size_t m_pos = 0;
    };

} // namespace

std::vector<ScopeMatcher> parse_injection_selector(std::string_view selector)
{
    return Parser(tokenize(selector)).parse();
}

} // namespace generator::textmate
