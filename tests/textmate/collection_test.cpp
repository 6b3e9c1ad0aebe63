/*
 * Checks the built-in grammar collection from two sides: the table that builtin_grammars()
 * returns, with the lookups that search it, and the source that hands out a grammar's contents and
 * injections by scope name. A table entry's scope_name links the two, since it is the key the
 * tests pass to the source. Some tests walk the whole table and check a property of every entry,
 * while others run a list of inputs with the expected answer, where nullptr stands for no match.
 * Lookup results are compared by address as well as by name, so a lookup has to return a pointer
 * into the table, not to a copy. The tests keep no state between them and can run in any order.
 */
#include "textmate/collection/collection.h"
#include "textmate/grammar/raw_grammar.h"
#include "textmate/grammar/raw_grammar_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace generator::textmate {
namespace {

    // Looks only at the grammar's own list, with an exact, case-sensitive comparison, so it can be
    // true for a grammar that find_by_extension does not return.
    bool lists(const GrammarInfo& info, std::string_view extension)
    {
        return std::find(info.extensions.begin(), info.extensions.end(), extension) != info.extensions.end();
    }

    TEST(Collection, HoldsTheCommonLanguagesOnceEach)
    {
        const auto& grammars = builtin_grammars();
        // 260 grammars of tm-grammars plus our "Plain Text" and HTML-first "PHP".
        EXPECT_EQ(grammars.size(), 262u);
        EXPECT_EQ(grammars.front().display_name, "Plain Text");
        std::set<std::string> scopes;
        for (std::size_t i = 0; i < grammars.size(); ++i) {
            // The index has to equal the position in the table, because
            // LastRegisteredWinsSharedExtensions compares indexes to tell which grammar was
            // registered later.
            EXPECT_EQ(grammars[i].index, i);
            // insert() reports false in second when the scope is already in the set, so a repeated
            // scope name fails here and is printed.
            EXPECT_TRUE(scopes.insert(grammars[i].scope_name).second) << grammars[i].scope_name;
            // Comparing addresses also proves display names unique: if two entries shared one, the
            // lookup could return only one of them and the other would fail.
            EXPECT_EQ(find_by_display_name(grammars[i].display_name), &grammars[i])
                << grammars[i].display_name;
        }
        const char* required[] = { "Plain Text", "C", "C#", "CSS", "Go", "HTML", "Java", "JavaScript", "JSON",
            "Lua", "Markdown", "PHP", "PHP Source", "Python", "Ruby", "Shell", "SQL", "TOML", "TypeScript",
            "XML", "YAML", "Zig", "Rust", "C++" };
        for (const char* name : required)
            EXPECT_NE(find_by_display_name(name), nullptr) << name;
        EXPECT_EQ(find_by_display_name("PHP")->scope_name, "text.html.php");
        EXPECT_EQ(find_by_display_name("PHP Source")->scope_name, "source.php");
        EXPECT_EQ(find_by_display_name("php"), nullptr); // exact names only
    }

    TEST(Collection, EveryGrammarInflatesToItsOwnJson)
    {
        const auto& source = builtin_grammar_source();
        std::size_t total = 0;
        for (const auto& info : builtin_grammars()) {
            auto json = source.grammar_json(info.scope_name);
            ASSERT_TRUE(json.has_value()) << info.scope_name;
            EXPECT_EQ(json->front(), '{');
            // The search text has no space around the colon, so the JSON has to be stored in
            // compact form, at least for this key.
            EXPECT_NE(json->find("\"scopeName\":\"" + info.scope_name + "\""), std::string::npos)
                << info.scope_name;
            total += json->size();
        }
        // The sum over all grammars has to match the collection's own figure to the byte, so
        // changing any grammar's length without that figure fails here.
        EXPECT_EQ(total, collection_figures().raw_bytes);
        EXPECT_FALSE(source.grammar_json("source.nonexistent").has_value());
    }

    // The packed grammars the module reads are the JSON as parsed: packed again, byte for byte.
    TEST(Collection, EveryGrammarReadsPackedAsItsJsonParses)
    {
        const auto& source = builtin_grammar_source();
        size_t read_packed = 0; // told by the rules: the parser makes blocks of them, a packed read one
        for (const auto& info : builtin_grammars()) {
            auto json = source.grammar_json(info.scope_name);
            ASSERT_TRUE(json.has_value()) << info.scope_name;
            auto parsed = parse_raw_grammar(*json);
            auto read = source.raw_grammar(info.scope_name);
            ASSERT_TRUE(parsed && read) << info.scope_name;
            EXPECT_EQ(pack_raw_grammar(*read), pack_raw_grammar(*parsed)) << info.scope_name;
            // Adds 1 only when parsing made several rule blocks and reading made exactly one. A
            // grammar whose parse also gives a single block cannot be told apart and is not
            // counted, which is why the check below is a lower bound and not the size of the
            // table.
            read_packed += parsed->rule_blocks.size() > 1 && read->rule_blocks.size() == 1;
        }
        EXPECT_GT(read_packed, 50u);
        EXPECT_FALSE(source.raw_grammar("source.nonexistent"));
    }

    TEST(Collection, ExtensionsAndFileNames)
    {
        struct Case {
            const char* extension;
            const char* display_name; // nullptr: no grammar
        };
        // The lookup ignores case, as the three spellings of "rs" show, and it also takes whole
        // file names such as "Makefile", ".bashrc" and "CMakeLists.txt". The last is CMake
        // although "txt" alone is Plain Text, so the whole name has to win over its ending.
        const Case cases[] = {
            { "rs", "Rust" },
            { "RS", "Rust" },
            { "Rs", "Rust" },
            { "py", "Python" },
            { "pyw", "Python" },
            { "c", "C" },
            { "h", "C++" }, // C and Objective-C list it too; C++ is registered later
            { "m", "Objective-C" },
            { "pl", "Perl" },
            { "md", "Markdown" },
            { "php", "PHP" },
            { "txt", "Plain Text" },
            { "ts", "TypeScript" },
            { "tsx", "TSX" },
            { "js", "JavaScript" },
            { "json", "JSON" },
            { "yml", "YAML" },
            { "toml", "TOML" },
            { "lua", "Lua" },
            { "zig", "Zig" },
            { "go", "Go" },
            { "java", "Java" },
            { "cs", "C#" },
            { "css", "CSS" },
            { "html", "HTML" },
            { "xml", "XML" },
            { "sql", "SQL" },
            { "rb", "Ruby" },
            { "sh", "Shell" },
            { "bash", "Shell" },
            { "tex", "LaTeX" },
            { "Makefile", "Makefile" },
            { "makefile", "Makefile" },
            { "Dockerfile", "Dockerfile" },
            { ".bashrc", "Shell" },
            { "Gemfile", "Ruby" },
            { "CMakeLists.txt", "CMake" },
            { "tmTheme", "XML" }, // linguist's XML Property List, through its scope text.xml.plist
            { "phtml", "PHP" }, // linguist's HTML+PHP is our HTML-first PHP
            { "jsp", "HTML" }, // templates scoped text.html.* read as HTML
            { "", nullptr },
            { "no-such-extension", nullptr },
        };
        for (const auto& c : cases) {
            const GrammarInfo* found = find_by_extension(c.extension);
            if (!c.display_name) {
                EXPECT_EQ(found, nullptr) << c.extension;
                continue;
            }
            ASSERT_NE(found, nullptr) << c.extension;
            EXPECT_EQ(found->display_name, c.display_name) << c.extension;
        }
        EXPECT_EQ(find_by_file_name("Makefile")->display_name, "Makefile");
        EXPECT_EQ(find_by_file_name(""), nullptr);
    }

    TEST(Collection, LastRegisteredWinsSharedExtensions)
    {
        // Every extension that several grammars list resolves to the last of them.
        const auto& grammars = builtin_grammars();
        std::size_t shared = 0;
        for (const auto& info : grammars) {
            for (const auto& extension : info.extensions) {
                const GrammarInfo* winner = find_by_extension(extension);
                ASSERT_NE(winner, nullptr) << extension;
                // The same winner is checked against each grammar that lists the extension, so
                // over the whole loop its index is at least the highest among them.
                EXPECT_GE(winner->index, info.index) << extension;
                // Counts each listing that loses to another grammar. For "h", C and Objective-C
                // each add one, because C++ wins it.
                shared += winner != &info;
            }
        }
        // Without at least one shared extension the loop above would pass while showing nothing
        // about which grammar wins.
        EXPECT_GT(shared, 0u);
        EXPECT_TRUE(lists(*find_by_display_name("C"), "h"));
        EXPECT_TRUE(lists(*find_by_display_name("Objective-C"), "h"));
    }

    TEST(Collection, FirstLines)
    {
        struct Case {
            const char* line;
            const char* display_name;
        };
        // The interpreter is found with or without a line ending, after a space, through env with
        // options or variable assignments, and with a version suffix, so "python3.11" counts as
        // Python. It has to match as a whole name: "bashful" begins with "bash" but finds nothing.
        const Case cases[] = {
            { "#!/bin/bash\n", "Shell" },
            { "#!/bin/sh", "Shell" },
            { "#! /usr/bin/env bash\n", "Shell" },
            { "#!/usr/bin/env python3\n", "Python" },
            { "#!/usr/bin/python3.11\n", "Python" },
            { "#!/usr/bin/env -S python3 -u\r\n", "Python" },
            { "#!/usr/bin/env VAR=1 ruby\n", "Ruby" },
            { "#!/usr/bin/perl -w\n", "Perl" },
            { "#!/usr/bin/env node\n", "JavaScript" },
            { "#!/usr/bin/env lua\n", "Lua" },
            { "<?php echo 1;\n", "PHP" },
            { "%YAML 1.2\n", "YAML" },
            { "hello world\n", nullptr },
            { "", nullptr },
            { "#!\n", nullptr },
            { "#!/usr/bin/env\n", nullptr },
            { "#!/usr/bin/bashful\n", nullptr },
        };
        for (const auto& c : cases) {
            const GrammarInfo* found = find_by_first_line(c.line);
            if (!c.display_name) {
                EXPECT_EQ(found, nullptr) << c.line << " found " << (found ? found->display_name : "");
                continue;
            }
            ASSERT_NE(found, nullptr) << c.line;
            EXPECT_EQ(found->display_name, c.display_name) << c.line;
        }
    }

    TEST(Collection, EveryFirstLinePatternCompiles)
    {
        std::size_t patterns = 0;
        for (const auto& info : builtin_grammars()) {
            // This runs for grammars without a pattern too, so an empty first_line_match has to
            // count as compiling.
            EXPECT_TRUE(info.first_line_pattern_compiles())
                << info.display_name << ": " << info.first_line_match;
            patterns += !info.first_line_match.empty();
        }
        EXPECT_GE(patterns, 10u);
    }

    TEST(Collection, LanguageNamesAliasesAndScopes)
    {
        struct Case {
            const char* name;
            const char* scope;
        };
        // One lookup takes language names, aliases and full scope names. Its "php" is source.php,
        // whereas the display name "PHP" belongs to text.html.php, so the two kinds of name cannot
        // be swapped.
        const Case cases[] = {
            { "rust", "source.rust" },
            { "shellscript", "source.shell" },
            { "bash", "source.shell" },
            { "php", "source.php" },
            { "php-html", "text.html.php" },
            { "plain-text", "text.plain" },
            { "source.rust", "source.rust" },
            { "text.html.basic", "text.html.basic" },
            { "js", "source.js" },
        };
        for (const auto& c : cases) {
            const GrammarInfo* found = find_by_language_or_scope(c.name);
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->scope_name, c.scope) << c.name;
        }
        // Display names are not accepted here and case matters: "rust" is found above, "Rust" is
        // not.
        EXPECT_EQ(find_by_language_or_scope("Rust"), nullptr);
    }

    TEST(Collection, InjectionsFollowDottedPrefixesOfTheRoot)
    {
        const auto& source = builtin_grammar_source();
        auto has = [](const std::vector<std::string>& list, const char* scope) {
            return std::find(list.begin(), list.end(), scope) != list.end();
        };
        auto ts = source.injections_into("source.ts");
        EXPECT_TRUE(has(ts, "inline.es6-css"));
        EXPECT_TRUE(has(ts, "inline.tagged-template-sql"));
        // "source.ts.ng" continues "source.ts" after a dot, so it receives what is injected into
        // "source.ts" as well as its own injections.
        EXPECT_TRUE(has(source.injections_into("source.ts.ng"), "inline.es6-css"));
        EXPECT_TRUE(has(source.injections_into("source.ts.ng"), "inline-template.ng"));
        // "source.tsx" starts with the same characters, but "tsx" is a different segment from
        // "ts". A plain string prefix test would wrongly match it.
        EXPECT_FALSE(has(source.injections_into("source.tsx"), "inline.es6-css"));
        EXPECT_TRUE(has(source.injections_into("text.html.markdown"), "markdown.vue.codeblock"));
        EXPECT_TRUE(source.injections_into("source.rust").empty());
    }

} // namespace
} // namespace generator::textmate
