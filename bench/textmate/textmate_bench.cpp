// Throughput of the TextMate engine over a list of files, and the first highlight of a 40-line file.
//
// textmate_bench --grammars DIR... [--rounds N] JOBS
//   JOBS: lines "LANGUAGE<TAB>FILE". Prints, per job, LANGUAGE FILE LINES COLD_MS WARM_MS: the cold pass
//   compiles the grammar and the regexes it needs (fresh registry), the warm pass is the best of N
//   further passes with the compiled grammar.
// textmate_bench --grammars DIR --first-highlight JOBS
//   Per job, the first 40 lines of FILE highlighted with a fresh registry (grammar files read and
//   parsed, rules and regexes compiled): best of 5 and median, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "textmate/file_grammar_source.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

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

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> folders;
    std::string jobs_file;
    int rounds = 3;
    bool first_highlight = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--grammars") && i + 1 < argc)
            folders.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--first-highlight"))
            first_highlight = true;
        else
            jobs_file = argv[i];
    }
    if (folders.empty() || jobs_file.empty()) {
        std::fprintf(stderr, "usage: textmate_bench --grammars DIR [--rounds N | --first-highlight] JOBS\n");
        return 2;
    }
    FileGrammarSource source(folders);
    std::ifstream jobs(jobs_file);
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
            std::vector<double> times;
            for (int i = 0; i < 5; ++i) {
                auto start = Clock::now();
                Registry registry(source);
                tokenize_all(*registry.grammar(scope), lines);
                times.push_back(ms_since(start));
            }
            std::sort(times.begin(), times.end());
            std::printf("%s\t%s\t%zu\t%.2f\t%.2f\n", language.c_str(), file.c_str(), lines.size(), times[0],
                times[2]);
            std::fflush(stdout);
            continue;
        }
        auto lines = split_lines(*text);
        auto start = Clock::now();
        Registry registry(source);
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
