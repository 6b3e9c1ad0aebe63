#pragma once

// Which regexes of a scan list can match anywhere in a text, told by one pass over the text: a
// regex whose matches all contain one of some words cannot match a text without them. A line is
// searched regex by regex against lists of up to hundreds of regexes, most of them keyword rules,
// and asking Oniguruma about each of them on each line cost most of the time for such grammars.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace generator::textmate {

class WordPresence {
public:
    // Per regex: the words one of which each of its matches contains (empty: unknown, always
    // possible), and whether it matches case-insensitively.
    struct Member {
        std::vector<std::string> words;
        bool case_insensitive = false;
    };
    explicit WordPresence(const std::vector<Member>& members);

    // Whether any member has words at all (otherwise scanning is pointless).
    bool useful() const { return m_useful; }

    // possible[i] = whether member i may match somewhere in [begin, end): its words occur there
    // (compared without regard to ASCII case; a case-insensitive member is also possible when the
    // text has non-ASCII characters, which may fold into its words), or it has none.
    void scan(const unsigned char* begin, const unsigned char* end, std::vector<char>& possible) const;

private:
    struct Node {
        uint32_t first_child = 0;
        uint32_t next_sibling = 0;
        uint32_t owners_begin = 0, owners_end = 0; // into m_owners, for words ending here
        unsigned char byte = 0;
    };
    uint32_t child(uint32_t node, unsigned char byte) const;

    std::vector<Node> m_nodes; // node 0 is the root
    std::array<uint32_t, 256> m_root {}; // by a word's first byte, in either case
    std::vector<uint32_t> m_owners;
    std::vector<char> m_always; // members without words
    std::vector<uint32_t> m_case_insensitive; // members that match case-insensitively and have words
    bool m_useful = false;
};

} // namespace generator::textmate
