// Packed raw grammars: what a grammar packs to reads back field for field, and a buffer that is not
// a whole packed grammar is refused.

#include <gtest/gtest.h>

#include <cstring>

#include "textmate/grammar/raw_grammar.h"
#include "textmate/grammar/raw_grammar_pack.h"

using namespace generator::textmate;

namespace {

// Every kind of field: absent and empty captures, captures keyed by numbers and by names, rules
// shared by reference, a nested repository, injections.
const char* const kGrammar = R"json({
  "scopeName": "source.packed", "name": "Packed", "injectionSelector": "L:source.other",
  "patterns": [ { "include": "#block" }, { "match": "a(b)", "name": "m.$1", "captures": {} } ],
  "repository": {
    "block": { "begin": "\\{", "end": "\\}", "contentName": "inner", "applyEndPatternLast": 1,
      "beginCaptures": { "1": { "name": "one" }, "0": { "name": "zero" }, "x": { "name": "named" } },
      "endCaptures": [ { "name": "first" }, { "patterns": [ { "include": "$self" } ] } ],
      "patterns": [ { "include": "#local" } ],
      "repository": { "local": { "match": "l" } } },
    "lines": { "begin": "^", "while": "^\\s", "whileCaptures": { "0": { "name": "w" } } },
    "block": { "match": "later duplicate" }
  },
  "injections": { "R:meta": { "patterns": [ { "match": "i" } ] } }
})json";

// Copies the bytes into a heap block of exactly packed.size(), without the terminating null a
// std::string keeps after its data, then hands the block over to unpack_raw_grammar. The result is
// null when the buffer is refused.
std::unique_ptr<RawGrammar> unpack(const std::string& packed)
{
    auto buffer = std::make_unique<char[]>(packed.size());
    std::memcpy(buffer.get(), packed.data(), packed.size());
    return unpack_raw_grammar(std::move(buffer), packed.size());
}

} // namespace

TEST(RawGrammarPack, ReadsBackWhatItPacked)
{
    auto parsed = parse_raw_grammar(kGrammar);
    ASSERT_TRUE(parsed);
    const std::string packed = pack_raw_grammar(*parsed);
    auto read = unpack(packed);
    ASSERT_TRUE(read);
    // Packing the read grammar again compares all that the format stores in one go. A field that
    // packing itself dropped would be missing from both strings, hence the checks field by field
    // below.
    EXPECT_EQ(pack_raw_grammar(*read), packed);

    EXPECT_EQ(read->scope_name, "source.packed");
    EXPECT_EQ(read->name, std::optional<std::string>("Packed"));
    EXPECT_EQ(read->injection_selector, std::optional<std::string>("L:source.other"));
    ASSERT_TRUE(read->patterns);
    ASSERT_EQ(read->patterns->size(), 2u);
    EXPECT_EQ((*read->patterns)[0]->include, std::optional<std::string_view>("#block"));
    const RawRule& match = *(*read->patterns)[1];
    EXPECT_EQ(match.name, std::optional<std::string_view>("m.$1"));
    ASSERT_TRUE(match.captures); // present, if empty
    EXPECT_TRUE(match.captures->empty());
    // An absent captures field must stay apart from the empty one above: null here, a present list
    // of size zero there.
    EXPECT_FALSE(match.begin_captures);

    const RawRule* block = read->repository.find("block");
    ASSERT_TRUE(block);
    // The grammar defines "block" twice. Lookup by name gives the later one, while entries keeps
    // both in source order, so there are three entries and the begin/end rule is entries[0].
    EXPECT_EQ(block->match, std::optional<std::string_view>("later duplicate"));
    ASSERT_EQ(read->repository.entries.size(), 3u);
    const RawRule& first_block = *read->repository.entries[0].second;
    EXPECT_TRUE(first_block.apply_end_pattern_last);
    EXPECT_EQ(first_block.content_name, std::optional<std::string_view>("inner"));
    ASSERT_TRUE(first_block.begin_captures);
    std::vector<long> indexes;
    for (const auto& c : *first_block.begin_captures)
        indexes.push_back(c.index);
    // The source lists the keys as "1", "0", "x". Numbered captures come out in ascending order,
    // and the key that is no number comes last with index -1.
    EXPECT_EQ(indexes, (std::vector<long> { 0, 1, -1 }));
    ASSERT_TRUE(first_block.end_captures);
    EXPECT_TRUE((*first_block.end_captures)[1].rule->patterns);
    ASSERT_TRUE(first_block.repository);
    EXPECT_TRUE(first_block.repository->find("local"));
    const RawRule* lines = read->repository.find("lines");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->while_, std::optional<std::string_view>("^\\s"));
    ASSERT_TRUE(lines->while_captures);
    ASSERT_EQ(read->injections.size(), 1u);
    EXPECT_EQ(read->injections[0].first, "R:meta");
}

TEST(RawGrammarPack, RefusesWhatIsNotAWholePackedGrammar)
{
    auto parsed = parse_raw_grammar(kGrammar);
    ASSERT_TRUE(parsed);
    const std::string packed = pack_raw_grammar(*parsed);
    // Tries each proper prefix, the empty one included; the loop stops short of the full size,
    // which would be accepted.
    for (size_t size = 0; size < packed.size(); ++size)
        EXPECT_FALSE(unpack(packed.substr(0, size))) << "cut to " << size << " bytes";
    EXPECT_FALSE(unpack(packed + '\0'));
    std::string wrong_magic = packed;
    wrong_magic[0] ^= 1;
    EXPECT_FALSE(unpack(wrong_magic));
    // A rule index past the last rule: the first rule's first pattern reference, made out of range.
    std::string bad_reference = packed;
    uint32_t rules;
    // The test relies on the packed layout here: the rule count is read from the four bytes at
    // offset 4, and the search below starts at offset 16. memcpy avoids an unaligned read.
    std::memcpy(&rules, bad_reference.data() + 4, 4);
    bool changed = false;
    for (size_t at = 16; at + 4 <= bad_reference.size() && !changed; at += 4) {
        uint32_t word;
        std::memcpy(&word, bad_reference.data() + at, 4);
        // The highest valid index is rules - 1, so with 9 rules this looks for 8 and writes 16.
        // Another kind of value may happen to equal it, so the scan goes on until a changed word
        // makes unpacking fail.
        if (word == rules - 1) {
            const uint32_t out_of_range = rules + 7;
            std::memcpy(bad_reference.data() + at, &out_of_range, 4);
            changed = !unpack(bad_reference);
            // Puts the word back so that each attempt differs from the valid buffer in one word
            // only.
            std::memcpy(bad_reference.data() + at, &word, 4);
        }
    }
    EXPECT_TRUE(changed) << "no rule reference was refused when put out of range";
}
