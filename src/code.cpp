/*
 * Turns source text into the form that gets drawn and works out the box it needs. prepare_code
 * expands tabs and hands the result to trim_space, which strips shared leading spaces; measure
 * runs both and scans the resulting lines, and calc_wh puts a process-wide memo in front of
 * measure. One mutex guards the memo and is taken once for the lookup and again for the insert, so
 * two threads that miss on the same text may both measure it and both insert the same size.
 */
#include "code.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <vector>

#include "display_columns.h"
#include "util/bounded_cache.h"

namespace generator {

namespace {

    // Byte length of the Unicode White_Space character starting at `at`, or 0. The input is valid
    // UTF-8 (the settings conversion decodes lossily); anything else simply is not white space.
    size_t white_space_length(std::string_view text, size_t at)
    {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        size_t left = text.size() - at;
        unsigned char b0 = byte(at);
        if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20)
            return 1;
        if (b0 == 0xC2 && left >= 2) {
            unsigned char b1 = byte(at + 1);
            return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0; // U+0085, U+00A0
        }
        // The remaining candidates are all three bytes long, so a shorter tail cannot match, and
        // the two reads below stay inside the text.
        if (left < 3)
            return 0;
        unsigned char b1 = byte(at + 1);
        unsigned char b2 = byte(at + 2);
        if (b0 == 0xE1)
            return (b1 == 0x9A && b2 == 0x80) ? 3 : 0; // U+1680
        if (b0 == 0xE2) {
            // Third bytes 80 to 8A are U+2000 to U+200A; A8, A9 and AF are U+2028, U+2029 and
            // U+202F.
            if (b1 == 0x80)
                return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
            return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0; // U+205F
        }
        if (b0 == 0xE3)
            return (b1 == 0x80 && b2 == 0x80) ? 3 : 0; // U+3000
        return 0;
    }

    // Greedy `\s*` from `at`: the byte length of the white-space run, line feeds included.
    size_t white_space_run(std::string_view text, size_t at)
    {
        size_t end = at;
        while (end < text.size()) {
            size_t n = white_space_length(text, end);
            if (n == 0)
                break;
            end += n;
        }
        return end - at;
    }

    struct MemoKey {
        std::string text;
        float char_width;
        float line_height;
    };

    // Borrowed form of MemoKey, so that a lookup can hash and compare the caller's text without
    // first copying it into a string.
    struct MemoKeyView {
        std::string_view text;
        float char_width;
        float line_height;
    };

    // Metrics compare by bit pattern so that every float, NaN included, finds its own entry.
    struct MemoHash {
        using is_transparent = void;
        size_t operator()(const MemoKeyView& key) const
        {
            size_t h = std::hash<std::string_view> {}(key.text);
            uint64_t metrics = (uint64_t(std::bit_cast<uint32_t>(key.char_width)) << 32)
                | std::bit_cast<uint32_t>(key.line_height);
            return h ^ (std::hash<uint64_t> {}(metrics) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
        }
        // Goes through the view overload because a stored key and a view of the same values must
        // hash alike, or lookups by view would miss.
        size_t operator()(const MemoKey& key) const
        {
            return (*this)(MemoKeyView { key.text, key.char_width, key.line_height });
        }
    };

    struct MemoEqual {
        using is_transparent = void;
        static MemoKeyView view(const MemoKey& key) { return { key.text, key.char_width, key.line_height }; }
        static MemoKeyView view(const MemoKeyView& key) { return key; }
        template<typename A, typename B> bool operator()(const A& a, const B& b) const
        {
            // Has to agree with MemoHash: under a plain float comparison 0.0 and -0.0 would be
            // equal although their hashes are built from different bits.
            MemoKeyView x = view(a), y = view(b);
            return x.text == y.text
                && std::bit_cast<uint32_t>(x.char_width) == std::bit_cast<uint32_t>(y.char_width)
                && std::bit_cast<uint32_t>(x.line_height) == std::bit_cast<uint32_t>(y.line_height);
        }
    };

    // Heap bytes of an entry beside its text: the map's and the order list's nodes.
    constexpr size_t kMemoEntryOverhead = 128;

    struct Memo {
        std::mutex lock;
        util::BoundedCache<MemoKey, TextSize, MemoHash, MemoEqual> sizes { kMeasuringMemoLimits };
    };

    Memo& memo()
    {
        static Memo instance; // created empty on first use, lives until the process ends
        return instance;
    }

    TextSize measure(std::string_view text, float char_width, float line_height)
    {
        std::string prepared = prepare_code(text);
        std::string_view rest = prepared;
        size_t longest = 0;
        size_t lines = 0;
        // "ab\r\ncdef" gives two lines of 2 and 4 columns. A final line feed leaves the rest empty
        // and ends the loop, so "a\n" counts as one line and "\n" as one empty line.
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (end != std::string_view::npos) {
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                rest.remove_prefix(end + 1);
            } else {
                rest = {};
            }
            longest = std::max(longest, display_columns(line));
            ++lines;
        }
        // At a char_width of 8, 4 columns come to 32 and are raised to 100. The empty text is also
        // 100 wide, but has height 0.
        float width = std::max(100.0f, static_cast<float>(longest) * char_width);
        float height = static_cast<float>(lines) * line_height;
        return { width, height };
    }

} // namespace

std::string prepare_code(std::string_view code) { return prepare_code(code, 2); }

std::string prepare_code(std::string_view code, size_t tab_width)
{
    std::string expanded;
    expanded.reserve(
        code.size() + static_cast<size_t>(std::count(code.begin(), code.end(), '\t')) * tab_width);
    // A tab adds the same number of spaces wherever it stands in the line; it does not advance to
    // a tab stop.
    for (char c : code) {
        if (c == '\t')
            expanded.append(tab_width, ' ');
        else
            expanded.push_back(c);
    }
    return trim_space(expanded);
}

std::string trim_space(std::string_view text)
{
    size_t line_count = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

    // The match at the start of the text (`^`, tried before the "\n" alternative), then one match
    // per line feed that the previous match's white-space run did not swallow.
    std::vector<size_t> runs;
    size_t run = white_space_run(text, 0);
    runs.push_back(run);
    size_t pos = run;
    while (true) {
        size_t feed = text.find('\n', pos);
        if (feed == std::string_view::npos)
            break;
        // The run may cross line feeds, and the search resumes behind it. In "  a\n\n  b" the run
        // after the first feed is "\n  ", 3 bytes, so the second feed is never matched and two
        // runs stand against three lines.
        run = white_space_run(text, feed + 1);
        runs.push_back(run);
        pos = feed + 1 + run;
    }

    // Past this check no run has swallowed a line feed, so each one is the indentation of a single
    // line. runs holds at least the match at the start, which min_element below relies on.
    if (runs.size() < line_count)
        return std::string(text);
    size_t common = *std::min_element(runs.begin(), runs.end());
    if (common == 0)
        return std::string(text);

    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // common counts bytes of any white space, but only spaces may go. With common at 2, a line
        // starting with the two-byte U+00A0 has its first non-space at 0 and stays whole. A line
        // of spaces only yields npos, which passes, so the size check is what guards
        // remove_prefix.
        if (line.size() >= common && line.find_first_not_of(' ') >= common)
            line.remove_prefix(common);
        result.append(line);
        if (end == std::string_view::npos)
            break;
        result.push_back('\n');
        start = end + 1;
    }
    return result;
}

TextSize calc_wh(std::string_view text, float char_width, float line_height)
{
    Memo& m = memo();
    {
        std::lock_guard guard(m.lock);
        // The size is copied out while the lock is still held, since an insert from another thread
        // could evict the entry that found points to.
        if (const TextSize* found = m.sizes.find(MemoKeyView { text, char_width, line_height }))
            return *found;
    }
    TextSize size = measure(text, char_width, line_height);
    {
        std::lock_guard guard(m.lock);
        // The key is the text as passed in, before tabs and indentation are handled, so a hit
        // skips that work too.
        m.sizes.insert(
            MemoKey { std::string(text), char_width, line_height }, size, text.size() + kMemoEntryOverhead);
    }
    return size;
}

size_t measuring_memo_entries()
{
    Memo& m = memo();
    std::lock_guard guard(m.lock);
    return m.sizes.size();
}

size_t measuring_memo_bytes()
{
    Memo& m = memo();
    // Reading the total needs the lock as well, because calc_wh may be inserting on another
    // thread.
    std::lock_guard guard(m.lock);
    return m.sizes.bytes();
}

} // namespace generator
