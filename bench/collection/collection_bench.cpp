// Prints figures of the built-in grammar collection and of Highlight:
//   collection_bench [THEMES_FOLDER]
// the embedded size, the time to inflate every grammar, the time to load the themes folder, and per
// language the first highlight of a 40-line file in this process (grammar inflated, parsed and
// compiled, regexes compiled, themes loaded) and a warm one.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "highlight.h"
#include "textmate/collection/collection.h"
#include "textmate/registry.h"
#include "textmate/theme/theme_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not move backwards, so no figure comes out negative, and the double-based
// milliseconds keep the fraction that sub-millisecond steps need.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Stops at count lines or at the end of the file, whichever comes first. A file that cannot be
// opened fails the first getline and gives an empty string, which main uses as its sign of a
// missing sample. Each line read gets a newline, even a last one that had none.
std::string first_lines(const std::string& path, int count)
{
    std::ifstream in(path);
    std::string line, text;
    for (int i = 0; i < count && std::getline(in, line); ++i)
        text += line + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace generator;
    const std::string themes = argc > 1 ? argv[1] : GENERATOR_THEMES_DIR;
    const std::string theme = "one-dark-pro";

    auto figures = textmate::collection_figures();
    std::printf("grammars: %zu, embedded %.2f MB compressed, %.2f MB of JSON\n", figures.grammars,
        figures.packed_bytes / 1e6, figures.raw_bytes / 1e6);

    auto start = Clock::now();
    const auto& grammars = textmate::builtin_grammars();
    std::printf("index of %zu grammars built in %.2f ms\n", grammars.size(), ms_since(start));

    double slowest = 0;
    std::string slowest_name;
    auto start_all = Clock::now();
    for (const auto& info : grammars) {
        // Each grammar has its own start time inside the running total of start_all; took is read
        // before anything is printed, so console output cannot make a grammar look slow.
        auto one = Clock::now();
        auto json = textmate::builtin_grammar_source().grammar_json(info.scope_name);
        double took = ms_since(one);
        // Strictly greater, so on a tie the grammar met first keeps the place; the name changes
        // together with the time.
        if (took > slowest) {
            slowest = took;
            slowest_name = info.display_name;
        }
        if (!json)
            std::printf("FAILED to inflate %s\n", info.scope_name.c_str());
    }
    std::printf("inflating all grammars: %.1f ms (slowest %s, %.2f ms)\n", ms_since(start_all),
        slowest_name.c_str(), slowest);

    // First use of one grammar: inflating its JSON (this collection), then the registry's parse and
    // compile of it and of every grammar it embeds (the engine). Regexes compile later, on first use.
    std::printf("%-22s %10s %10s %12s\n", "first use", "JSON KB", "inflate ms", "registry ms");
    for (const char* scope : { "source.rust", "source.cpp", "source.python", "source.ts", "text.html.php",
             "text.html.markdown" }) {
        auto one = Clock::now();
        auto json = textmate::builtin_grammar_source().grammar_json(scope);
        double inflate = ms_since(one);
        // The clock restarts here so that the registry column leaves out the grammar_json call
        // timed just above. A missing JSON prints as 0.0 KB and a null grammar as "(failed)", and
        // the loop goes on to the next scope.
        one = Clock::now();
        const auto* grammar = textmate::builtin_registry().grammar(scope);
        double compile = ms_since(one);
        std::printf("%-22s %10.1f %10.2f %12.2f%s\n", scope, json ? json->size() / 1e3 : 0.0, inflate,
            compile, grammar ? "" : " (failed)");
    }

    start = Clock::now();
    auto loaded = textmate::ThemeFolder::load(themes);
    std::printf("themes folder %s: %zu themes checked in %.2f ms\n", themes.c_str(),
        loaded ? loaded->size() : 0, ms_since(start));
    // A folder that fails to load is reported above as 0 themes, and the build of the single theme
    // is left out.
    if (loaded) {
        start = Clock::now();
        auto built = loaded->theme(theme);
        std::printf("theme %s built in %.2f ms\n", theme.c_str(), ms_since(start));
    }

    struct Sample {
        const char* language;
        std::string path;
    };
    const std::string root = GENERATOR_SOURCE_DIR;
    const Sample samples[] = {
        { "C++", root + "/src/highlight.cpp" },
        { "JavaScript", root + "/grammars/generate.mjs" },
        { "Shell", root + "/scripts/setup.sh" },
        { "CMake", root + "/grammars/CMakeLists.txt" },
        { "Python", "/usr/lib/python3.11/argparse.py" },
        { "Lua", root + "/scripts/demo.lua" },
        { "XML", root + "/themes/generator-dark.tmTheme" },
        { "Markdown", root + "/README.md" },
    };
    std::printf("%-12s %8s %10s %10s\n", "language", "lines", "first ms", "warm ms");
    for (const auto& sample : samples) {
        std::string code = first_lines(sample.path, 40);
        // Sample paths depend on the machine, such as the Python one, so an absent or empty file
        // costs one line of output and not the whole table.
        if (code.empty()) {
            std::printf("%-12s (no file %s)\n", sample.language, sample.path.c_str());
            continue;
        }
        double runs[2];
        // The first pass fills runs[0], the "first" column, and the second fills runs[1], the
        // "warm" one. Highlight is constructed anew in both, so a gain in the second pass comes
        // from state that outlives the object.
        for (double& run : runs) {
            auto begin = Clock::now();
            Highlight highlight(code, "DejaVu Sans Mono", sample.path, std::nullopt);
            auto spans = highlight.parse(themes, theme);
            // The time is taken before the error check, so printing a message is not counted.
            run = ms_since(begin);
            if (!spans)
                std::printf("%s: %s\n", sample.language, spans.error().message().c_str());
        }
        std::printf("%-12s %8d %10.2f %10.2f\n", sample.language, 40, runs[0], runs[1]);
    }
    return 0;
}
