/*
 * Finds which members can occur in a text by walking a prefix tree of their lowercased words from
 * each text position. The constructor builds the tree once and scan only reads it. Index 0 is the
 * root and also means "no child", which works because the root is nobody's child. A word's first
 * byte is looked up directly in m_root, later bytes through the sibling lists in m_nodes.
 */
#include "textmate/regex/word_presence.h"

#include <algorithm>
#include <utility>

namespace generator::textmate {

namespace {
    unsigned char lower(unsigned char c)
    {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }
} // namespace

WordPresence::WordPresence(const std::vector<Member>& members)
{
    m_always.assign(members.size(), 1);
    // Words (lowercased) with their owners, sorted, then a prefix tree of the words with each
    // node's owners in one range. Lists of keyword rules hold thousands of words: sorting pairs
    // costs a fraction of building a map of them.
    std::vector<std::pair<std::string, uint32_t>> owned;
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].words.empty())
            continue;
        m_always[i] = 0;
        m_useful = true;
        if (members[i].case_insensitive)
            m_case_insensitive.push_back(uint32_t(i));
        for (const std::string& w : members[i].words) {
            std::string key(w.size(), '\0');
            std::transform(w.begin(), w.end(), key.begin(),
                [](char c) { return char(lower(static_cast<unsigned char>(c))); });
            owned.emplace_back(std::move(key), uint32_t(i));
        }
    }
    // Equal words become neighbours, so the owners of one word form a single run: "for" in members
    // 2 and 5 gives ("for", 2), ("for", 5).
    std::sort(owned.begin(), owned.end());
    m_nodes.emplace_back();
    for (size_t first = 0, last; first < owned.size(); first = last) {
        const std::string& word = owned[first].first;
        last = first + 1;
        while (last < owned.size() && owned[last].first == word)
            ++last;
        uint32_t node = 0;
        for (char ch : word) {
            const auto byte = static_cast<unsigned char>(ch);
            uint32_t next = child(node, byte);
            if (!next) {
                // Links are indices rather than pointers, because push_back may move the nodes.
                next = uint32_t(m_nodes.size());
                Node n;
                n.byte = byte;
                if (node == 0) {
                    m_root[byte] = next;
                    if (byte >= 'a' && byte <= 'z')
                        m_root[byte - 'a' + 'A'] = next; // the scan looks up text bytes unfolded
                } else {
                    n.next_sibling = m_nodes[node].first_child;
                    m_nodes[node].first_child = next;
                }
                m_nodes.push_back(n);
            }
            node = next;
        }
        // Nodes that only lie on the way to a longer word keep an empty range: with "ifdef" alone,
        // the node for its "f" after "i" has no owners.
        m_nodes[node].owners_begin = uint32_t(m_owners.size());
        for (size_t k = first; k < last; ++k)
            m_owners.push_back(owned[k].second);
        m_nodes[node].owners_end = uint32_t(m_owners.size());
    }
}

uint32_t WordPresence::child(uint32_t node, unsigned char byte) const
{
    if (node == 0)
        return m_root[byte];
    uint32_t c = m_nodes[node].first_child;
    while (c && m_nodes[c].byte != byte)
        c = m_nodes[c].next_sibling;
    return c;
}

void WordPresence::scan(
    const unsigned char* begin, const unsigned char* end, std::vector<char>& possible) const
{
    possible = m_always;
    unsigned char seen = 0; // all bytes or-ed: bit 7 tells non-ASCII text
    for (const unsigned char* at = begin; at < end; ++at) {
        seen |= *at;
        uint32_t node = m_root[*at]; // words are ASCII: no entries for non-ASCII bytes
        // The walk goes on past a complete word, so "ifdef" reports both "if" and "ifdef". Owners
        // are marked before the check against end, otherwise a word that finishes exactly at the
        // end of the text would be missed.
        for (const unsigned char* s = at + 1; node; ++s) {
            const Node& n = m_nodes[node];
            for (uint32_t k = n.owners_begin; k < n.owners_end; ++k)
                possible[m_owners[k]] = 1;
            if (s == end)
                break;
            node = child(node, lower(*s));
        }
    }
    if (seen & 0x80) {
        for (uint32_t i : m_case_insensitive)
            possible[i] = 1;
    }
}

} // namespace generator::textmate
