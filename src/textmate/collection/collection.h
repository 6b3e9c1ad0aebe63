#pragma once

// The built-in grammar collection: every grammar of tm-grammars, with names, file extensions and
// first-line tests from linguist-languages, plus "Plain Text", the HTML-first "PHP" and "PHP Source".
// The grammars are embedded compressed; each is inflated when the registry first asks for it.
//
// Lookups that can match several grammars return the one registered last. The order is fixed by
// grammars/generate.mjs: Plain Text; a few grammars that lose every tie (XML, Smalltalk, Wolfram,
// Hack, ...); all others by tm-grammars name; then the common languages that must win their shared
// extensions (C++ for ".h", Objective-C for ".m", Perl for ".pl", ..., PHP last).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textmate/grammar/grammar_source.h"

namespace generator::textmate {

class Registry;

struct GrammarInfo {
    std::string display_name; // "Rust", "Plain Text", "PHP Source"
    std::string scope_name; // "source.rust"
    std::string language; // tm-grammars name: "rust", "shellscript"
    std::vector<std::string> aliases; // tm-grammars aliases: "rs", "sh", "bash"
    // File extensions without the dot ("rs", "sh.in") and whole file names ("Makefile", ".bashrc").
    std::vector<std::string> extensions;
    // Names of interpreters that a "#!" line may run ("bash", "python3").
    std::vector<std::string> interpreters;
    std::string first_line_match; // the grammar's own Oniguruma pattern, or empty
    std::vector<std::string> inject_to; // root scopes this grammar injects itself into

    // True when the first line of a file (with or without its "\n") names this grammar: the
    // grammar's pattern matches it, or it is a "#!" line running one of the interpreters, directly
    // or through env ("#!/bin/bash", "#!/usr/bin/env python3"). Never fails; a pattern that does not
    // compile matches nothing.
    bool matches_first_line(std::string_view line) const;
    // False when the grammar has a first-line pattern that Oniguruma rejects.
    bool first_line_pattern_compiles() const;

    // Index in the registration order.
    std::size_t index = 0;
};

// All grammars, in registration order.
const std::vector<GrammarInfo>& builtin_grammars();

// The raw grammars, inflated on request; safe to use from several threads.
const GrammarSource& builtin_grammar_source();

// The process-wide registry over the built-in source; compiled grammars stay for the process.
Registry& builtin_registry();

// Lookups; nullptr when nothing matches.
// The grammar whose extension list holds `extension` (ASCII case-insensitive), last registered
// first. Whole file names are in the same lists, so this also serves "Makefile" and ".bashrc".
const GrammarInfo* find_by_extension(std::string_view extension);
// The grammar for a whole file name ("Makefile", ".bashrc"); the same lists as above.
const GrammarInfo* find_by_file_name(std::string_view file_name);
// The last registered grammar whose first-line test accepts `line`.
const GrammarInfo* find_by_first_line(std::string_view line);
// Exact, case-sensitive display name: "PHP", "PHP Source", "Plain Text".
const GrammarInfo* find_by_display_name(std::string_view name);
// A tm-grammars language name or alias ("rust", "shellscript", "bash", "php"), or a scope name
// ("source.rust"); for command-line tools.
const GrammarInfo* find_by_language_or_scope(std::string_view name);

// Size figures of the embedded data, for benchmarks and reports.
struct CollectionFigures {
    std::size_t grammars = 0;
    std::size_t packed_bytes = 0;
    std::size_t raw_bytes = 0;
};
CollectionFigures collection_figures();

} // namespace generator::textmate
