#pragma once

// Oniguruma's regex set behind the engine's interface: several compiled patterns searched together,
// position by position, the earliest match winning and ties going to the lower member.

#include <memory>
#include <vector>

#include "textmate/regex/pattern.h"

namespace generator::textmate {

class PatternSet {
public:
    // A set of `patterns` (each valid), which stay owned by their caller and must outlive it; an
    // invalid set when Oniguruma cannot make one.
    explicit PatternSet(const std::vector<CompiledPattern*>& patterns);

    bool valid() const { return m_set != nullptr; }
    // Where member `member` may begin matches in the text of the next searches, one flag per byte
    // (the searched text's size); null: anywhere.
    void set_member_starts(int member, const char* starts);
    // The winning member's index, with the start of its match in `position`; kPatternMismatch, or
    // another negative value when a member failed (a retry limit hit, memory).
    int search(const unsigned char* begin, const unsigned char* end, const unsigned char* start,
        const MatchLimits& limits, int& position);
    // The groups of member `member`'s last match, as an opaque OnigRegion.
    const void* groups(int member) const;

private:
    // Takes the members out (they belong to their patterns) before freeing the set.
    struct FreeSet {
        void operator()(void* set) const;
    };
    std::unique_ptr<void, FreeSet> m_set; // OnigRegSet
    int m_size = 0;
};

} // namespace generator::textmate
