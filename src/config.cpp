/*
 * Turns the Lua settings table into a TakeSnapshotParams, or into a message for the first problem
 * met. take_snapshot_params_from looks each key up in kFields, and assign picks a converter from
 * the type of the member that entry points to, so one table drives name lookup, conversion and the
 * check for missing fields. Text settings pass through decode_lossy, while the names in
 * kPathSettings go through assign_path and keep their bytes. The converters stop at their first
 * fault, and describe, with quote and format_float, words the part of the message that says what
 * was given. The check that needs several fields together runs once the whole table is read.
 */
#include "config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <variant>

namespace generator::config {

namespace {

    using lua::HostValue;
    using Kind = HostValue::Kind;

    // How this implementation spells the unsigned machine-word type in messages.
    constexpr std::string_view kUnsignedTypeName = "size_t";

    constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

    // Lossy UTF-8 decoding: every maximal subpart of an ill-formed sequence (the longest prefix of a
    // well-formed sequence, or else a single byte) becomes one U+FFFD; the byte that broke a sequence
    // starts the next one. Same result as WHATWG's decoder and Rust's from_utf8_lossy.
    std::string decode_lossy(std::string_view bytes)
    {
        std::string out;
        // Only a starting size: a single bad byte grows to the three bytes of the replacement
        // character, so the result can be longer than the input.
        out.reserve(bytes.size());
        size_t i = 0;
        while (i < bytes.size()) {
            auto lead = static_cast<unsigned char>(bytes[i]);
            if (lead < 0x80) {
                out += static_cast<char>(lead);
                ++i;
                continue;
            }
            // The lead byte fixes the sequence's length and, for four special leads, a narrower
            // range for the second byte. Checking that range here keeps overlong forms, surrogates
            // and values above U+10FFFF out without computing the code point.
            size_t length;
            unsigned char second_low = 0x80, second_high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                if (lead == 0xE0)
                    second_low = 0xA0; // overlong
                else if (lead == 0xED)
                    second_high = 0x9F; // surrogates
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                if (lead == 0xF0)
                    second_low = 0x90; // overlong
                else if (lead == 0xF4)
                    second_high = 0x8F; // above U+10FFFF
            } else {
                // A stray continuation byte (80 to BF), C0, C1 or F5 and above can start nothing,
                // so it is replaced alone and decoding resumes at the next byte.
                out += kReplacementCharacter;
                ++i;
                continue;
            }
            // Counts the bytes accepted so far, the lead included. It is at least 1, so the outer
            // loop moves forward even when the second byte is already wrong.
            size_t taken = 1;
            // Running out of input ends the loop as a bad byte does, so a sequence cut off at the
            // end becomes one replacement character.
            while (taken < length && i + taken < bytes.size()) {
                auto byte = static_cast<unsigned char>(bytes[i + taken]);
                unsigned char low = taken == 1 ? second_low : 0x80;
                unsigned char high = taken == 1 ? second_high : 0xBF;
                if (byte < low || byte > high)
                    break;
                ++taken;
            }
            if (taken == length)
                out.append(bytes.substr(i, length));
            else
                out += kReplacementCharacter;
            // Skips the accepted bytes only. For E2 82 41, taken stops at 2, one U+FFFD is
            // written, and 41 is read next as the letter A. For ED A0 80 the second byte is out of
            // range at once, so each of the three bytes gets its own U+FFFD.
            i += taken;
        }
        return out;
    }

    // Shortest digits that read back as the same double, written out without an exponent, with ".0"
    // when no decimal point shows: 2147483648 -> "2147483648.0", 1e-7 -> "0.0000001".
    std::string format_float(double value)
    {
        // NaN and the infinities go first because to_chars writes them without digits or an
        // exponent, which the steps below rely on.
        if (std::isnan(value))
            return "NaN";
        if (std::isinf(value))
            return value < 0 ? "-inf" : "inf";

        // Scientific form with shortest round-trip digits: "-d.ddde+XX".
        char buffer[64];
        // 64 bytes are ample: the shortest form of a double has at most 17 significant digits plus
        // sign, point and a three-digit exponent.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        std::string_view text(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0);

        std::string out;
        if (!text.empty() && text.front() == '-') {
            out += '-';
            text.remove_prefix(1);
        }
        size_t e = text.find('e');
        // The digits without the point: 1234.5 arrives as "1.2345e+03" and leaves "12345" here,
        // with the exponent 3 read below.
        std::string digits;
        for (char c : text.substr(0, e))
            if (c != '.')
                digits += c;
        int exponent = 0;
        std::string_view exponent_text = text.substr(e + 1);
        // std::from_chars rejects a leading plus sign, so without this step a positive exponent
        // would stay 0.
        if (!exponent_text.empty() && exponent_text.front() == '+')
            exponent_text.remove_prefix(1);
        std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

        // The value is 0.DIGITS times ten to the power point.
        long point = static_cast<long>(exponent) + 1;
        long count = static_cast<long>(digits.size());
        // The value is below 1: 1e-7 has digits "1" and point -6, so six zeros go between "0." and
        // the digit. For 0.5 the point is 0 and no zeros are added.
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            // A whole number, padded with zeros up to the point: 1e20 has one digit and point 21,
            // so 20 zeros follow the 1. The ".0" keeps it apart from an integer in messages.
            out += digits;
            out.append(static_cast<size_t>(point - count), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: "12345" with point 4 becomes "1234.5".
            out.append(digits, 0, static_cast<size_t>(point));
            out += '.';
            out.append(digits, static_cast<size_t>(point));
        }
        return out;
    }

    // The text in double quotes with quotes, backslashes and control characters escaped: \" \\ \n \r
    // \t \0, and every other control character (C0, DEL, C1) as \u{hex} with lower-case digits.
    // Expects valid UTF-8 (the text is decoded first), so C1 controls are their two-byte forms.
    std::string quote(std::string_view text)
    {
        std::string out = "\"";
        for (size_t i = 0; i < text.size(); ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            // 0x110000 is one past the last Unicode code point, so it can stand for "no control
            // character" without clashing with a real one, including NUL.
            char32_t control = 0x110000;
            if (byte < 0x20 || byte == 0x7F)
                control = byte;
            else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
                control = static_cast<unsigned char>(text[i + 1]);

            switch (control) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            // Ordinary text is copied byte by byte, so a multi-byte character passes through whole
            // over several turns of the loop. Only the quote and the backslash get a backslash in
            // front.
            case 0x110000:
                if (byte == '"' || byte == '\\')
                    out += '\\';
                out += static_cast<char>(byte);
                break;
            default: {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(control));
                out += escape;
                if (control >= 0x80)
                    ++i; // the second byte of the C1 control
            }
            }
        }
        out += '"';
        return out;
    }

    // The "unexpected" part of a wrong-kind message.
    std::string describe(const HostValue& value)
    {
        // Scalars are described with their value, lists, tables and functions by kind alone, so a
        // message never has to print nested contents.
        switch (value.kind()) {
        case Kind::Nil:
            return "unit value";
        case Kind::Boolean:
            return std::string("boolean `") + (value.as_boolean() ? "true" : "false") + "`";
        case Kind::Integer:
            return "integer `" + std::to_string(value.as_integer()) + "`";
        case Kind::Float:
            return "floating point `" + format_float(value.as_float()) + "`";
        case Kind::String:
            // Decoding must come before quoting, since quote recognises C1 controls by their bytes
            // and expects well-formed UTF-8.
            return "string " + quote(decode_lossy(value.as_string()));
        case Kind::Array:
            return "sequence";
        case Kind::Dictionary:
            return "map";
        case Kind::LuaRef:
            return "function";
        }
        return "unit value";
    }

    // For a value of the wrong kind. A value of the right kind but out of range gets "invalid
    // value" instead, built where the range is checked.
    std::string invalid_type(const HostValue& value, std::string_view expected)
    {
        std::string message = "invalid type: " + describe(value) + ", expected ";
        message += expected;
        return message;
    }

    using Error = std::string;

    // Takes a boolean and nothing else, without Lua's truthiness: nil, 1 and "true" are all
    // errors.
    Result<bool, Error> to_boolean(const HostValue& value)
    {
        if (value.kind() != Kind::Boolean)
            return make_error(invalid_type(value, "a boolean"));
        return value.as_boolean();
    }

    // Numbers are not turned into text: 5 fails with "invalid type: integer `5`, expected a
    // string".
    Result<std::string, Error> to_string(const HostValue& value)
    {
        if (value.kind() != Kind::String)
            return make_error(invalid_type(value, "a string"));
        return decode_lossy(value.as_string());
    }

    // Nil gives an empty optional, while an empty string gives an optional holding "", so later
    // code can tell the two apart.
    Result<std::optional<std::string>, Error> to_optional_string(const HostValue& value)
    {
        if (value.kind() == Kind::Nil)
            return std::optional<std::string>();
        auto text = to_string(value);
        if (!text)
            return make_error(std::move(text).error());
        return std::optional<std::string>(std::move(*text));
    }

    // A float is refused even when it is whole: 3.0 fails as "floating point `3.0`". A negative
    // integer has the right kind and so fails as an invalid value.
    Result<std::optional<uint64_t>, Error> to_optional_unsigned(const HostValue& value)
    {
        if (value.kind() == Kind::Nil)
            return std::optional<uint64_t>();
        if (value.kind() != Kind::Integer)
            return make_error(invalid_type(value, kUnsignedTypeName));
        int64_t number = value.as_integer();
        if (number < 0) {
            std::string message = "invalid value: integer `" + std::to_string(number) + "`, expected ";
            message += kUnsignedTypeName;
            return make_error(std::move(message));
        }
        // The sign was checked above, so the cast keeps the value; 0 is accepted.
        return std::optional<uint64_t>(static_cast<uint64_t>(number));
    }

    // The settings that change the picture; their messages follow the form of those above.

    bool is_number(const HostValue& value)
    {
        return value.kind() == Kind::Integer || value.kind() == Kind::Float;
    }

    // Call it only when is_number holds, since any other kind is read as a float. Integers beyond
    // 2^53 may round in the conversion, which cannot change a comparison with bounds as small as
    // the ones used here.
    double number_of(const HostValue& value)
    {
        return value.kind() == Kind::Integer ? static_cast<double>(value.as_integer()) : value.as_float();
    }

    // A number (integer or not) within [low, high]; `expected` names the range in messages.
    Result<double, Error> to_number_in(
        const HostValue& value, double low, double high, std::string_view expected)
    {
        if (!is_number(value))
            return make_error(invalid_type(value, expected));
        double number = number_of(value);
        if (!(number >= low && number <= high)) { // NaN fails too
            std::string message = "invalid value: " + describe(value) + ", expected ";
            message += expected;
            return make_error(std::move(message));
        }
        return number;
    }

    // The range is checked as a double before narrowing. Both bounds are exact as floats, so
    // rounding cannot carry an accepted value outside 1 to 4.
    Result<std::optional<float>, Error> to_optional_scale(const HostValue& value)
    {
        if (value.kind() == Kind::Nil)
            return std::optional<float>();
        auto number = to_number_in(value, 1.0, 4.0, "a number from 1 to 4");
        if (!number)
            return make_error(std::move(number).error());
        return std::optional<float>(static_cast<float>(*number));
    }

    Result<std::optional<uint32_t>, Error> to_optional_tab_width(const HostValue& value)
    {
        if (value.kind() == Kind::Nil)
            return std::optional<uint32_t>();
        constexpr std::string_view expected = "an integer from 1 to 16";
        // to_number_in would let a float such as 4.0 through, so the kind is checked first. The
        // cast at the end then reads an integer already known to be within 1 to 16.
        if (value.kind() != Kind::Integer)
            return make_error(invalid_type(value, expected));
        auto number = to_number_in(value, 1.0, 16.0, expected);
        if (!number)
            return make_error(std::move(number).error());
        return std::optional<uint32_t>(static_cast<uint32_t>(value.as_integer()));
    }

    constexpr std::string_view kLineExpected = "a line number or a list of two line numbers";

    // Serves both a single entry and each end of a pair. Zero passes here because numbering may
    // start at 0; whether the line exists is decided later in check_highlighted_lines.
    Result<uint64_t, Error> to_line_number(const HostValue& value)
    {
        if (value.kind() != Kind::Integer)
            return make_error(invalid_type(value, kLineExpected));
        if (value.as_integer() < 0)
            return make_error("invalid value: " + describe(value) + ", expected a line number");
        return static_cast<uint64_t>(value.as_integer());
    }

    // A list of entries, each a line number or an inclusive range {first, last}.
    Result<std::optional<std::vector<LineRange>>, Error> to_optional_line_ranges(const HostValue& value)
    {
        using Ranges = std::optional<std::vector<LineRange>>;
        if (value.kind() == Kind::Nil)
            return Ranges();
        if (value.kind() != Kind::Array)
            return make_error(invalid_type(value, "a list of line numbers"));
        std::vector<LineRange> ranges;
        for (const HostValue& entry : value.as_array()) {
            if (entry.kind() != Kind::Array) {
                auto line = to_line_number(entry);
                if (!line)
                    return make_error(std::move(line).error());
                ranges.push_back({ *line, *line });
                continue;
            }
            const auto& pair = entry.as_array();
            if (pair.size() != 2)
                return make_error("invalid length " + std::to_string(pair.size())
                    + ", expected a list of two line numbers");
            auto first = to_line_number(pair[0]);
            if (!first)
                return make_error(std::move(first).error());
            auto last = to_line_number(pair[1]);
            if (!last)
                return make_error(std::move(last).error());
            // Keeps first <= last in each stored range; check_highlighted_lines relies on this
            // when it tests only the two ends.
            if (*first > *last)
                return make_error("invalid value: range `" + std::to_string(*first) + ", "
                    + std::to_string(*last) + "`, expected a range whose first line is not after its last");
            ranges.push_back({ *first, *last });
        }
        // An empty list gives an optional holding no ranges, not an empty optional. Entries keep
        // the order given, and duplicates or overlaps are not merged.
        return Ranges(std::move(ranges));
    }

    // true: the default shadow; false: none; a table sets some of blur, offset_y and color.
    Result<std::optional<ShadowSettings>, Error> to_optional_shadow(const HostValue& value)
    {
        using Shadow = std::optional<ShadowSettings>;
        constexpr std::string_view expected = "true or a table of blur, offset_y and color";
        if (value.kind() == Kind::Nil)
            return Shadow();
        // False ends up the same as nil: no shadow is stored.
        if (value.kind() == Kind::Boolean)
            return value.as_boolean() ? Shadow(ShadowSettings {}) : Shadow();
        // An empty Lua table reads as a list: all defaults.
        if (value.kind() == Kind::Array && value.as_array().empty())
            return Shadow(ShadowSettings {});
        if (value.kind() != Kind::Dictionary)
            return make_error(invalid_type(value, expected));
        // Starts from the defaults, so a table that sets only blur to 5 keeps offset_y at 8 and
        // the default colour.
        ShadowSettings shadow;
        for (const auto& [raw_key, entry] : value.as_dictionary()) {
            std::string key = decode_lossy(raw_key);
            if (key == "blur") {
                auto blur = to_number_in(entry, 0.0, 100.0, "a blur from 0 to 100");
                if (!blur)
                    return make_error(std::move(blur).error());
                shadow.blur = static_cast<float>(*blur);
            } else if (key == "offset_y") {
                auto offset = to_number_in(entry, -100.0, 100.0, "an offset from -100 to 100");
                if (!offset)
                    return make_error(std::move(offset).error());
                shadow.offset_y = static_cast<float>(*offset);
            } else if (key == "color") {
                // Only the kind is checked here; a string that is no colour is accepted at this
                // stage and fails when the shadow is drawn.
                auto color = to_string(entry);
                if (!color)
                    return make_error(std::move(color).error());
                shadow.color = std::move(*color);
            } else {
                // Unlike the settings table itself, where unknown keys are skipped, a misspelt key
                // here is an error.
                return make_error("unknown field `" + key + "`, expected one of `blur`, `offset_y`, `color`");
            }
        }
        return Shadow(std::move(shadow));
    }

    // Every highlighted line must be one of the code's lines as the picture numbers them.
    Result<void, Error> check_highlighted_lines(const TakeSnapshotParams& params)
    {
        if (!params.highlight_lines)
            return {};
        // Lines are one more than the newlines, so empty code has one line and code ending in a
        // newline has an empty last line that may be highlighted.
        uint64_t count = static_cast<uint64_t>(std::count(params.code.begin(), params.code.end(), '\n')) + 1;
        uint64_t first = params.start_line_number.value_or(1);
        // With a start of 10 and two newlines, count is 3 and the valid lines are 10 to 12. If the
        // sum wraps round, the limit becomes the largest 64-bit value instead of a small number
        // that would refuse valid lines.
        uint64_t last = first + (count - 1) < first ? UINT64_MAX : first + (count - 1);
        for (const LineRange& range : params.highlight_lines.value()) {
            // Testing the ends is enough, since first is not after last and the valid lines are
            // contiguous. It also keeps the cost independent of how long the range is.
            for (uint64_t line : { range.first, range.last })
                if (line < first || line > last)
                    return make_error("invalid value: line `" + std::to_string(line)
                        + "` of highlight_lines, expected a line of the code, " + std::to_string(first)
                        + " to " + std::to_string(last));
        }
        return {};
    }

    using Member = std::variant<bool TakeSnapshotParams::*, std::string TakeSnapshotParams::*,
        std::optional<std::string> TakeSnapshotParams::*, std::optional<uint64_t> TakeSnapshotParams::*,
        std::optional<std::vector<LineRange>> TakeSnapshotParams::*,
        std::optional<ShadowSettings> TakeSnapshotParams::*, std::optional<float> TakeSnapshotParams::*,
        std::optional<uint32_t> TakeSnapshotParams::*>;

    // Ties a setting's key to the member that stores it. The variant's alternative carries the
    // member's type, from which assign picks the converter and is_required tells whether the key
    // must be present.
    struct Field {
        std::string_view name;
        Member member;
    };

    // Declaration order: the required fields are checked for presence in it.
    constexpr std::array<Field, 23> kFields { {
        { "mac_window_bar", &TakeSnapshotParams::mac_window_bar },
        { "watermark", &TakeSnapshotParams::watermark },
        { "title", &TakeSnapshotParams::title },
        { "code_font_family", &TakeSnapshotParams::code_font_family },
        { "watermark_font_family", &TakeSnapshotParams::watermark_font_family },
        { "code", &TakeSnapshotParams::code },
        { "code_file_path", &TakeSnapshotParams::code_file_path },
        { "extension", &TakeSnapshotParams::extension },
        { "save_path", &TakeSnapshotParams::save_path },
        { "themes_folder", &TakeSnapshotParams::themes_folder },
        { "fonts_folder", &TakeSnapshotParams::fonts_folder },
        { "theme", &TakeSnapshotParams::theme },
        { "bg_theme", &TakeSnapshotParams::bg_theme },
        { "bg_color", &TakeSnapshotParams::bg_color },
        { "file_path", &TakeSnapshotParams::file_path },
        { "breadcrumbs_separator", &TakeSnapshotParams::breadcrumbs_separator },
        { "has_breadcrumbs", &TakeSnapshotParams::has_breadcrumbs },
        { "start_line_number", &TakeSnapshotParams::start_line_number },
        { "highlight_lines", &TakeSnapshotParams::highlight_lines },
        { "window_color", &TakeSnapshotParams::window_color },
        { "shadow", &TakeSnapshotParams::shadow },
        { "scale", &TakeSnapshotParams::scale },
        { "tab_width", &TakeSnapshotParams::tab_width },
    } };

    // Handed to the file system as given: decoding would name another file.
    constexpr std::array<std::string_view, 4> kPathSettings {
        "code_file_path",
        "save_path",
        "themes_folder",
        "fonts_folder",
    };

    // Matches by name because the type cannot tell: a path and a text setting are both strings. A
    // new path setting missing from kPathSettings would be decoded as text.
    bool is_path(const Field& field)
    {
        return std::find(kPathSettings.begin(), kPathSettings.end(), field.name) != kPathSettings.end();
    }

    // The path's bytes unchanged, or nothing for nil (an optional setting).
    Result<std::optional<std::string>, Error> to_path(const HostValue& value, std::string_view name)
    {
        if (value.kind() == Kind::Nil)
            return std::optional<std::string>();
        if (value.kind() != Kind::String)
            return make_error(invalid_type(value, "a string"));
        // Refused because the file system would read the path only up to the NUL. The message
        // names the setting itself, which the conversion messages for other faults do not.
        if (value.as_string().find('\0') != std::string::npos)
            return make_error(std::string(name) + " contains a NUL byte");
        return std::optional<std::string>(value.as_string());
    }

    // The member type is the rule: a plain bool or string is required, and each optional type is
    // not. Making a member optional in the struct therefore also makes its key optional.
    bool is_required(const Field& field)
    {
        return std::holds_alternative<bool TakeSnapshotParams::*>(field.member)
            || std::holds_alternative<std::string TakeSnapshotParams::*>(field.member);
    }

    // A path setting's value into `params`: a required one must be a string, an optional one may be nil.
    Result<void, Error> assign_path(TakeSnapshotParams& params, const Field& field, const HostValue& value)
    {
        // The visitor has to compile for each alternative of Member, so types that hold no path
        // fall through and assign nothing. The four names in kPathSettings are all strings or
        // optional strings and reach one of the two branches.
        return std::visit(
            [&](auto member) -> Result<void, Error> {
                using Target = std::remove_reference_t<decltype(params.*member)>;
                if constexpr (std::is_same_v<Target, std::string>) {
                    // to_path accepts nil, so a required path must refuse it first; otherwise the
                    // double dereference below would read an empty optional.
                    if (value.kind() == Kind::Nil)
                        return make_error(invalid_type(value, "a string"));
                    auto path = to_path(value, field.name);
                    if (!path)
                        return make_error(std::move(path).error());
                    params.*member = std::move(**path);
                } else if constexpr (std::is_same_v<Target, std::optional<std::string>>) {
                    auto path = to_path(value, field.name);
                    if (!path)
                        return make_error(std::move(path).error());
                    params.*member = std::move(*path);
                }
                return {};
            },
            field.member);
    }

    // Converts `value` by the field's type into `params`.
    Result<void, Error> assign(TakeSnapshotParams& params, const Field& field, const HostValue& value)
    {
        // Must come before the dispatch by type, which would send a path through to_string or
        // to_optional_string and replace its ill-formed bytes.
        if (is_path(field))
            return assign_path(params, field, value);
        return std::visit(
            [&](auto member) -> Result<void, Error> {
                using Target = std::remove_reference_t<decltype(params.*member)>;
                // The constexpr chain keeps one converter per member type, so the lambda's return
                // type fits Target. A new type in Member needs its own branch before the final
                // else, which belongs to tab_width.
                Result<Target, Error> converted = [&] {
                    if constexpr (std::is_same_v<Target, bool>)
                        return to_boolean(value);
                    else if constexpr (std::is_same_v<Target, std::string>)
                        return to_string(value);
                    else if constexpr (std::is_same_v<Target, std::optional<std::string>>)
                        return to_optional_string(value);
                    else if constexpr (std::is_same_v<Target, std::optional<uint64_t>>)
                        return to_optional_unsigned(value);
                    else if constexpr (std::is_same_v<Target, std::optional<std::vector<LineRange>>>)
                        return to_optional_line_ranges(value);
                    else if constexpr (std::is_same_v<Target, std::optional<ShadowSettings>>)
                        return to_optional_shadow(value);
                    else if constexpr (std::is_same_v<Target, std::optional<float>>)
                        return to_optional_scale(value);
                    else
                        return to_optional_tab_width(value);
                }();
                // On failure the member keeps its previous value, and the caller drops the whole
                // record.
                if (!converted)
                    return make_error(std::move(converted).error());
                params.*member = std::move(*converted);
                return {};
            },
            field.member);
    }

} // namespace

// Compares the raw bytes, while take_snapshot_params_from compares the decoded key. The two agree
// because the names are plain ASCII, and decoding a bad byte yields U+FFFD, which occurs in no
// name.
bool is_setting_name(std::string_view key)
{
    return std::any_of(kFields.begin(), kFields.end(), [&](const Field& field) { return field.name == key; });
}

std::string lossy_text(std::string_view bytes) { return decode_lossy(bytes); }

Result<TakeSnapshotParams, std::string> take_snapshot_params_from(lua::HostValue value)
{
    // The one message that names the kind through lua::kind_name instead of describe, so it does
    // not show the value.
    if (value.kind() != Kind::Dictionary) {
        std::string message = "invalid type: ";
        message += lua::kind_name(value.kind());
        message += ", expected dictionary";
        return make_error(std::move(message));
    }

    TakeSnapshotParams params;
    // A field given nil still counts as given, for the duplicate check.
    std::array<bool, kFields.size()> given {};
    for (const auto& [raw_key, field_value] : value.as_dictionary()) {
        // Decoded so that the key can be quoted in the duplicate message as valid UTF-8.
        std::string key = decode_lossy(raw_key);
        size_t index = 0;
        while (index < kFields.size() && kFields[index].name != key)
            ++index;
        // An unknown key is skipped without looking at its value, so a value of any kind there
        // cannot make the call fail.
        if (index == kFields.size())
            continue;
        if (given[index])
            return make_error("duplicate field `" + key + "`");
        // Marked before converting, whatever the value. An optional setting given nil just stays
        // empty; a required one given nil fails in assign as a wrong type, not below as a missing
        // field.
        given[index] = true;
        auto assigned = assign(params, kFields[index], field_value);
        if (!assigned)
            return make_error(std::move(assigned).error());
    }

    // Runs after the loop because the keys may come in any order. Walking kFields makes the report
    // stable: with both watermark and code absent, watermark is the one named.
    for (size_t index = 0; index < kFields.size(); ++index) {
        if (is_required(kFields[index]) && !given[index])
            return make_error("missing field `" + std::string(kFields[index].name) + "`");
    }
    // Has to wait until here: it compares highlight_lines with code and start_line_number, which
    // may come later in the dictionary, and code is known to be present only after the check
    // above.
    if (auto checked = check_highlighted_lines(params); !checked)
        return make_error(std::move(checked).error());
    return params;
}

} // namespace generator::config
