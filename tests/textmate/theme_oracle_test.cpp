// Our theme ranking against vscode-textmate's, on the same theme files: the shipped themes and the
// hand-written ones, over scope paths taken from real files (tests/data/themes/scope_paths.txt, as
// the reference tokenizer scoped them) and over each rule's own selector.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "textmate/theme/theme.h"

namespace generator::textmate {
namespace {

    std::string read_file(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must give the exact text of the reference's colour column, since the two are compared as
    // strings: upper-case hex with alpha last, so 255, 0, 170, 136 becomes "#FF00AA88".
    std::string rgba(const ThemeColor& color)
    {
        char text[12];
        std::snprintf(
            text, sizeof text, "#%02X%02X%02X%02X", color.red, color.green, color.blue, color.alpha);
        return text;
    }

    // The order b, i, u, s is fixed because the result is compared as a string: bold with
    // strikethrough is "bs", no style at all is "-".
    std::string letters(uint8_t style)
    {
        std::string text;
        if (style & FontStyleBold)
            text += 'b';
        if (style & FontStyleItalic)
            text += 'i';
        if (style & FontStyleUnderline)
            text += 'u';
        if (style & FontStyleStrikethrough)
            text += 's';
        return text.empty() ? "-" : text;
    }

    // One line of the reference's output, its tab-separated columns in this order.
    struct Row {
        std::string theme, path, foreground, font_style;
    };

    // Runs the reference over the themes; nothing when Node or the npm packages are missing.
    std::optional<std::vector<Row>> reference(const std::vector<std::filesystem::path>& themes)
    {
        if (!std::filesystem::exists(GENERATOR_NPM_MODULES "/vscode-textmate"))
            return std::nullopt;
        // The process id keeps test processes running at the same time from writing to one file.
        auto output = std::filesystem::temp_directory_path()
            / ("theme_oracle_" + std::to_string(::getpid()) + ".tsv");
        // The command goes through a shell, so each path is quoted to keep one with spaces a
        // single argument.
        std::string command = std::string("'") + GENERATOR_NODE + "' '" + GENERATOR_SOURCE_DIR
            + "/tests/textmate/theme_oracle.mjs' '" + GENERATOR_NPM_MODULES + "'";
        for (const auto& theme : themes)
            command += " '" + theme.string() + "'";
        command
            += " < '" GENERATOR_SOURCE_DIR "/tests/data/themes/scope_paths.txt' > '" + output.string() + "'";
        // Any non-zero exit, such as the shell's own when it cannot start Node, makes the caller
        // skip the test rather than fail it.
        if (std::system(command.c_str()) != 0)
            return std::nullopt;
        std::vector<Row> rows;
        // The output is copied into memory first, so the file can be removed before the lines are
        // parsed.
        std::istringstream lines(read_file(output));
        std::filesystem::remove(output);
        for (std::string line; std::getline(lines, line);) {
            Row row;
            std::istringstream fields(line);
            std::getline(fields, row.theme, '\t');
            std::getline(fields, row.path, '\t');
            std::getline(fields, row.foreground, '\t');
            std::getline(fields, row.font_style, '\t');
            rows.push_back(std::move(row));
        }
        return rows;
    }

    TEST(ThemeOracle, RankingMatchesVscodeTextmate)
    {
        std::vector<std::filesystem::path> files = {
            GENERATOR_SOURCE_DIR "/tests/data/themes/table.tmTheme",
            GENERATOR_SOURCE_DIR "/tests/data/themes/folder/nested/deeper/Dark.TMTHEME",
        };
        for (const auto& entry : std::filesystem::directory_iterator(GENERATOR_SHIPPED_THEMES_DIR)) {
            if (entry.path().extension() == ".tmTheme")
                files.push_back(entry.path());
        }
        auto rows = reference(files);
        if (!rows)
            GTEST_SKIP() << "node or vscode-textmate not available";

        // vscode-textmate reads "-" as a plain word; compared in that reading, every style must agree.
        // In our own reading (TextMate's exclusions) only themes that write "-" may differ.
        std::map<std::string, Theme> as_reference, ours;
        std::map<std::string, bool> writes_exclusions;
        for (const auto& file : files) {
            // The file name without its extension is the key, and it has to equal the theme column
            // of the reference's rows: at() below throws on a name it does not know.
            std::string name = file.stem().string();
            std::string text = read_file(file);
            as_reference.emplace(name, Theme::parse(text, Exclusions::AsVscodeTextmate).value());
            ours.emplace(name, Theme::parse(text).value());
            // The space before the hyphen keeps names such as "long-name" from counting as
            // exclusions. The search covers the whole file text, so a hit only permits a
            // difference and does not demand one.
            writes_exclusions[name] = text.find(" -") != std::string::npos;
        }
        // Guards against a reference that exits normally but writes little, which would let the
        // loop below pass with almost nothing compared.
        ASSERT_GT(rows->size(), 10000u);
        std::size_t mismatches = 0, differing_by_exclusion = 0;
        for (const auto& row : *rows) {
            ThemeStyle style = as_reference.at(row.theme).style_of_path(row.path);
            bool same
                = rgba(style.foreground) == row.foreground && letters(style.font_style) == row.font_style;
            // Each mismatch is counted but only the first 20 are printed; the check after the loop
            // still sees the full number.
            if (!same && ++mismatches <= 20) {
                ADD_FAILURE() << row.theme << " | " << row.path << ": reference " << row.foreground << " "
                              << row.font_style << ", ours " << rgba(style.foreground) << " "
                              << letters(style.font_style);
            }
            // Compares our two readings with each other, not with the reference, so a difference
            // here can come only from how "-" is read.
            if (!(ours.at(row.theme).style_of_path(row.path) == style)) {
                ++differing_by_exclusion;
                EXPECT_TRUE(writes_exclusions.at(row.theme)) << row.theme << " | " << row.path;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "of " << rows->size();
        // The table theme's exclusion rules are met by their own selectors.
        EXPECT_GT(differing_by_exclusion, 0u);
    }

} // namespace
} // namespace generator::textmate
