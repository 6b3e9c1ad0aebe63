#pragma once

// What every build step program does last: write what it made to the file the build names.

#include <cstdio>
#include <fstream>
#include <string_view>

namespace generator::tools {

inline bool write_step_output(const char* step, const char* path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out.flush())
        return true;
    std::fprintf(stderr, "%s: cannot write %s\n", step, path);
    return false;
}

} // namespace generator::tools
