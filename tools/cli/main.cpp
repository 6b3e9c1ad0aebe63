// codepix: pictures a file or standard input through the module's own pipeline.
// Usage: codepix [OPTIONS] [FILE]; codepix --help lists the options.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "options.h"
#include "run.h"

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto invocation = codepix::parse_arguments(arguments);
    if (!invocation) {
        std::cerr << "codepix: " << invocation.error().message << "\n"
                  << "Try 'codepix --help' for the options.\n";
        return codepix::kExitUsage;
    }

    codepix::Surroundings surroundings;
    std::error_code error;
    surroundings.program_folder
        = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    if (const char* home = std::getenv("HOME"))
        surroundings.home = home;
    try {
        return codepix::run(*invocation, surroundings, std::cout, std::cerr);
    } catch (const std::exception& exception) {
        std::cerr << "codepix: " << exception.what() << "\n";
        return codepix::kExitFailure;
    }
}
