/*
 * Turns a RawGrammar into one flat string of 32-bit words plus string bytes, and back. Writer
 * numbers every rule that for_each_raw_rule visits, writes the grammar's own fields first and the
 * rules after them in number order, and puts the header in front once the sizes are known. Reader
 * walks the same words in the same order with a single cursor, so each writing method has a
 * reading counterpart and the two must change together. Rules point at each other, which is why
 * they travel as indices and why unpacking allocates the whole rule array before it reads any of
 * them.
 */
#include "textmate/grammar/raw_grammar_pack.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

// Layout: four header words (magic, rule count, word count, string bytes), the words, then the
// strings. A string is two words (offset into the strings, length); a list is its count and its
// items, with kAbsent for a list that is not there; a rule is its index.

namespace generator::textmate {

namespace {

    constexpr uint32_t kMagic = 0x314d5247; // "GRM1"
    constexpr uint32_t kAbsent = UINT32_MAX;
    constexpr size_t kHeaderWords = 4;

    // A rule's fields, one flag each, in the order they are written.
    constexpr uint32_t kInclude = 1u << 0;
    constexpr uint32_t kName = 1u << 1;
    constexpr uint32_t kContentName = 1u << 2;
    constexpr uint32_t kMatch = 1u << 3;
    constexpr uint32_t kBegin = 1u << 4;
    constexpr uint32_t kEnd = 1u << 5;
    constexpr uint32_t kWhile = 1u << 6;
    constexpr uint32_t kCaptures = 1u << 7;
    constexpr uint32_t kBeginCaptures = 1u << 8;
    constexpr uint32_t kEndCaptures = 1u << 9;
    constexpr uint32_t kWhileCaptures = 1u << 10;
    constexpr uint32_t kPatterns = 1u << 11;
    constexpr uint32_t kRepository = 1u << 12;
    constexpr uint32_t kApplyEndPatternLast = 1u << 13;

    using StringField = OptionalText RawRule::*;
    using CapturesField = RawCaptures RawRule::*;
    // Writer and Reader both loop over these two tables, so their order is the order of the fields
    // in the words. Reordering entries makes existing packs read back wrongly while the magic
    // still matches.
    constexpr std::pair<uint32_t, StringField> kStringFields[] = {
        { kInclude, &RawRule::include },
        { kName, &RawRule::name },
        { kContentName, &RawRule::content_name },
        { kMatch, &RawRule::match },
        { kBegin, &RawRule::begin },
        { kEnd, &RawRule::end },
        { kWhile, &RawRule::while_ },
    };
    constexpr std::pair<uint32_t, CapturesField> kCaptureFields[] = {
        { kCaptures, &RawRule::captures },
        { kBeginCaptures, &RawRule::begin_captures },
        { kEndCaptures, &RawRule::end_captures },
        { kWhileCaptures, &RawRule::while_captures },
    };

    class Writer {
    public:
        explicit Writer(const RawGrammar& grammar)
        {
            // A rule's number is its position in m_rules. All numbers must be handed out before
            // writing starts, since a list or repository may refer to a rule that is written
            // later.
            for_each_raw_rule(grammar, [this](const RawRule& rule) {
                m_index.emplace(&rule, uint32_t(m_rules.size()));
                m_rules.push_back(&rule);
            });
        }

        // Call this once per Writer: m_words and m_strings only grow, so a second call would
        // append to the output of the first.
        std::string write(const RawGrammar& grammar)
        {
            string(grammar.scope_name);
            optional_string(grammar.name);
            optional_string(grammar.injection_selector);
            rule_list(grammar.patterns);
            repository(grammar.repository);
            m_words.push_back(uint32_t(grammar.injections.size()));
            for (const auto& [selector, rule] : grammar.injections) {
                string(selector);
                m_words.push_back(index(rule));
            }
            for (const RawRule* rule : m_rules)
                write_rule(*rule);
            // Built last because the word and string counts are known only now. The words go out
            // in the host's byte order, so a host of the other order fails the magic check instead
            // of misreading the rest.
            const uint32_t header[kHeaderWords]
                = { kMagic, uint32_t(m_rules.size()), uint32_t(m_words.size()), uint32_t(m_strings.size()) };
            std::string out(reinterpret_cast<const char*>(header), sizeof header);
            out.append(reinterpret_cast<const char*>(m_words.data()), m_words.size() * sizeof(uint32_t));
            out += m_strings;
            return out;
        }

    private:
        // Writes the flags word, then only the fields whose flag is set, so an absent field costs
        // nothing. A rule with just a match of "abc", written when m_strings holds 20 bytes,
        // becomes the three words 8 (kMatch), 20 and 3.
        void write_rule(const RawRule& rule)
        {
            uint32_t flags = rule.apply_end_pattern_last ? kApplyEndPatternLast : 0;
            for (const auto& [flag, field] : kStringFields)
                flags |= (rule.*field) ? flag : 0;
            for (const auto& [flag, field] : kCaptureFields)
                flags |= (rule.*field) ? flag : 0;
            flags |= rule.patterns ? kPatterns : 0;
            flags |= rule.repository ? kRepository : 0;
            m_words.push_back(flags);
            for (const auto& [flag, field] : kStringFields) {
                if (rule.*field)
                    string(*(rule.*field));
            }
            for (const auto& [flag, field] : kCaptureFields) {
                if (!(rule.*field))
                    continue;
                m_words.push_back(uint32_t((rule.*field)->size()));
                for (const RawCapture& capture : *(rule.*field)) {
                    // The cast through int32_t is undone by its mirror in read_rule, so a negative
                    // index survives: -1 is stored as 0xFFFFFFFF and comes back as -1, not
                    // 4294967295.
                    m_words.push_back(uint32_t(int32_t(capture.index)));
                    m_words.push_back(index(capture.rule));
                }
            }
            if (rule.patterns)
                rule_list(rule.patterns);
            if (rule.repository)
                repository(*rule.repository);
        }

        // The offset is taken before the text is appended. Equal texts are not shared; each call
        // stores its own copy.
        void string(std::string_view text)
        {
            m_words.push_back(uint32_t(m_strings.size()));
            m_words.push_back(uint32_t(text.size()));
            m_strings += text;
        }

        template<typename Text> void optional_string(const std::optional<Text>& text)
        {
            m_words.push_back(text ? 1 : 0);
            if (text)
                string(*text);
        }

        // The grammar's own patterns have no flags word, so their absence is marked by kAbsent
        // here; write_rule calls this only for a list that is present. An empty list is a count of
        // 0 and stays distinct from an absent one.
        void rule_list(const std::optional<std::vector<const RawRule*>>& list)
        {
            if (!list) {
                m_words.push_back(kAbsent);
                return;
            }
            m_words.push_back(uint32_t(list->size()));
            for (const RawRule* rule : *list)
                m_words.push_back(index(rule));
        }

        void repository(const RawRepository& repo)
        {
            m_words.push_back(uint32_t(repo.entries.size()));
            for (const auto& [name, rule] : repo.entries) {
                string(name);
                m_words.push_back(index(rule));
            }
        }

        // Throws std::out_of_range for a rule that for_each_raw_rule did not visit, so that walk
        // has to reach every rule referred to from a list, capture, repository or injection.
        uint32_t index(const RawRule* rule) const { return m_index.at(rule); }

        std::vector<const RawRule*> m_rules;
        std::unordered_map<const RawRule*, uint32_t> m_index;
        std::vector<uint32_t> m_words;
        std::string m_strings;
    };

    // Reads from borrowed memory into borrowed rules: the buffer and the rule array must both
    // outlive it. Every method returns false on the first thing that does not fit and may leave
    // its output partly filled, so the caller has to drop the grammar then. The cursor m_at never
    // passes m_word_count, which keeps the subtraction m_word_count - m_at from wrapping.
    class Reader {
    public:
        Reader(
            const char* words, size_t word_count, std::string_view strings, RawRule* rules, size_t rule_count)
            : m_words(words)
            , m_word_count(word_count)
            , m_strings(strings)
            , m_rules(rules)
            , m_rule_count(rule_count)
        {
        }

        bool read(RawGrammar& grammar)
        {
            std::string_view text;
            if (!string(text))
                return false;
            grammar.scope_name = text;
            if (!optional_string(grammar.name) || !optional_string(grammar.injection_selector)
                || !rule_list(grammar.patterns) || !repository(grammar.repository))
                return false;
            uint32_t injections;
            if (!word(injections))
                return false;
            // Nothing is reserved from this count, so it needs no check up front: each turn takes
            // three words, and too large a count fails when the words run out.
            for (uint32_t i = 0; i < injections; ++i) {
                const RawRule* rule;
                if (!string(text) || !rule_ref(rule))
                    return false;
                grammar.injections.emplace_back(std::string(text), rule);
            }
            for (size_t i = 0; i < m_rule_count; ++i) {
                if (!read_rule(m_rules[i]))
                    return false;
            }
            // Words left over mean the counts and flags did not describe this data, so that is a
            // failure too.
            return m_at == m_word_count;
        }

    private:
        bool read_rule(RawRule& rule)
        {
            uint32_t flags;
            if (!word(flags))
                return false;
            rule.apply_end_pattern_last = flags & kApplyEndPatternLast;
            for (const auto& [flag, field] : kStringFields) {
                std::string_view text;
                if (flags & flag) {
                    if (!string(text))
                        return false;
                    rule.*field = text;
                }
            }
            for (const auto& [flag, field] : kCaptureFields) {
                if (!(flags & flag))
                    continue;
                uint32_t count;
                // Each item takes at least one word, so a count above the words left cannot be
                // right. Checking it before reserve keeps a damaged count from asking for
                // gigabytes.
                if (!word(count) || count > m_word_count - m_at)
                    return false;
                auto& list = (rule.*field).emplace();
                list.reserve(count);
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t index;
                    const RawRule* target;
                    if (!word(index) || !rule_ref(target))
                        return false;
                    list.push_back({ long(int32_t(index)), target });
                }
            }
            if ((flags & kPatterns) && !rule_list(rule.patterns))
                return false;
            if (flags & kRepository) {
                if (!repository(rule.repository.emplace()))
                    return false;
            }
            return true;
        }

        bool word(uint32_t& out)
        {
            if (m_at >= m_word_count)
                return false;
            // m_words is a plain char pointer, so the word is copied out with memcpy rather than
            // read through a uint32_t pointer, which would need alignment.
            std::memcpy(&out, m_words + m_at++ * sizeof(uint32_t), sizeof out);
            return true;
        }

        bool string(std::string_view& out)
        {
            uint32_t offset, size;
            // Compares size with what is left after offset instead of adding the two, which could
            // overflow. With 10 string bytes, offset 8 and size 3 fail because 3 > 2, while offset
            // 10 and size 0 pass as an empty string.
            if (!word(offset) || !word(size) || offset > m_strings.size() || size > m_strings.size() - offset)
                return false;
            out = m_strings.substr(offset, size);
            return true;
        }

        bool optional_string(std::optional<std::string>& out)
        {
            uint32_t present;
            std::string_view text;
            if (!word(present) || (present && !string(text)))
                return false;
            if (present)
                out = std::string(text);
            return true;
        }

        // Gives the address of the rule's slot, which may not have been read yet; that is enough,
        // as only the pointer is stored.
        bool rule_ref(const RawRule*& out)
        {
            uint32_t index;
            if (!word(index) || index >= m_rule_count)
                return false;
            out = &m_rules[index];
            return true;
        }

        bool rule_list(std::optional<std::vector<const RawRule*>>& out)
        {
            uint32_t count;
            if (!word(count))
                return false;
            // Tested before the bound below, which would otherwise reject kAbsent as an impossible
            // count. The optional is left as it was, that is, empty in a new grammar.
            if (count == kAbsent)
                return true;
            if (count > m_word_count - m_at)
                return false;
            auto& list = out.emplace();
            list.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                const RawRule* rule;
                if (!rule_ref(rule))
                    return false;
                list.push_back(rule);
            }
            return true;
        }

        bool repository(RawRepository& out)
        {
            uint32_t count;
            if (!word(count) || count > m_word_count - m_at)
                return false;
            out.entries.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                std::string_view name;
                const RawRule* rule;
                if (!string(name) || !rule_ref(rule))
                    return false;
                out.entries.emplace_back(std::string(name), rule);
            }
            return true;
        }

        const char* m_words;
        size_t m_word_count;
        size_t m_at = 0;
        std::string_view m_strings;
        RawRule* m_rules;
        size_t m_rule_count;
    };

} // namespace

std::string pack_raw_grammar(const RawGrammar& grammar) { return Writer(grammar).write(grammar); }

// Checks that the header agrees with the buffer's size before anything is allocated, then lets
// Reader check the contents word by word.
std::unique_ptr<RawGrammar> unpack_raw_grammar(std::unique_ptr<char[]> buffer, size_t size)
{
    uint32_t header[kHeaderWords];
    if (size < sizeof header)
        return nullptr;
    std::memcpy(header, buffer.get(), sizeof header);
    const auto [magic, rule_count, word_count, string_bytes] = header;
    const size_t words_end = sizeof header + size_t(word_count) * sizeof(uint32_t);
    // The three parts must fill the buffer exactly: with 30 words the strings start at 16 + 120 =
    // 136, and string_bytes must be size - 136. Every rule has at least its flags word, so more
    // rules than words is impossible; this also bounds the rule array by the buffer's size.
    if (magic != kMagic || words_end > size || size - words_end != string_bytes || rule_count > word_count)
        return nullptr;
    auto grammar = std::make_unique<RawGrammar>();
    // One block holds all the rules and is not resized afterwards, so the pointers that rule_ref
    // hands out stay valid as long as the grammar owns it.
    grammar->rule_blocks.push_back(std::make_unique<RawRule[]>(rule_count));
    grammar->rules_in_last_block = rule_count;
    const char* data = buffer.get();
    Reader reader(data + sizeof header, word_count, std::string_view(data + words_end, string_bytes),
        grammar->rule_blocks.back().get(), rule_count);
    // Moving the unique_ptr passes on ownership but leaves the bytes where they are, so the
    // pointers and views Reader was given above remain valid, and the text lives as long as the
    // grammar.
    grammar->text = std::move(buffer);
    if (!reader.read(*grammar))
        return nullptr;
    return grammar;
}

} // namespace generator::textmate
