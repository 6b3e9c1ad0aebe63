/*
 * Turns a theme's property list into default colours and a trie of style rules, then resolves the
 * style of a scope path. Loading collects a parsed rule per selector, sorts them, folds those
 * without a target into the defaults and inserts the rest into the trie. Styling goes from the
 * outermost scope inwards: at each scope the winning rule overwrites only the attributes it sets,
 * and the others are inherited. Results are remembered in a memo that const methods write to, so
 * threads sharing one Theme object need their own locking.
 */
#include "textmate/theme/theme.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "util/hex_digit.h"

namespace generator::textmate {

namespace {

    // Kept apart from 0, which is a real value: 0 clears an inherited font style, while -1 leaves
    // it as it was.
    constexpr int kNotSet = -1;

    // A scope selector word matches a scope when it equals it or is a dot-segment prefix of it:
    // "string" matches "string.quoted" but not "strings".
    bool selector_matches(std::string_view scope, std::string_view selector)
    {
        // The strict size comparison keeps the index for the dot within the scope. An empty
        // selector matches only an empty scope or one that starts with a dot.
        return scope == selector
            || (scope.size() > selector.size() && scope.starts_with(selector)
                && scope[selector.size()] == '.');
    }

    using Words = std::vector<std::string>;

    // Shorter lists come first whatever their words, so {"z"} sorts before {"a", "b"}. A result of
    // 0 means the lists are equal, which insert uses to find a rule with the same conditions.
    int compare_words(const Words& a, const Words& b)
    {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (int c = a[i].compare(b[i]); c != 0)
                return c < 0 ? -1 : 1;
        }
        return 0;
    }

    int compare_word_lists(const std::vector<Words>& a, const std::vector<Words>& b)
    {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (int c = compare_words(a[i], b[i]); c != 0)
                return c;
        }
        return 0;
    }

    struct Attributes {
        int font_style = kNotSet;
        std::optional<ThemeColor> foreground;
        std::optional<ThemeColor> background;
    };

    // One comma-separated alternative of a rule's scope.
    struct ParsedRule {
        std::string target;
        std::optional<Words> parents; // nearest first; nothing when the selector is one word
        std::vector<Words> exclusions; // each outermost first
        std::size_t index = 0; // of the entry in the file
        Attributes attributes;
    };

    // Splits one alternative. Without exclusions it splits exactly as vscode-textmate does (on single
    // spaces, so doubled spaces leave empty words that never match); an exclusion starts at a word
    // that is "-" or begins with "-".
    std::optional<ParsedRule> parse_selector(std::string_view selector, Exclusions mode)
    {
        const char* blanks = " \t\r\n\f\v";
        auto first = selector.find_first_not_of(blanks);
        selector = first == std::string_view::npos ? std::string_view() : selector.substr(first);
        selector = selector.substr(0, selector.find_last_not_of(blanks) + 1);

        Words words;
        bool has_exclusion = false;
        // This pass splits on any blank and serves to detect exclusions. Its words are used only
        // when there is one; otherwise the text is split again below, on single spaces.
        for (std::size_t i = 0; i < selector.size();) {
            while (i < selector.size() && std::strchr(blanks, selector[i]))
                ++i;
            std::size_t start = i;
            while (i < selector.size() && !std::strchr(blanks, selector[i]))
                ++i;
            if (i > start) {
                words.emplace_back(selector.substr(start, i - start));
                has_exclusion
                    = has_exclusion || (mode == Exclusions::TextMate && words.back().starts_with('-'));
            }
        }

        ParsedRule rule;
        if (!has_exclusion) {
            Words segments;
            std::size_t start = 0;
            while (true) {
                auto space = selector.find(' ', start);
                // With no space left, npos - start still exceeds what remains, so substr takes the
                // rest of the text.
                segments.emplace_back(selector.substr(start, space - start));
                if (space == std::string_view::npos)
                    break;
                start = space + 1;
            }
            // An empty selector yields one empty segment, hence an empty target without parents,
            // which from_plist counts among the defaults.
            rule.target = segments.back();
            if (segments.size() > 1) {
                rule.parents = Words(segments.rbegin() + 1, segments.rend());
            }
            return rule;
        }

        // For example, "source.js string - comment -meta x" gives the positive words {"source.js",
        // "string"} and the exclusions {"comment"} and {"meta", "x"}; the target is then "string"
        // and its parents {"source.js"}.
        Words positive;
        std::size_t i = 0;
        for (; i < words.size() && !words[i].starts_with('-'); ++i)
            positive.push_back(words[i]);
        if (positive.empty())
            return std::nullopt; // "- comment" alone: no target to hang it on
        for (; i < words.size(); ++i) {
            if (words[i].starts_with('-')) {
                rule.exclusions.emplace_back();
                if (words[i].size() > 1)
                    rule.exclusions.back().push_back(words[i].substr(1));
            } else {
                rule.exclusions.back().push_back(words[i]);
            }
        }
        // A lone "-" with no word after it leaves an empty list. excluded() would find such a list
        // matched on every path and so disable the rule.
        std::erase_if(rule.exclusions, [](const Words& w) { return w.empty(); });
        rule.target = positive.back();
        // Parents are set here even when the list is empty, so insert treats the rule as qualified
        // and does not merge it into the node's main rule.
        rule.parents = Words(positive.rbegin() + 1, positive.rend());
        return rule;
    }

} // namespace

std::optional<ThemeColor> parse_theme_color(std::string_view text)
{
    if (text.empty() || text[0] != '#')
        return std::nullopt;
    std::string_view digits = text.substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // Eight slots fit the longest accepted form. The length check above must stay ahead of this
    // loop, which writes one slot per digit.
    int values[8] = {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        values[i] = hex_digit(digits[i]);
        if (values[i] < 0)
            return std::nullopt;
    }
    auto channel = [&](std::size_t i) -> uint8_t {
        // Short forms repeat each digit: "8" becomes 8 * 17 = 136, the same as "88", and "f"
        // becomes 255. Long forms combine two digits: "8c" is 8 * 16 + 12 = 140.
        if (digits.size() <= 4)
            return static_cast<uint8_t>(values[i] * 17);
        return static_cast<uint8_t>(values[2 * i] * 16 + values[2 * i + 1]);
    };
    // Colours without alpha digits are opaque.
    ThemeColor color { channel(0), channel(1), channel(2), 255 };
    if (digits.size() == 4 || digits.size() == 8)
        color.alpha = channel(3);
    return color;
}

// The ranking structure of vscode-textmate: one node per dot segment of the rules' targets.
struct Theme::Trie {
    struct Rule {
        // Number of target segments of the deepest rule merged in. A rule copied down to a child
        // node keeps the depth it had, so it ranks below rules written for the child itself.
        int depth = 0;
        Words parents;
        std::vector<Words> exclusions;
        bool qualified = false; // has parents or exclusions, so it is not the node's main rule
        Attributes attributes;

        // Merges a later rule into this one attribute by attribute. What the incoming rule leaves
        // unset stays, so a rule with only a foreground keeps an earlier italic.
        void overwrite(int new_depth, const Attributes& incoming)
        {
            depth = std::max(depth, new_depth);
            if (incoming.font_style != kNotSet)
                attributes.font_style = incoming.font_style;
            if (incoming.foreground)
                attributes.foreground = incoming.foreground;
            if (incoming.background)
                attributes.background = incoming.background;
        }
    };

    struct Node {
        Rule main;
        std::vector<Rule> qualified;
        // The transparent comparator lets lookups use a string_view without building a string for
        // each segment.
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    };

    Node root;

    // Because children copy their parent's rules, the node reached for a target holds everything
    // that applies to it and lookups need not revisit its ancestors. If "string" sets italic and
    // "string.quoted" then sets a foreground, the main rule of the second node ends up with both,
    // at depth 2. Rules must arrive in the order from_plist sorts them, since later changes to a
    // parent do not reach existing children.
    void insert(const ParsedRule& parsed)
    {
        Node* node = &root;
        int depth = 0;
        std::string_view rest = parsed.target;
        while (!rest.empty()) {
            auto dot = rest.find('.');
            std::string_view head = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
            auto it = node->children.find(head);
            if (it == node->children.end()) {
                // A new node starts from its parent's rules as they are now; the sort puts shorter
                // targets first, so those are complete.
                auto child = std::make_unique<Node>();
                child->main = node->main;
                child->qualified = node->qualified;
                it = node->children.emplace(std::string(head), std::move(child)).first;
            }
            node = it->second.get();
            ++depth;
        }
        bool qualified = parsed.parents.has_value() || !parsed.exclusions.empty();
        if (!qualified) {
            node->main.overwrite(depth, parsed.attributes);
            return;
        }
        const Words parents = parsed.parents.value_or(Words {});
        // The same conditions may already be here, copied from the parent node or added by an
        // earlier entry. Updating that rule in place lets the later entry win for the attributes
        // it sets.
        for (auto& rule : node->qualified) {
            if (compare_words(rule.parents, parents) == 0
                && compare_word_lists(rule.exclusions, parsed.exclusions) == 0) {
                rule.overwrite(depth, parsed.attributes);
                return;
            }
        }
        Rule rule;
        rule.depth = depth;
        rule.parents = parents;
        rule.exclusions = parsed.exclusions;
        rule.qualified = true;
        rule.attributes = parsed.attributes;
        // match returns a single rule and nothing is merged afterwards, so gaps are filled from
        // the main rule now. That rule is already complete for this target, because the sort puts
        // unqualified rules before qualified ones.
        if (rule.attributes.font_style == kNotSet)
            rule.attributes.font_style = node->main.attributes.font_style;
        if (!rule.attributes.foreground)
            rule.attributes.foreground = node->main.attributes.foreground;
        if (!rule.attributes.background)
            rule.attributes.background = node->main.attributes.background;
        node->qualified.push_back(std::move(rule));
    }

    // Deeper target first; then parent selectors pairwise from the nearest, skipping ">", the
    // longer text first; then more parents.
    static bool more_specific(const Rule* a, const Rule* b)
    {
        if (a->depth != b->depth)
            return a->depth > b->depth;
        std::size_t i = 0, j = 0;
        while (true) {
            if (i < a->parents.size() && a->parents[i] == ">")
                ++i;
            if (j < b->parents.size() && b->parents[j] == ">")
                ++j;
            if (i >= a->parents.size() || j >= b->parents.size())
                break;
            // Only lengths are compared: "source.js" (9) beats "source" (6), while different texts
            // of equal length pass on to the next pair.
            if (a->parents[i].size() != b->parents[j].size())
                return a->parents[i].size() > b->parents[j].size();
            ++i;
            ++j;
        }
        // The ">" entries count here, although the loop skipped them, so "a > b" with parents
        // {">", "a"} ranks above "a b" with parents {"a"}.
        return a->parents.size() > b->parents.size();
    }

    using Ranked = std::unordered_map<std::string, std::vector<const Rule*>>;

    // The rules that may style `scope`, most specific first; remembered in `ranked`.
    const std::vector<const Rule*>& candidates(std::string_view scope, Ranked& ranked) const
    {
        // The lists hold pointers into the trie, which therefore must not change once lookups have
        // begun.
        auto cached = ranked.find(std::string(scope));
        if (cached != ranked.end())
            return cached->second;
        // Descend while children exist; extra segments of the scope are ignored.
        const Node* node = &root;
        std::string_view rest = scope;
        while (!rest.empty()) {
            auto dot = rest.find('.');
            auto it = node->children.find(rest.substr(0, dot));
            if (it == node->children.end())
                break;
            node = it->second.get();
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        }
        std::vector<const Rule*> list;
        for (const auto& rule : node->qualified)
            list.push_back(&rule);
        // The main rule has no conditions and so is the fallback that matches any path. It is
        // added last because the stable sort keeps ties in this order: a rule with exclusions but
        // no parents ties with a main rule of equal depth and must be tried before it. For a scope
        // unknown to the trie this is the root's main rule, which sets nothing, so the style stays
        // inherited.
        list.push_back(&node->main);
        std::stable_sort(list.begin(), list.end(), more_specific);
        return ranked.emplace(std::string(scope), std::move(list)).first->second;
    }

    // Parent selectors, nearest first, against the ancestors of the scope (nearest first): each
    // must match an ancestor further out than the previous one; after ">" the very next one.
    static bool parents_match(const std::vector<std::string_view>& ancestors, const Words& parents)
    {
        std::size_t at = 0;
        // With the ancestors {"meta.block", "source.js"}, the parents {"source"} skip the first
        // and match the second. The parents {">", "source"} fail at once, because the nearest
        // ancestor is "meta.block".
        for (std::size_t i = 0; i < parents.size(); ++i) {
            std::string_view pattern = parents[i];
            bool adjacent = false;
            if (pattern == ">") {
                // Nothing follows the ">" when the selector began with it, as in "> string"; such
                // a rule matches no path.
                if (i + 1 == parents.size())
                    return false;
                pattern = parents[++i];
                adjacent = true;
            }
            while (at < ancestors.size() && !selector_matches(ancestors[at], pattern)) {
                if (adjacent)
                    return false;
                ++at;
            }
            if (at == ancestors.size())
                return false;
            ++at;
        }
        return true;
    }

    // An exclusion matches when its words match scopes of the path in order (not necessarily
    // adjacent), as TextMate matches a selector against a whole scope path.
    static bool excluded(
        const std::vector<std::string_view>& outermost_first, const std::vector<Words>& exclusions)
    {
        // One matching exclusion is enough. The path includes the innermost scope, so on
        // {"source.js", "meta.fn", "string.quoted"} the exclusion {"source", "string"} matches:
        // "source" takes the first scope, "string" skips the second and takes the third.
        for (const auto& exclusion : exclusions) {
            std::size_t at = 0;
            bool all = true;
            for (const auto& word : exclusion) {
                while (at < outermost_first.size() && !selector_matches(outermost_first[at], word))
                    ++at;
                if (at == outermost_first.size()) {
                    all = false;
                    break;
                }
                ++at;
            }
            if (all)
                return true;
        }
        return false;
    }

    // An estimate of the heap the rules take (for the bound of the themes' cache): what the
    // containers allocate, their strings beyond the small-string buffer, 32 bytes a map node.
    std::size_t heap_bytes() const { return sizeof(Trie) + node_bytes(root); }

    static std::size_t text_bytes(const std::string& text)
    {
        // The extra byte is for the terminating NUL, so a capacity of 31 counts as 32.
        return text.capacity() > 15 ? text.capacity() + 1 : 0;
    }
    static std::size_t words_bytes(const Words& words)
    {
        // Capacity and not size, since reserved but unused slots take memory too.
        std::size_t bytes = words.capacity() * sizeof(std::string);
        for (const auto& word : words)
            bytes += text_bytes(word);
        return bytes;
    }
    static std::size_t rule_bytes(const Rule& rule)
    {
        std::size_t bytes = words_bytes(rule.parents) + rule.exclusions.capacity() * sizeof(Words);
        for (const auto& exclusion : rule.exclusions)
            bytes += words_bytes(exclusion);
        return bytes;
    }
    // Counts what the node refers to but not the node itself: the root is already part of
    // sizeof(Trie), and each child's sizeof(Node) is added by its parent's loop.
    static std::size_t node_bytes(const Node& node)
    {
        std::size_t bytes = rule_bytes(node.main) + node.qualified.capacity() * sizeof(Rule);
        for (const auto& rule : node.qualified)
            bytes += rule_bytes(rule);
        for (const auto& [name, child] : node.children)
            bytes += 32 + sizeof(std::pair<const std::string, std::unique_ptr<Node>>) + text_bytes(name)
                + sizeof(Node) + node_bytes(*child);
        return bytes;
    }

    // The winning rule for the innermost scope of `path` (outermost first), or nullptr.
    const Rule* match(const std::vector<std::string_view>& path, Ranked& ranked) const
    {
        // The path must hold at least one scope, since both this line and path.back() rely on it.
        // Both ways into apply add a scope before calling it.
        std::vector<std::string_view> ancestors(path.rbegin() + 1, path.rend());
        // Candidates come most specific first, so the first one whose conditions hold wins.
        for (const Rule* rule : candidates(path.back(), ranked)) {
            if (!parents_match(ancestors, rule->parents))
                continue;
            if (!rule->exclusions.empty() && excluded(path, rule->exclusions))
                continue;
            return rule;
        }
        return nullptr;
    }
};

// What one copy of a theme remembers while it styles tokens.
struct Theme::Memo {
    // Keyed by node address, so the nodes must outlive this memo. A new node at a freed address
    // would get the style of the old one.
    std::unordered_map<const ScopeStack*, ThemeStyle> styles;
    // Keyed by scope name, so different nodes with the same name share one ranking.
    Trie::Ranked ranked;
};

Theme::Theme()
    : m_memo(std::make_unique<Memo>())
{
}
// The copy shares the trie, which is not changed after loading, but starts with an empty memo, so
// copies do not write to each other's cache.
Theme::Theme(const Theme& other)
    : m_name(other.m_name)
    , m_defaults(other.m_defaults)
    , m_line_highlight(other.m_line_highlight)
    , m_gutter_foreground(other.m_gutter_foreground)
    , m_trie(other.m_trie)
    , m_memo(std::make_unique<Memo>())
{
}
Theme& Theme::operator=(const Theme& other)
{
    // The copy is made first and then moved in, so this theme is left as it was if copying throws.
    if (this != &other)
        *this = Theme(other);
    return *this;
}
// A moved-from theme gives up its memo and trie and must be assigned to before it styles anything
// again.
Theme::Theme(Theme&&) noexcept = default;
Theme& Theme::operator=(Theme&&) noexcept = default;
// Defaulted here, after Memo is defined, because destroying a unique_ptr needs the complete type.
Theme::~Theme() = default;

Result<Theme, std::string> Theme::parse(std::string_view xml, Exclusions exclusions)
{
    auto plist = parse_plist(xml);
    if (!plist)
        return make_error(std::move(plist).error());
    return from_plist(*plist, exclusions);
}

// Only a root that is not a dictionary is an error. Without a settings array the theme has just
// the built-in defaults, entries lacking a settings dictionary are skipped, and a colour that does
// not parse counts as unset.
Result<Theme, std::string> Theme::from_plist(const PlistValue& root, Exclusions exclusions)
{
    if (root.kind != PlistValue::Kind::Dict)
        return make_error(std::string("the plist's root is not a dictionary"));
    Theme theme;
    if (const auto* name = root.find("name"); name && name->string())
        theme.m_name = *name->string();

    std::vector<ParsedRule> rules;
    const PlistValue* settings = root.find("settings");
    if (settings && settings->kind == PlistValue::Kind::Array) {
        for (std::size_t index = 0; index < settings->array.size(); ++index) {
            const PlistValue& entry = settings->array[index];
            const PlistValue* style = entry.find("settings");
            if (!style || style->kind != PlistValue::Kind::Dict)
                continue;
            Attributes attributes;
            if (const auto* font_style = style->find("fontStyle"); font_style && font_style->string()) {
                // Starting from 0 makes a present but empty fontStyle mean "plain", which removes
                // inherited styles. The words add up, so "bold italic" sets both flags, and
                // unknown words are ignored.
                attributes.font_style = 0;
                std::string_view words = *font_style->string();
                std::size_t start = 0;
                while (true) {
                    auto space = words.find(' ', start);
                    auto word = words.substr(start, space - start);
                    if (word == "italic")
                        attributes.font_style |= FontStyleItalic;
                    else if (word == "bold")
                        attributes.font_style |= FontStyleBold;
                    else if (word == "underline")
                        attributes.font_style |= FontStyleUnderline;
                    else if (word == "strikethrough")
                        attributes.font_style |= FontStyleStrikethrough;
                    if (space == std::string_view::npos)
                        break;
                    start = space + 1;
                }
            }
            if (const auto* color = style->find("foreground"); color && color->string())
                attributes.foreground = parse_theme_color(*color->string());
            if (const auto* color = style->find("background"); color && color->string())
                attributes.background = parse_theme_color(*color->string());

            const PlistValue* scope = entry.find("scope");
            // These colours are read only from entries without a scope key. A later valid value
            // replaces an earlier one, an invalid one does not.
            if (!scope) {
                if (const auto* color = style->find("lineHighlight"); color && color->string())
                    if (auto parsed = parse_theme_color(*color->string()))
                        theme.m_line_highlight = parsed;
                if (const auto* color = style->find("gutterForeground"); color && color->string())
                    if (auto parsed = parse_theme_color(*color->string()))
                        theme.m_gutter_foreground = parsed;
            }

            std::vector<std::string> selectors;
            if (scope && scope->string()) {
                std::string_view text = *scope->string();
                // Commas at the ends would produce empty selectors, and those change the defaults:
                // ",string," must give just "string".
                while (!text.empty() && text.front() == ',')
                    text.remove_prefix(1);
                while (!text.empty() && text.back() == ',')
                    text.remove_suffix(1);
                std::size_t start = 0;
                while (true) {
                    auto comma = text.find(',', start);
                    selectors.emplace_back(text.substr(start, comma - start));
                    if (comma == std::string_view::npos)
                        break;
                    start = comma + 1;
                }
            } else if (scope && scope->kind == PlistValue::Kind::Array) {
                for (const auto& item : scope->array) {
                    if (item.string())
                        selectors.push_back(*item.string());
                }
            } else {
                // The empty selector makes the entry's attributes part of the theme's defaults.
                selectors.emplace_back();
            }
            for (const auto& selector : selectors) {
                auto rule = parse_selector(selector, exclusions);
                if (!rule)
                    continue;
                // All selectors of one entry share its index; it decides between rules that are
                // otherwise equal.
                rule->index = index;
                rule->attributes = attributes;
                rules.push_back(std::move(*rule));
            }
        }
    }

    // Plain string order puts a target before its extensions ("string" before "string.quoted") and
    // empty targets before all others. Within one target, unqualified rules lead, and rules with
    // equal conditions end up side by side in file order, so the later entry overwrites the
    // earlier one.
    std::stable_sort(rules.begin(), rules.end(), [](const ParsedRule& a, const ParsedRule& b) {
        if (int c = a.target.compare(b.target); c != 0)
            return c < 0;
        if (a.parents.has_value() != b.parents.has_value())
            return !a.parents.has_value();
        if (a.parents) {
            if (int c = compare_words(*a.parents, *b.parents); c != 0)
                return c < 0;
        }
        if (int c = compare_word_lists(a.exclusions, b.exclusions); c != 0)
            return c < 0;
        return a.index < b.index;
    });

    // Rules without a target (the first, nameless entry of most themes) set the defaults, in file
    // order, from black on white without a font style.
    ThemeStyle defaults { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, 0 };
    std::size_t first = 0;
    for (; first < rules.size() && rules[first].target.empty(); ++first) {
        const auto& attributes = rules[first].attributes;
        if (attributes.font_style != kNotSet)
            defaults.font_style = static_cast<uint8_t>(attributes.font_style);
        if (attributes.foreground)
            defaults.foreground = *attributes.foreground;
        if (attributes.background)
            defaults.background = *attributes.background;
    }
    theme.m_defaults = defaults;
    auto trie = std::make_shared<Trie>();
    for (std::size_t i = first; i < rules.size(); ++i)
        trie->insert(rules[i]);
    // Measured after the last insert, so that every rule is counted.
    theme.m_rule_bytes = trie->heap_bytes();
    theme.m_trie = std::move(trie);
    return theme;
}

// The returned reference points into the memo for any non-null scopes. unordered_map keeps its
// elements in place when it grows, so later calls do not invalidate it, but it ends with the memo.
const ThemeStyle& Theme::style(const ScopeStack* scopes) const
{
    if (!scopes)
        return m_defaults;
    auto& styles = m_memo->styles;
    if (auto it = styles.find(scopes); it != styles.end())
        return it->second;

    // Nodes from the innermost up to the first one already known, then computed outwards-in.
    std::vector<const ScopeStack*> chain;
    const ThemeStyle* base = &m_defaults;
    for (const ScopeStack* node = scopes; node; node = node->parent) {
        if (auto it = styles.find(node); it != styles.end()) {
            base = &it->second;
            break;
        }
        chain.push_back(node);
    }
    // If "source.js" is known and its descendants "string" and then "escape" are not, the chain
    // holds escape, string. The loop starts from the style of "source.js", computes "string", then
    // "escape" on top of it, and stores both.
    ThemeStyle current = *base;
    std::vector<std::string_view> path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // The whole path is rebuilt for each node, known ancestors included, because parent
        // selectors and exclusions may refer to any of them.
        path.clear();
        for (const ScopeStack* node = *it; node; node = node->parent)
            path.push_back(node->name);
        std::reverse(path.begin(), path.end());
        apply(path, current);
        styles.emplace(*it, current);
    }
    return styles.find(scopes)->second;
}

// On entry `style` holds the style of the enclosing scope; whatever the rule leaves unset is
// inherited simply by not being touched.
void Theme::apply(const std::vector<std::string_view>& path, ThemeStyle& style) const
{
    const Trie::Rule* rule = m_trie->match(path, m_memo->ranked);
    if (!rule)
        return;
    const auto& attributes = rule->attributes;
    // Without this check the cast would turn -1 into 255, that is, every style bit set.
    if (attributes.font_style != kNotSet)
        style.font_style = static_cast<uint8_t>(attributes.font_style);
    if (attributes.foreground)
        style.foreground = *attributes.foreground;
    if (attributes.background)
        style.background = *attributes.background;
}

// Does the work of style() for a path written as text, outermost scope first and separated by
// spaces. Empty pieces from doubled or trailing spaces are skipped, and an empty path gives the
// defaults. The resulting styles are not remembered, but the rankings of the scope names are.
ThemeStyle Theme::style_of_path(std::string_view path) const
{
    ThemeStyle current = m_defaults;
    std::vector<std::string_view> scopes;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto space = path.find(' ', start);
        auto scope = path.substr(start, space - start);
        if (!scope.empty()) {
            scopes.push_back(scope);
            apply(scopes, current);
        }
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return current;
}

} // namespace generator::textmate
