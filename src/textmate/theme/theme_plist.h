#pragma once

// XML property lists, as TextMate theme files are written: a tree of dictionaries, arrays and
// scalars. Only what a theme needs is kept: dates and data stay as their text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace generator::textmate {

struct PlistValue;
struct PlistEntry;
using PlistDict = std::vector<PlistEntry>; // in file order
using PlistArray = std::vector<PlistValue>;

struct PlistValue {
    enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dict };
    Kind kind = Kind::String;
    std::string text; // String, Date, Data
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    PlistArray array;
    PlistDict dict;

    // The value of `key` in a dictionary (the last one if the key repeats), or nullptr.
    const PlistValue* find(std::string_view key) const;
    // The text of a String value, or nullptr for any other kind.
    const std::string* string() const { return kind == Kind::String ? &text : nullptr; }
};

struct PlistEntry {
    std::string key;
    PlistValue value;
};

// Parses a whole XML plist document (with or without a BOM, with comments, entities, a DOCTYPE).
// Fails, with a short reason, when the text is not well-formed XML, the root element is not
// <plist> holding one value, or a value is malformed (unknown element, key without value,
// unparsable number, nesting deeper than 512 levels).
Result<PlistValue, std::string> parse_plist(std::string_view xml);

// The same checks as parse_plist without keeping the values; gives the kind of the root value.
Result<PlistValue::Kind, std::string> check_plist(std::string_view xml);

} // namespace generator::textmate
