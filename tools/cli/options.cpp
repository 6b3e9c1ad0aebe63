/*
 * Turns the command line into an Invocation and writes the help text, both from one table of
 * options. The parser goes through the arguments from left to right, finds the table entry by long
 * or short name, settles its value and calls the entry's apply function, which changes a field or
 * a settings key of the Invocation. Apply functions report a bad value as plain text, which the
 * parser wraps in a UsageError. Rules that involve several options are checked after the loop,
 * except the clash of --output and --copy, which shows as soon as the second one is applied.
 */
#include "options.h"

#include <algorithm>
#include <charconv>

namespace codepix {

using generator::make_error;
using generator::Result;
using generator::lua::HostValue;

// Keeps each key at most once, provided the table is changed only through here. "--theme a --theme
// b" leaves a single "theme" entry holding b, in the place where a stood.
void set_setting(generator::lua::HostDictionary& table, std::string key, HostValue value)
{
    auto same_key = [&](const auto& pair) { return pair.first == key; };
    if (auto found = std::find_if(table.begin(), table.end(), same_key); found != table.end())
        found->second = std::move(value);
    else
        table.emplace_back(std::move(key), std::move(value));
}

void Invocation::set(std::string key, HostValue value)
{
    set_setting(settings, std::move(key), std::move(value));
}

namespace {

    using Apply = std::function<Result<void, std::string>(Invocation&, std::string_view)>;

    // An option whose value goes to one settings key as it is.
    Apply text_setting(std::string key)
    {
        // The key is captured by copy because the returned function lives on in the option table,
        // long after this call's parameter is gone.
        return [key](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
            invocation.set(key, std::string(value));
            return {};
        };
    }

    // An option without a value that sets one settings key.
    Apply flag_setting(std::string key, HostValue value)
    {
        return [key, value](Invocation& invocation, std::string_view) -> Result<void, std::string> {
            invocation.set(key, value);
            return {};
        };
    }

    // Each such option overwrites the action, so the last one on the line decides.
    Apply action(Action chosen)
    {
        return [chosen](Invocation& invocation, std::string_view) -> Result<void, std::string> {
            invocation.action = chosen;
            return {};
        };
    }

    // Repeating the same delivery is fine, and with two --output options the later path wins. Only
    // a switch from one kind to the other fails, in either order.
    Result<void, std::string> deliver(Invocation& invocation, Delivery delivery)
    {
        if (invocation.delivery != Delivery::None && invocation.delivery != delivery)
            return make_error(std::string("--output and --copy cannot be used together"));
        invocation.delivery = delivery;
        return {};
    }

    // The order here is the order of the help text. An entry holds the long name, the short letter
    // (0 for none), the value's name, the help and the apply function. An empty value name does
    // more than shape the help: it tells the parser that the option takes no value, so the next
    // argument is left alone.
    const std::vector<OptionSpec> kOptions = {
        { "output", 'o', "FILE.png", "write the picture to FILE.png (replacing it)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                // Set before the clash is checked; on a clash the parser returns the error and the
                // whole Invocation is dropped.
                invocation.output_path = std::string(value);
                return deliver(invocation, Delivery::File);
            } },
        { "copy", 'c', "",
            "put the picture on the clipboard (Wayland or X11); it is served in the background until "
            "another program replaces it",
            [](Invocation& invocation, std::string_view) {
                return deliver(invocation, Delivery::Clipboard);
            } },
        { "theme", 't', "NAME", "syntax theme: a .tmTheme file's name without the extension (generator-dark)",
            text_setting("theme") },
        { "themes-folder", 0, "DIR", "folder searched for .tmTheme files (the themes beside this program)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                invocation.themes_folder = std::string(value);
                return {};
            } },
        { "font", 'f', "FAMILY", "font family of the code (monospace)", text_setting("code_font_family") },
        { "fonts-folder", 0, "DIR", "folder of extra font files (~/.local/share/fonts)",
            text_setting("fonts_folder") },
        { "lines", 'l', "A:B", "picture lines A to B only (\"A:\" to the end, \":B\" from the start)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                auto range = parse_line_range(value);
                if (!range)
                    return make_error("--lines " + std::string(value) + ": " + range.error());
                invocation.lines = *range;
                return {};
            } },
        { "no-line-numbers", 0, "", "draw no line numbers",
            [](Invocation& invocation, std::string_view) -> Result<void, std::string> {
                invocation.line_numbers = false;
                return {};
            } },
        { "start-line", 0, "N", "number of the first line drawn (the first line of --lines, else 1)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                auto number = parse_count(value);
                if (!number)
                    return make_error("--start-line " + std::string(value) + ": " + number.error());
                invocation.start_line = *number;
                return {};
            } },
        { "background", 'b', "NAME|#RRGGBB[AA]",
            "gradient (default, sea, grape, peach, summer, dusk, bamboo) or a solid colour",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                // The first character picks the key: "#102030" goes to bg_color, "sea" to
                // bg_theme. Neither the colour's digits nor the gradient's name is checked at this
                // point, and substr keeps an empty value from being read out of range.
                invocation.set(value.substr(0, 1) == "#" ? "bg_color" : "bg_theme", std::string(value));
                return {};
            } },
        { "watermark", 'w', "TEXT", "text under the window", text_setting("watermark") },
        { "highlight-lines", 0, "LIST",
            "highlight these lines of the file, as --lines counts them: \"3,5:7\" or \"3,5-7\"",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                auto list = parse_line_list(value);
                if (!list)
                    return make_error("--highlight-lines " + std::string(value) + ": " + list.error());
                invocation.highlight_lines = std::move(*list);
                return {};
            } },
        { "window-color", 0, "#RRGGBB[AA]|theme",
            "colour of the window, or \"theme\" for the theme's background (#282C34 at alpha 237)",
            text_setting("window_color") },
        { "shadow", 0, "", "draw a soft shadow under the window", flag_setting("shadow", true) },
        { "scale", 0, "N", "pixels per layout unit, 1 to 4 (3)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                // Only the form of the number is checked here, not the range of 1 to 4 that the
                // help gives.
                auto number = parse_number(value);
                if (!number)
                    return make_error("--scale " + std::string(value) + ": " + number.error());
                invocation.set("scale", *number);
                return {};
            } },
        { "tab-width", 0, "N", "spaces a tab stands for, 1 to 16 (2)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                auto number = parse_count(value);
                if (!number)
                    return make_error("--tab-width " + std::string(value) + ": " + number.error());
                // Capped before the cast, since a count above INT64_MAX would turn negative as an
                // int64_t. The range of 1 to 16 is not checked here.
                invocation.set("tab_width", HostValue(int64_t(std::min<uint64_t>(*number, INT64_MAX))));
                return {};
            } },
        { "breadcrumbs", 0, "", "show the file's path above the code",
            flag_setting("has_breadcrumbs", true) },
        { "language", 'L', "NAME",
            "language of the code, as --list-languages names it, or a file extension (else from the file's "
            "name and first line; plain text for standard input)",
            [](Invocation& invocation, std::string_view value) -> Result<void, std::string> {
                invocation.language = std::string(value);
                return {};
            } },
        { "list-themes", 0, "", "print the themes of the themes folder and exit",
            action(Action::ListThemes) },
        { "list-languages", 0, "", "print the languages and their file extensions and exit",
            action(Action::ListLanguages) },
        { "help", 'h', "", "print this help and exit", action(Action::Help) },
        { "version", 'V', "", "print the version and exit", action(Action::Version) },
    };

    // The name has to match in full; abbreviations such as "--out" are unknown options. The
    // pointer stays valid because the table never changes after it is built.
    const OptionSpec* find_long(std::string_view name)
    {
        for (const auto& option : kOptions) {
            if (option.name == name)
                return &option;
        }
        return nullptr;
    }

    const OptionSpec* find_short(char name)
    {
        for (const auto& option : kOptions) {
            // Options without a short form store 0, so that value must never count as a match.
            if (option.short_name != 0 && option.short_name == name)
                return &option;
        }
        return nullptr;
    }

    Result<void, UsageError> usage(std::string message)
    {
        return make_error(UsageError { std::move(message) });
    }

} // namespace

const std::vector<OptionSpec>& option_table() { return kOptions; }

// Accepts decimal digits and nothing else. from_chars takes no leading space or plus sign, and no
// minus sign for an unsigned type; a number beyond 64 bits comes back as an error. Zero is
// accepted, so callers that count from 1 have to refuse it themselves.
Result<uint64_t, std::string> parse_count(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use: for "12x" it yields 12 with
    // end at the x. Comparing end with the end of the text is what refuses such input.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return make_error(std::string("not a whole number"));
    return value;
}

// Works like parse_count, but for decimals such as "2.5". The fixed format leaves exponents out,
// so "1e3" stops at the e and is refused. from_chars ignores the locale, so the decimal separator
// is a point everywhere.
Result<double, std::string> parse_number(std::string_view text)
{
    double value = 0;
    auto [end, error]
        = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return make_error(std::string("not a number"));
    return value;
}

// Gives inclusive pairs in the order written, neither sorted nor merged. "3,5:7" first yields the
// entry "3" and the pair (3, 3); dropping two characters leaves "5:7", which gives (5, 7) and ends
// the loop.
Result<std::vector<std::pair<uint64_t, uint64_t>>, std::string> parse_line_list(std::string_view text)
{
    std::vector<std::pair<uint64_t, uint64_t>> lines;
    auto line_number = [](std::string_view number) -> Result<uint64_t, std::string> {
        auto parsed = parse_count(number);
        if (!parsed || *parsed == 0)
            return make_error(std::string("expected line numbers counted from 1, as in 3,5:7"));
        return *parsed;
    };
    while (true) {
        std::string_view entry = text.substr(0, text.find(','));
        // Without a separator this is npos, and substr(0, npos) below then takes the whole entry.
        // Only the first separator splits: "1-2-3" leaves "2-3" as the end, which is not a number
        // and fails.
        auto separator = entry.find_first_of(":-");
        auto first = line_number(entry.substr(0, separator));
        if (!first)
            return make_error(std::move(first).error());
        uint64_t last = *first;
        if (separator != std::string_view::npos) {
            auto end = line_number(entry.substr(separator + 1));
            if (!end)
                return make_error(std::move(end).error());
            if (*end < *first)
                return make_error("the range " + std::string(entry) + " ends before it starts");
            last = *end;
        }
        lines.emplace_back(*first, last);
        // An entry as long as the remaining text has no comma after it, so it is the last. After a
        // trailing comma, as in "3,", one more round sees an empty entry and fails.
        if (entry.size() == text.size())
            return lines;
        text.remove_prefix(entry.size() + 1);
    }
}

// A missing side leaves its field at LineRange's default: "7:" sets only first, ":5" only last. A
// colon is required, so a bare "7" is refused, as is ":" alone.
Result<LineRange, std::string> parse_line_range(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return make_error(std::string("expected A:B, A: or :B"));
    std::string_view first = text.substr(0, colon), last = text.substr(colon + 1);
    if (first.empty() && last.empty())
        return make_error(std::string("expected A:B, A: or :B"));
    LineRange range;
    if (!first.empty()) {
        auto number = parse_count(first);
        if (!number || *number == 0)
            return make_error(std::string("lines are counted from 1"));
        range.first = *number;
    }
    if (!last.empty()) {
        auto number = parse_count(last);
        if (!number || *number == 0)
            return make_error(std::string("lines are counted from 1"));
        // Also compares with the default first line when A was left out. Equal ends are allowed:
        // "5:5" is one line.
        if (*number < range.first)
            return make_error(std::string("the last line comes before the first"));
        range.last = *number;
    }
    return range;
}

Result<Invocation, UsageError> parse_arguments(const std::vector<std::string_view>& arguments)
{
    Invocation invocation;
    bool options_ended = false;
    bool seen_input = false;
    auto take_input = [&](std::string_view path) -> Result<void, UsageError> {
        // Tracked apart from input_path, because "-" leaves the path unset: "- file.c" is still
        // two inputs.
        if (seen_input)
            return usage("only one input file may be given");
        seen_input = true;
        if (path != "-")
            invocation.input_path = std::string(path);
        return {};
    };

    // Help is the answer to any line that asks for it, whatever else the line holds.
    for (std::string_view argument : arguments) {
        // What follows "--" is a file name, so "-- --help" asks for a file called --help. This
        // pass runs before any parsing, so a mistake elsewhere on the line cannot hide the help.
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            invocation.action = Action::Help;
            return invocation;
        }
    }

    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A lone "-" means standard input and must be caught here: the short option branch below
        // reads argument[1], which it does not have.
        if (options_ended || argument == "-" || argument.substr(0, 1) != "-") {
            if (auto taken = take_input(argument); !taken)
                return make_error(std::move(taken).error());
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }

        const OptionSpec* option = nullptr;
        // Optional rather than just empty, so that "--watermark=" gives an empty value instead of
        // taking the next argument.
        std::optional<std::string_view> inline_value;
        std::string shown;
        if (argument.substr(0, 2) == "--") {
            std::string_view name = argument.substr(2);
            // Splits at the first equals sign only, so a value may contain more of them:
            // "--output=a=b.png" names the file a=b.png.
            if (auto equals = name.find('='); equals != std::string_view::npos) {
                inline_value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            option = find_long(name);
            shown = "--" + std::string(name);
        } else {
            option = find_short(argument[1]);
            shown = std::string(argument.substr(0, 2));
            // The rest of a short option is its value, as in "-opicture.png". Short flags
            // therefore cannot be bundled: "-cw" is --copy with the value "w", which is refused
            // below.
            if (argument.size() > 2)
                inline_value = argument.substr(2);
        }
        if (!option)
            return make_error(UsageError { "unknown option " + shown });

        std::string_view value;
        if (option->value_name.empty()) {
            if (inline_value)
                return make_error(UsageError { "option " + shown + " takes no value" });
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, even with a leading dash, and moves
            // i so that the loop does not parse it again.
            value = arguments[++i];
        } else {
            return make_error(UsageError {
                "option " + shown + " needs a value (" + std::string(option->value_name) + ")" });
        }
        if (auto applied = option->apply(invocation, value); !applied)
            return make_error(UsageError { std::move(applied).error() });
    }

    // Listings and the version need no delivery, so they leave before the checks below. The
    // options on their line have still been parsed, and an unknown one has already failed.
    if (invocation.action != Action::Picture)
        return invocation;
    if (invocation.delivery == Delivery::None)
        return make_error(UsageError { "give --output FILE.png or --copy" });
    // Checked only now because the two options may come in either order.
    if (!invocation.line_numbers && invocation.start_line)
        return make_error(UsageError { "--start-line and --no-line-numbers cannot be used together" });
    return invocation;
}

std::string help_text()
{
    std::string text
        = "usage: codepix [OPTIONS] [FILE]\n"
          "Pictures FILE (or standard input) as syntax-highlighted code in a window on a background.\n"
          "\n";
    // The left column is built for all options first, since its widest entry sets where the help
    // texts begin. The views of the help stay valid because they point into the option table.
    std::vector<std::pair<std::string, std::string_view>> rows;
    size_t width = 0;
    for (const auto& option : kOptions) {
        // Four spaces stand in for "-x, ", which lines up the long names.
        std::string left = option.short_name ? std::string("-") + option.short_name + ", " : "    ";
        left += "--" + std::string(option.name);
        if (!option.value_name.empty())
            left += " " + std::string(option.value_name);
        width = std::max(width, left.size());
        rows.emplace_back(std::move(left), option.help);
    }
    // Help texts wrap at 100 columns, under their own column.
    constexpr size_t help_columns = 100;
    // Two spaces of margin, the left column and a gap of two. The widest entry, --window-color
    // with its value, has 36 characters, so help starts after 40 and has 60 per line.
    const size_t indent = 2 + width + 2;
    for (const auto& [left, help] : rows) {
        std::string line = "  " + left + std::string(width - left.size() + 2, ' ');
        std::string_view rest = help;
        while (!rest.empty()) {
            size_t room = help_columns - indent;
            // Breaks at the last space at or before index room, so a piece of exactly room
            // characters still fits when a space follows it.
            size_t cut = rest.size() <= room ? rest.size() : rest.rfind(' ', room);
            // A word longer than the room has no space to break at and is cut hard. This also
            // guarantees that each round removes something, without which the loop would not end.
            if (cut == std::string_view::npos || cut == 0)
                cut = std::min(rest.size(), room);
            line += std::string(rest.substr(0, cut)) + "\n";
            rest.remove_prefix(cut);
            // Drops the space the line was broken at, which would otherwise push the next line out
            // of its column.
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            // Indents only when more text follows, so the next option's line starts at the margin.
            if (!rest.empty())
                line += std::string(indent, ' ');
        }
        text += line;
    }
    text += "\nExit status: 0 on success, 1 when the picture cannot be made or delivered, 2 on a usage "
            "error.\n";
    return text;
}

} // namespace codepix
