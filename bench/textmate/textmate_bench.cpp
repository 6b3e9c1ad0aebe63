// Throughput of the TextMate engine over a list of files, and the first highlight of a 40-line file.
//
// textmate_bench --grammars DIR... [--rounds N] JOBS
//   JOBS: lines "LANGUAGE<TAB>FILE". Prints, per job, LANGUAGE FILE LINES COLD_MS WARM_MS: the cold pass
//   compiles the grammar and the regexes it needs (fresh registry), the warm pass is the best of N
//   further passes with the compiled grammar.
// textmate_bench --grammars DIR --first-highlight [--themes DIR --theme NAME] [--eager] [--builtin] JOBS
//   Per job, the first 40 lines of FILE highlighted with a fresh registry (grammar files read and
//   parsed, rules and regexes compiled; with --themes, the theme folder read and the theme NAME
//   parsed on a thread of their own as the module does, and every token's style resolved): best
//   of 5 and median, in milliseconds. --eager compiles
//   whole rule graphs as the reference does (the lazy mode is the default); --builtin reads the
//   grammars from the built-in collection, as the module does, and adds the median time spent
//   reading them (inflating and unpacking) and how many were read.
// textmate_bench --first-highlight-fresh --themes DIR --theme NAME LANGUAGE FILE
//   One first highlight as the module's first call in a process makes it: nothing warmed up before
//   (the built-in collection's index built, its grammars inflated, and every page of memory the
//   call uses touched for the first time). Prints milliseconds and the page faults it took.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "textmate/grammar/file_grammar_source.h"
#include "textmate/grammar/grammar.h"
#include "textmate/grammar/raw_grammar.h"
#include "textmate/registry.h"
#include "textmate/theme/theme.h"
#include "textmate/theme/theme_load.h"
#include "textmate/tokenizer.h"
#if GENERATOR_BENCH_BUILTIN
#include "textmate/collection/collection.h"
#endif

using namespace generator::textmate;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string_view> split_lines(std::string_view text, size_t max_lines = SIZE_MAX)
{
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < max_lines) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

volatile unsigned g_styles_kept; // the styles resolved, kept from being optimised away

size_t tokenize_all(const Grammar& grammar, const std::vector<std::string_view>& lines)
{
    LineTokenizer tokenizer(grammar);
    size_t tokens = 0;
    for (auto line : lines)
        tokens += tokenizer.tokenize_line(line).size();
    return tokens;
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Forwards to another source, timing the reads (for the built-in collection: inflating and
// unpacking).
class TimedSource final : public GrammarSource {
public:
    explicit TimedSource(const GrammarSource& source)
        : m_source(source)
    {
    }
    // The registry reads through raw_grammar, which is timed.
    std::optional<std::string> grammar_json(std::string_view scope) const override
    {
        return m_source.grammar_json(scope);
    }
    std::unique_ptr<RawGrammar> raw_grammar(std::string_view scope) const override
    {
        auto start = Clock::now();
        auto grammar = m_source.raw_grammar(scope);
        read_ms += ms_since(start);
        ++reads;
        return grammar;
    }
    GrammarPresence presence(std::string_view scope) const override { return m_source.presence(scope); }
    std::optional<std::vector<std::string>> names_included_from_outside(std::string_view scope) const override
    {
        return m_source.names_included_from_outside(scope);
    }
    std::optional<LazyFacts> lazy_facts(std::string_view scope) const override
    {
        return m_source.lazy_facts(scope);
    }
    std::optional<bool> defines(std::string_view scope, std::string_view name) const override
    {
        return m_source.defines(scope, name);
    }
    std::vector<std::string> injections_into(std::string_view scope) const override
    {
        return m_source.injections_into(scope);
    }
    mutable double read_ms = 0;
    mutable int reads = 0;

private:
    const GrammarSource& m_source;
};

} // namespace

// A highlight as the module's call makes one: with a themes folder, the folder read and the theme
// built on a thread of their own (ThemeLoad) while the grammar loads and the lines are tokenized,
// then every token's style resolved; the compile helpers joined before it ends. Nullptr when the
// grammar cannot be had or the theme not be loaded (with the reason told).
const Grammar* highlight_as_the_module(Registry& registry, const std::string& scope,
    const std::vector<std::string_view>& lines, const std::string& themes_folder,
    const std::string& theme_name)
{
    std::optional<ThemeLoad> themes;
    if (!themes_folder.empty())
        themes.emplace(themes_folder, theme_name);
    const Grammar* grammar = registry.grammar(scope);
    if (!grammar)
        return nullptr;
    std::vector<const ScopeStack*> scopes;
    {
        LineTokenizer tokenizer(*grammar);
        for (auto line : lines) {
            for (const auto& token : tokenizer.tokenize_line(line))
                scopes.push_back(token.scopes);
        }
    }
    grammar->stop_compile_helpers();
    if (themes) {
        const Theme* theme = themes->theme();
        if (!theme) {
            std::fprintf(stderr, "%s: %s\n", themes_folder.c_str(),
                themes->folder_loaded() ? ("no theme " + theme_name).c_str() : "cannot be loaded");
            return nullptr;
        }
        unsigned styled = 0;
        for (const ScopeStack* s : scopes)
            styled += theme->style(s).font_style;
        g_styles_kept = styled;
    }
    return grammar;
}

#if GENERATOR_BENCH_BUILTIN
// The first highlight of the first 40 lines of `file` in a process that has done nothing else.
int first_highlight_fresh(const std::string& language, const std::string& file,
    const std::string& themes_folder, const std::string& theme_name)
{
    auto text = read_file(file);
    if (!text) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    auto lines = split_lines(*text, 40);
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    const GrammarInfo* info = find_by_language_or_scope(language);
    if (!info) {
        std::fprintf(stderr, "no grammar for %s\n", language.c_str());
        return 1;
    }
    Registry registry(builtin_grammar_source(), CompileMode::Lazy);
    if (!highlight_as_the_module(registry, info->scope_name, lines, themes_folder, theme_name))
        return 1;
    const double ms = ms_since(start);
    getrusage(RUSAGE_SELF, &after);
    std::printf("%s\t%.2f\t%ld\n", language.c_str(), ms, after.ru_minflt - before.ru_minflt);
    return 0;
}
#endif

int main(int argc, char** argv)
{
    std::vector<std::string> folders;
    std::vector<std::string> operands; // JOBS, or LANGUAGE FILE
    int rounds = 3;
    bool first_highlight = false;
    bool fresh = false;
    bool builtin = false;
    std::string themes_folder, theme_name;
    CompileMode mode = CompileMode::Lazy;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--grammars") && i + 1 < argc)
            folders.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--first-highlight"))
            first_highlight = true;
        else if (!std::strcmp(argv[i], "--first-highlight-fresh"))
            fresh = true;
        else if (!std::strcmp(argv[i], "--eager"))
            mode = CompileMode::Eager;
        else if (!std::strcmp(argv[i], "--builtin"))
            builtin = true;
        else if (!std::strcmp(argv[i], "--themes") && i + 1 < argc)
            themes_folder = argv[++i];
        else if (!std::strcmp(argv[i], "--theme") && i + 1 < argc)
            theme_name = argv[++i];
        else
            operands.emplace_back(argv[i]);
    }
#if GENERATOR_BENCH_BUILTIN
    if (fresh && operands.size() == 2 && !themes_folder.empty())
        return first_highlight_fresh(operands[0], operands[1], themes_folder, theme_name);
#endif
    if (fresh || folders.empty() || operands.size() != 1) {
        std::fprintf(stderr,
            "usage: textmate_bench --grammars DIR [--rounds N | --first-highlight [--builtin] "
            "[--themes DIR --theme NAME]] [--eager] JOBS\n"
            "       textmate_bench --first-highlight-fresh --themes DIR --theme NAME LANGUAGE FILE\n");
        return 2;
    }
    FileGrammarSource source(folders);
    std::ifstream jobs(operands[0]);
    std::string job;
    while (std::getline(jobs, job)) {
        size_t tab = job.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string language = job.substr(0, tab);
        std::string file = job.substr(tab + 1, job.find('\t', tab + 1) - tab - 1);
        std::string scope = source.scope_for_language(language);
        auto text = read_file(file);
        if (scope.empty() || !text) {
            std::fprintf(stderr, "skipping %s %s\n", language.c_str(), file.c_str());
            continue;
        }
        if (first_highlight) {
            auto lines = split_lines(*text, 40);
            std::vector<double> times, reading;
            int reads = 0;
            bool eager_root = false, copied = false;
            for (int i = 0; i < 5; ++i) {
                const GrammarSource* from = &source;
#if GENERATOR_BENCH_BUILTIN
                if (builtin)
                    from = &builtin_grammar_source();
#endif
                TimedSource timed(*from);
                auto start = Clock::now();
                Registry registry(timed, mode);
                const Grammar* grammar
                    = highlight_as_the_module(registry, scope, lines, themes_folder, theme_name);
                if (!grammar)
                    return 1;
                times.push_back(ms_since(start));
                eager_root = grammar->compiled_eagerly();
                copied = grammar->copied_from_full_compile();
                reading.push_back(timed.read_ms);
                reads = timed.reads;
            }
            std::sort(times.begin(), times.end());
            std::sort(reading.begin(), reading.end());
            std::printf(
                "%s\t%s\t%zu\t%.2f\t%.2f", language.c_str(), file.c_str(), lines.size(), times[0], times[2]);
            if (builtin)
                std::printf("\t%.2f\t%d", reading[2], reads);
            std::printf("\n");
            if (eager_root || copied) {
                std::fprintf(stderr, "%s: lazy mode fell back (%s)\n", language.c_str(),
                    eager_root ? "root compiled eagerly" : "rules copied from a full compile");
            }
            std::fflush(stdout);
            continue;
        }
        auto lines = split_lines(*text);
        auto start = Clock::now();
        Registry registry(source, mode);
        const Grammar* grammar = registry.grammar(scope);
        tokenize_all(*grammar, lines);
        double cold = ms_since(start);
        double warm = 1e300;
        for (int i = 0; i < rounds; ++i) {
            auto s = Clock::now();
            tokenize_all(*grammar, lines);
            warm = std::min(warm, ms_since(s));
        }
        std::printf("%s\t%s\t%zu\t%.2f\t%.3f\n", language.c_str(), file.c_str(), lines.size(), cold, warm);
        std::fflush(stdout);
    }
    return 0;
}
