// tokens GRAMMAR FILE: prints the tokens of FILE as rows LINE<TAB>START<TAB>END<TAB>SCOPES (1-based line,
// UTF-8 byte offsets within the line, END exclusive, scopes outermost first), neighbouring tokens
// with equal scopes merged. GRAMMAR is a tm-grammars language name or a scope name.
//
// Grammars come from the built-in collection, or with --grammars DIR from a folder of tm-grammars JSON
// files (the reference harness reads the same folder); without the collection, $GENERATOR_TM_GRAMMARS
// or the folder found at build time.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if GENERATOR_TOKENS_COLLECTION
#include "textmate/collection/collection.h"
#endif
#include "textmate/grammar/file_grammar_source.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

using namespace generator::textmate;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tokens [--grammars DIR]... [--raw] [--guards] GRAMMAR FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> folders;
    bool use_folder = !GENERATOR_TOKENS_COLLECTION;
    bool merge = true;
    bool guards = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--grammars") && i + 1 < argc) {
            folders.emplace_back(argv[++i]);
            use_folder = true;
        } else if (!std::strcmp(argv[i], "--raw"))
            merge = false;
        else if (!std::strcmp(argv[i], "--guards"))
            guards = true;
        else
            args.emplace_back(argv[i]);
    }
    if (args.size() != 2)
        return usage();

    std::unique_ptr<FileGrammarSource> files;
    std::unique_ptr<Registry> own_registry;
    Registry* registry = nullptr;
    std::string scope = args[0];
    if (use_folder && folders.empty()) {
        const char* env = std::getenv("GENERATOR_TM_GRAMMARS");
        folders.emplace_back(env ? env : GENERATOR_TM_GRAMMARS_DIR);
    }
    if (use_folder) {
        files = std::make_unique<FileGrammarSource>(folders);
        if (auto s = files->scope_for_language(args[0]); !s.empty())
            scope = s;
        own_registry = std::make_unique<Registry>(*files);
        registry = own_registry.get();
    } else {
#if GENERATOR_TOKENS_COLLECTION
        if (const GrammarInfo* info = find_by_language_or_scope(args[0]))
            scope = info->scope_name;
        registry = &builtin_registry();
#endif
    }
    const Grammar* grammar = registry ? registry->grammar(scope) : nullptr;
    if (!grammar) {
        std::fprintf(stderr, "tokens: no grammar %s\n", args[0].c_str());
        return 1;
    }
    auto content = read_file(args[1]);
    if (!content) {
        std::fprintf(stderr, "tokens: cannot read %s\n", args[1].c_str());
        return 1;
    }

    LineTokenizer tokenizer(*grammar);
    std::string out;
    std::string_view rest = *content;
    for (size_t line_number = 1; !rest.empty(); ++line_number) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto tokens = tokenizer.tokenize_line(line);
        if (guards && tokenizer.last_guard() != LineTokenizer::Guard::None)
            std::fprintf(stderr, "line %zu: guard %d\n", line_number, int(tokenizer.last_guard()));
        for (size_t i = 0; i < tokens.size(); ++i) {
            uint32_t start = tokens[i].start;
            uint32_t end = tokens[i].end;
            // Interned scope lists: equal lists are the same node.
            while (merge && i + 1 < tokens.size() && tokens[i + 1].scopes == tokens[i].scopes)
                end = tokens[++i].end;
            out += std::to_string(line_number);
            out += '\t';
            out += std::to_string(start);
            out += '\t';
            out += std::to_string(end);
            out += '\t';
            bool first = true;
            for (auto name : tokens[i].scopes->names()) {
                if (!first)
                    out += ' ';
                first = false;
                out += name;
            }
            out += '\n';
        }
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
