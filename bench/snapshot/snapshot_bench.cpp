// Times save_snapshot as the editor calls it: a LuaJIT state, require("generator") through the real
// loader, a settings table built in Lua, one call per snapshot. Each input file gets a fresh process
// (fork), so its first call pays for everything a first call pays for (fontconfig, grammars).
//
//   snapshot_bench [--runs N] [--out DIR] [--themes DIR] [FILE LINES]...
//
// Without files: the first 40 lines of a Pygments module and a 503-line module of Python's
// standard library. Per file: the first call and the median of N warm calls, each split into
// conversion, layout, font system, highlighting, drawing, PNG encoding and write (the remainder is
// tree building and dispatch), the peak memory of a warm call against the canvas's own bytes, and
// Pygments' ImageFormatter on the same file, with the ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <lua.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "lua/reader.h"
#include "stage_timing.h"

extern "C" int luaopen_generator(lua_State* L);

namespace {

using Clock = std::chrono::steady_clock;
using generator::timing::Stage;
using generator::timing::StageTimes;

struct Input {
    std::string path;
    size_t lines; // the first `lines` lines of the file; 0 for all
};

struct Run {
    StageTimes stages;
    double conversion_ms = 0;
    double total_ms = 0;
    long peak_kib = 0; // above the resident size before the call
};

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0+).
void reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

std::string read_lines(const Input& input)
{
    std::ifstream in(input.path);
    std::string text, line;
    size_t n = 0;
    while ((input.lines == 0 || n < input.lines) && std::getline(in, line)) {
        text += line;
        text += '\n';
        ++n;
    }
    return text;
}

const char* kSettingsChunk = R"lua(
local code, path, themes, save_path = ...
return {
    mac_window_bar = true,
    watermark = "generator",
    code_font_family = "DejaVu Sans Mono",
    watermark_font_family = "DejaVu Sans",
    code = code,
    code_file_path = path,
    themes_folder = themes,
    fonts_folder = "/nonexistent/fonts",
    theme = "one-dark-pro",
    bg_theme = "default",
    file_path = path,
    breadcrumbs_separator = " > ",
    has_breadcrumbs = true,
    start_line_number = 1,
    save_path = save_path,
}
)lua";

// One call of generator.save_snapshot(settings), the settings table at the registry ref.
Run call_once(lua_State* L, int settings_ref)
{
    Run run;
    // The conversion the dispatcher does, on the same table, timed on its own.
    lua_rawgeti(L, LUA_REGISTRYINDEX, settings_ref);
    auto converted_at = Clock::now();
    auto value = generator::lua::pop_host_value(L);
    if (value) {
        auto params = generator::config::take_snapshot_params_from(std::move(*value));
        (void)params;
    }
    run.conversion_ms = ms(Clock::now() - converted_at);

    lua_getglobal(L, "generator");
    lua_getfield(L, -1, "save_snapshot");
    lua_rawgeti(L, LUA_REGISTRYINDEX, settings_ref);
    reset_peak();
    long before = status_kib("VmRSS:");
    generator::timing::set_sink(&run.stages);
    auto start = Clock::now();
    int status = lua_pcall(L, 1, 0, 0);
    run.total_ms = ms(Clock::now() - start);
    generator::timing::set_sink(nullptr);
    run.peak_kib = status_kib("VmHWM:") - before;
    if (status != 0) {
        std::fprintf(stderr, "save_snapshot failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    lua_pop(L, 1);
    return run;
}

void print_run(const char* label, const Run& run)
{
    double staged = 0;
    std::printf("  %-6s total %8.2f ms | conversion %6.2f", label, run.total_ms, run.conversion_ms);
    for (size_t i = 0; i < size_t(Stage::Count); ++i) {
        double t = ms(run.stages.spent[i]);
        staged += t;
        std::printf(" | %s %7.2f", generator::timing::stage_name(Stage(i)), t);
    }
    std::printf(" | rest %5.2f ms\n", run.total_ms - staged);
}

Run median_run(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.total_ms < b.total_ms; });
    return runs[runs.size() / 2];
}

// Reads the PNG header the run wrote.
std::pair<uint32_t, uint32_t> png_size(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char b[24] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    auto be32 = [&](int at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    return { be32(16), be32(20) };
}

// The child process for one file: prints its lines and the warm median total on the last line.
int bench_file(const Input& input, int runs, const std::string& out_dir, const std::string& themes)
{
    std::string code = read_lines(input);
    std::string save_path = out_dir + "/snapshot-" + std::to_string(getpid()) + ".png";
    std::string source_copy = out_dir + "/source-" + std::to_string(getpid()) + ".py";
    {
        std::ofstream copy(source_copy);
        copy << code;
    }

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, luaopen_generator);
    lua_setfield(L, -2, "generator");
    lua_pop(L, 2);
    if (luaL_dostring(L, "generator = require('generator')") != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    if (luaL_loadstring(L, kSettingsChunk) != 0)
        return 1;
    lua_pushlstring(L, code.data(), code.size());
    lua_pushstring(L, source_copy.c_str());
    lua_pushstring(L, themes.c_str());
    lua_pushstring(L, save_path.c_str());
    if (lua_pcall(L, 4, 1, 0) != 0)
        return 1;
    int settings_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    Run first = call_once(L, settings_ref);
    std::vector<Run> warm;
    for (int i = 0; i < runs; ++i)
        warm.push_back(call_once(L, settings_ref));
    Run median = median_run(warm);
    auto [width, height] = png_size(save_path);
    double canvas_mib = double(width) * height * 4 / 1048576.0;
    size_t line_count = size_t(std::count(code.begin(), code.end(), '\n'));

    std::printf("%s (%zu lines): %u x %u px, canvas %.1f MiB, PNG %.1f KiB\n", input.path.c_str(), line_count,
        width, height, canvas_mib,
        double(std::ifstream(save_path, std::ios::ate | std::ios::binary).tellg()) / 1024);
    print_run("first", first);
    print_run("warm", median);
    double best = std::min_element(warm.begin(), warm.end(), [](const Run& a, const Run& b) {
        return a.total_ms < b.total_ms;
    })->total_ms;
    std::printf("  warm calls: median %.2f ms, best %.2f ms (the machine's load shows in the spread)\n",
        median.total_ms, best);
    std::printf("  peak memory of a warm call: %.1f MiB = %.2f x the canvas (first call %.1f MiB)\n",
        double(median.peak_kib) / 1024, double(median.peak_kib) / 1024 / canvas_mib,
        double(first.peak_kib) / 1024);

    luaL_unref(L, LUA_REGISTRYINDEX, settings_ref);
    lua_close(L);

    // Pygments on the same text.
    std::string command = std::string("/usr/bin/python3 ") + GENERATOR_PYGMENTS_SCRIPT + " " + source_copy
        + " " + out_dir + "/pygments-" + std::to_string(getpid()) + ".png "
        + std::to_string(std::max(3, runs / 2));
    FILE* pipe = popen(command.c_str(), "r");
    double py_first = 0, py_warm = 0;
    unsigned py_w = 0, py_h = 0;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::sscanf(line, "first %lf", &py_first);
        std::sscanf(line, "warm %lf", &py_warm);
        std::sscanf(line, "size %u %u", &py_w, &py_h);
    }
    if (!pipe || pclose(pipe) != 0 || py_warm == 0) {
        std::printf("  Pygments: failed to run (%s)\n", command.c_str());
    } else {
        std::printf(
            "  Pygments ImageFormatter: %u x %u px, first %.1f ms, warm %.1f ms -> ours is %.1fx faster warm "
            "(%.1fx first call)\n",
            py_w, py_h, py_first * 1000, py_warm * 1000, py_warm * 1000 / median.total_ms,
            py_first * 1000 / first.total_ms);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10;
    std::string out_dir = "/tmp";
    std::string themes = GENERATOR_THEMES_DIR; // the shipped themes, as a user would point at them
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out" && i + 1 < argc)
            out_dir = argv[++i];
        else if (arg == "--themes" && i + 1 < argc)
            themes = argv[++i];
        else if (i + 1 < argc)
            inputs.push_back({ arg, size_t(std::atol(argv[++i])) });
    }
    if (inputs.empty()) {
        inputs.push_back({ "/usr/lib/python3/dist-packages/pygments/lexers/other.py", 40 });
        inputs.push_back({ "/usr/lib/python3.11/email/utils.py", 0 });
    }
    std::printf(
        "save_snapshot through the Lua entry under LuaJIT; times in ms; %d warm runs (median)\n", runs);
    for (const Input& input : inputs) {
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0)
            std::_Exit(bench_file(input, runs, out_dir, themes));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("%s: failed\n", input.path.c_str());
    }
}
