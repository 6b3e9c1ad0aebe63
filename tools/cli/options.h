#pragma once

// The command line of codepix: what the arguments ask for, read through one table of options.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lua/host_value.h"
#include "util/result.h"

namespace codepix {

using generator::Result;

// Lines A to B of the input, counted from 1, both included; an absent end runs to the last line.
struct LineRange {
    uint64_t first = 1;
    std::optional<uint64_t> last;
};

enum class Action { Picture, ListThemes, ListLanguages, Help, Version };
enum class Delivery { None, File, Clipboard };

struct Invocation {
    Action action = Action::Picture;
    std::optional<std::string> input_path; // nothing: standard input
    Delivery delivery = Delivery::None;
    std::string output_path;
    std::optional<LineRange> lines;
    bool line_numbers = true;
    std::optional<uint64_t> start_line;
    std::optional<std::string> themes_folder; // nothing: the themes beside the program
    std::optional<std::string> language;
    // Settings the options give directly, by the settings table's keys; they replace the defaults.
    generator::lua::HostDictionary settings;

    // Sets the settings key, replacing an earlier value of it (a later option wins).
    void set(std::string key, generator::lua::HostValue value);
};

// Sets `key` in the settings table, replacing the value it has.
void set_setting(generator::lua::HostDictionary& table, std::string key, generator::lua::HostValue value);

// A usage error: the message says what is wrong with the arguments.
struct UsageError {
    std::string message;
};

// One option. Adding an option is adding one entry to the table in options.cpp.
struct OptionSpec {
    std::string_view name; // long name without "--"
    char short_name = 0; // 0: none
    std::string_view value_name; // empty: the option takes no value
    std::string_view help;
    std::function<Result<void, std::string>(Invocation&, std::string_view value)> apply;
};

const std::vector<OptionSpec>& option_table();

// Reads the arguments after the program's name: "--name VALUE", "--name=VALUE", "-o VALUE", at most
// one FILE ("-" or none: standard input), "--" ends the options. Checks that the options fit
// together (one of --output and --copy for a picture, not both). Fails with the first problem.
Result<Invocation, UsageError> parse_arguments(const std::vector<std::string_view>& arguments);

// The --help text, made from the table.
std::string help_text();

// "A:B", "A:" or ":B" with 1 <= A <= B.
Result<LineRange, std::string> parse_line_range(std::string_view text);
// A decimal number that fits 64 bits, nothing else.
Result<uint64_t, std::string> parse_count(std::string_view text);

} // namespace codepix
