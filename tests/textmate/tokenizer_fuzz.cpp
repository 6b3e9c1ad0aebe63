// libFuzzer target: the tokenizer over arbitrary bytes with a few real grammars. The first byte picks
// the grammar, the rest is split into lines. Checks that tokens are in order, contiguous and cover
// each line, and (through the sanitizers) that nothing crashes, leaks or overflows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textmate/grammar/file_grammar_source.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

using namespace generator::textmate;

namespace {

constexpr const char* kLanguages[]
    = { "javascript", "python", "markdown", "cpp", "html", "shellscript", "yaml", "php" };

struct Grammars {
    FileGrammarSource source;
    Registry registry;
    const Grammar* grammars[std::size(kLanguages)] = {};

    Grammars()
        : source(std::getenv("GENERATOR_TM_GRAMMARS") ? std::getenv("GENERATOR_TM_GRAMMARS")
                                                      : GENERATOR_TM_GRAMMARS_DIR)
        , registry(source)
    {
        for (size_t i = 0; i < std::size(kLanguages); ++i)
            grammars[i] = registry.grammar(source.scope_for_language(kLanguages[i]));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Grammars* g = new Grammars; // kept for the process: compiled grammars are reused
    if (size == 0)
        return 0;
    const Grammar* grammar = g->grammars[data[0] % std::size(kLanguages)];
    if (!grammar)
        std::abort(); // the grammar folder is missing: nothing would be tested
    LineTokenizer tokenizer(*grammar);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        uint32_t at = 0;
        for (const auto& token : tokenizer.tokenize_line(line)) {
            if (token.start != at || token.end <= token.start || !token.scopes)
                __builtin_trap();
            at = token.end;
        }
        if (at != line.size())
            __builtin_trap();
    }
    return 0;
}
