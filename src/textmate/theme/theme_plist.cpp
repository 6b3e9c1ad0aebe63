/*
 * Turns the text of an XML property list into a tree of values, or only checks that such a tree
 * could be built. Both entry points go through one conversion: pugixml parses the text, the root
 * must be a plist element with exactly one child element, and a recursive converter walks down
 * from that child. The first error found at any depth ends the walk and becomes the result. Values
 * copy their text out of the XML document, which lives only for the length of the conversion.
 */
#include "textmate/theme/theme_plist.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace generator::textmate {

namespace {

    // Bounds the recursion of Converter::value, and so its stack use. The value directly under the
    // root element has depth 0 and its items depth 1; depth 512 still passes, 513 fails.
    constexpr int kMaxDepth = 512;

    // Character data of an element: text and CDATA children joined, comments skipped.
    std::string element_text(const pugi::xml_node& node)
    {
        // A comment splits the text around it: "ab<!-- x -->cd" has two text children, and taking
        // only the first would lose "cd".
        std::string text;
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                text += child.value();
        }
        return text;
    }

    std::string trim(std::string text)
    {
        const char* blanks = " \t\r\n";
        auto first = text.find_first_not_of(blanks);
        if (first == std::string::npos)
            return {};
        auto last = text.find_last_not_of(blanks);
        // Both positions are inclusive, hence the + 1: for " 42\n" first is 1 and last is 2, which
        // gives two characters.
        return text.substr(first, last - first + 1);
    }

    // Builds the value tree, or with `build` off only checks it (for files that are validated but
    // not used, at a fraction of the cost).
    class Converter {
    public:
        explicit Converter(bool build)
            : m_build(build)
        {
        }

        // Calls itself for the items of arrays and dictionaries. With `m_build` off it still
        // visits every nested element, so errors are found as in a full build, but containers come
        // back empty with only their kind set.
        Result<PlistValue, std::string> value(const pugi::xml_node& node, int depth)
        {
            if (depth > kMaxDepth)
                return make_error(std::string("nesting too deep"));
            std::string_view name = node.name();
            PlistValue result;
            if (name == "string") {
                result.kind = PlistValue::Kind::String;
                result.text = element_text(node);
            } else if (name == "integer") {
                result.kind = PlistValue::Kind::Integer;
                std::string text = trim(element_text(node));
                char* end = nullptr;
                // strtoll sets errno on overflow but does not clear it on success, so a value left
                // by an earlier call would reject a good number.
                errno = 0;
                result.integer = std::strtoll(text.c_str(), &end, 10);
                // Empty text needs its own test, since strtoll then stops at the terminator just
                // as after a full parse. "12x" stops at the "x", and 9223372036854775808, one
                // above the largest value, sets errno.
                if (text.empty() || *end != '\0' || errno != 0)
                    return make_error("bad integer " + text);
            } else if (name == "real") {
                result.kind = PlistValue::Kind::Real;
                std::string text = trim(element_text(node));
                char* end = nullptr;
                result.real = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0')
                    return make_error("bad real " + text);
            } else if (name == "true" || name == "false") {
                // The element's name is the value; anything inside the element is ignored.
                result.kind = PlistValue::Kind::Boolean;
                result.boolean = name == "true";
            } else if (name == "date") {
                result.kind = PlistValue::Kind::Date;
                result.text = trim(element_text(node));
            } else if (name == "data") {
                result.kind = PlistValue::Kind::Data;
                result.text = element_text(node);
            } else if (name == "array") {
                result.kind = PlistValue::Kind::Array;
                for (auto child = node.first_child(); child; child = child.next_sibling()) {
                    if (child.type() != pugi::node_element)
                        continue;
                    auto item = value(child, depth + 1);
                    if (!item)
                        return make_error(std::move(item).error());
                    if (m_build)
                        result.array.push_back(std::move(item).value());
                }
            } else if (name == "dict") {
                result.kind = PlistValue::Kind::Dict;
                // Engaged while a key waits for its value. A check stores an empty string here,
                // because only the presence of a key matters to the pairing rules.
                std::optional<std::string> key;
                for (auto child = node.first_child(); child; child = child.next_sibling()) {
                    if (child.type() != pugi::node_element)
                        continue;
                    if (std::strcmp(child.name(), "key") == 0) {
                        if (key)
                            return make_error("key " + *key + " without a value");
                        key = m_build ? element_text(child) : std::string();
                        continue;
                    }
                    if (!key)
                        return make_error(std::string("value without a key"));
                    auto item = value(child, depth + 1);
                    if (!item)
                        return make_error(std::move(item).error());
                    if (m_build)
                        result.dict.push_back({ std::move(*key), std::move(item).value() });
                    // Moving the string out leaves the optional engaged, so without the reset the
                    // next key would be reported as following a key without a value.
                    key.reset();
                }
                // Catches a key that is the last element of the dictionary, which the loop has no
                // later element to test against.
                if (key)
                    return make_error("key " + *key + " without a value");
            } else {
                return make_error("unknown element <" + std::string(name) + ">");
            }
            return result;
        }

    private:
        bool m_build;
    };

} // namespace

const PlistValue* PlistValue::find(std::string_view key) const
{
    if (kind != Kind::Dict)
        return nullptr;
    // The converter appends repeated keys instead of replacing them, so the search runs from the
    // back: with a=1, b=2, a=3 in the file, "a" gives 3.
    for (auto it = dict.rbegin(); it != dict.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}

namespace {

    // Parsing and checking share this path, so they accept and reject the same documents.
    Result<PlistValue, std::string> convert_plist(std::string_view xml, bool build)
    {
        pugi::xml_document document;
        // CDATA and whitespace-only strings ("<string> </string>") keep their text; comments and the
        // DOCTYPE are skipped; the encoding comes from a BOM or the declaration.
        unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
        auto parsed = document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_auto);
        if (!parsed)
            return make_error(std::string("not XML: ") + parsed.description());
        pugi::xml_node root = document.document_element();
        if (std::strcmp(root.name(), "plist") != 0)
            return make_error(std::string("the root element is not <plist>"));
        pugi::xml_node value;
        for (auto child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            if (value)
                return make_error(std::string("<plist> holds more than one value"));
            // The loop goes on after the first element, so that a second one is reported and not
            // silently dropped.
            value = child;
        }
        if (!value)
            return make_error(std::string("<plist> holds no value"));
        return Converter(build).value(value, 0);
    }

} // namespace

Result<PlistValue, std::string> parse_plist(std::string_view xml) { return convert_plist(xml, true); }

Result<PlistValue::Kind, std::string> check_plist(std::string_view xml)
{
    // The kind is set even when nothing is built, so the caller can tell a dictionary from other
    // roots.
    auto value = convert_plist(xml, false);
    if (!value)
        return make_error(std::move(value).error());
    return value->kind;
}

} // namespace generator::textmate
