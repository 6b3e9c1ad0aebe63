// The module inside headless Neovim: copy_into_clipboard returns nil at once, and while the editor
// runs, another program can paste the picture; it has the pixels of the file save_snapshot writes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "png_decode.h"
#include "process.h"
#include "servers.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    enum class Desktop { X11, Wayland };

    // A file that is missing or cannot be opened gives an empty string, so a step that wrote
    // nothing shows up later as a failed comparison or a failed decode.
    std::string read_file(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // Wraps text as a Lua string literal without escaping it, so the text must hold no double
    // quote, backslash or line break.
    std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    // The script saves the picture, copies it, then pastes it with an outside reader while the editor
    // (and so the worker) is still alive, and writes one status line per step.
    std::string script(const std::string& dir, const std::string& paste_command)
    {
        const std::string themes = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";
        std::ostringstream lua;
        // Lua looks for C modules along package.cpath, where ? stands for the name given to
        // require, so the build directory goes in front and wins over another module called
        // generator. A backslash written twice here reaches Lua as one, and Lua then turns the \n
        // inside its own strings into a line break.
        lua << "package.cpath = " << quoted(std::string(GENERATOR_MODULE_DIR) + "/?.so;")
            << " .. package.cpath\n"
            << "local generator = require('generator')\n"
            << "local settings = {\n"
            << "  mac_window_bar = true, watermark = 'generator', code_font_family = 'DejaVu Sans Mono',\n"
            << "  watermark_font_family = 'DejaVu Sans', code = 'local answer = 42\\nreturn answer\\n',\n"
            << "  code_file_path = '/nonexistent/x.lua', extension = 'lua', themes_folder = "
            << quoted(themes) << ",\n"
            << "  fonts_folder = '/nonexistent/fonts', theme = 'pipeline', bg_theme = 'default',\n"
            << "  bg_color = '#3366cc80', file_path = 'x.lua', breadcrumbs_separator = '/', has_breadcrumbs "
               "= true,\n"
            << "  start_line_number = 1, save_path = " << quoted(dir + "/saved.png") << ",\n"
            << "}\n"
            << "local status = io.open(" << quoted(dir + "/status") << ", 'w')\n"
            << "local function report(...) status:write(table.concat({ ... }, ' '), '\\n') status:flush() "
               "end\n"
            << "local saved, save_result = pcall(generator.save_snapshot, settings)\n"
            << "report('save', tostring(saved), tostring(save_result))\n"
            << "local started = vim.loop.hrtime()\n"
            << "local copied, copy_result = pcall(generator.copy_into_clipboard, settings)\n"
            << "report('copy', tostring(copied), tostring(copy_result), string.format('%.1f', "
               "(vim.loop.hrtime() - "
               "started) / 1e6))\n"
            << "local pasted = false\n"
            << "for _ = 1, 100 do\n"
            << "  vim.fn.system({ 'sh', '-c', " << quoted(paste_command + " > " + dir + "/pasted.png")
            << " })\n"
            << "  if vim.v.shell_error == 0 and vim.fn.getfsize(" << quoted(dir + "/pasted.png")
            << ") > 0 then pasted = true break end\n"
            << "  vim.loop.sleep(50)\n"
            << "end\n"
            << "report('pasted', tostring(pasted))\n"
            << "status:close()\n"
            << "vim.cmd('qa!')\n";
        // The finished script tries to paste up to 100 times, 50 ms apart, because
        // copy_into_clipboard can return before the picture is on offer. The shell redirection
        // truncates pasted.png on each try, so it holds only the latest output, and an empty
        // result counts as a failed try. Status lines are flushed one by one, so the steps already
        // done stay readable if the editor dies later.
        return lua.str();
    }

    class NvimCopy : public ::testing::TestWithParam<Desktop> { };

    TEST_P(NvimCopy, ReturnsNilAndThePictureCanBePasted)
    {
        // Both handles are declared outside the branch so that the server that was started lives
        // until the test ends, after Neovim has exited.
        std::unique_ptr<XvfbServer> xvfb;
        std::unique_ptr<SwayServer> sway;
        Env env;
        std::string paste;
        if (GetParam() == Desktop::X11) {
            xvfb = std::make_unique<XvfbServer>();
            ASSERT_FALSE(xvfb->display().empty()) << xvfb->failure();
            env = xvfb->env();
            paste = "timeout 10 xclip -selection clipboard -t image/png -o";
        } else {
            sway = std::make_unique<SwayServer>();
            ASSERT_FALSE(sway->socket().empty()) << sway->failure();
            env = sway->env();
            paste = "timeout 10 wl-paste --no-newline --type image/png";
        }

        char dir_template[] = "/tmp/generator-nvim-copy-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir_template));
        const std::string dir = dir_template;
        // The temporary stream closes at the end of this statement, so the script is on disk
        // before Neovim starts.
        std::ofstream(dir + "/copy.lua") << script(dir, paste);
        env.push_back("HOME=" + dir);
#ifdef GENERATOR_SANITIZER_RUNTIME
        // Neovim does not free everything at exit; its leaks are not the module's.
        env.push_back("LD_PRELOAD=" GENERATOR_SANITIZER_RUNTIME);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif

        const RunResult nvim = run({ "nvim", "--headless", "--clean", "-u", "NONE", "-i", "NONE", "-c",
                                       "luafile " + dir + "/copy.lua" },
            env, {}, 60s);
        EXPECT_FALSE(nvim.timed_out);
        const std::string status = read_file(dir + "/status");
        std::istringstream lines(status);
        std::string save_line, copy_line, paste_line;
        std::getline(lines, save_line);
        std::getline(lines, copy_line);
        std::getline(lines, paste_line);
        EXPECT_EQ(save_line, "save true nil") << nvim.err;
        // The line ends in a time that varies, as in "copy true nil 3.2", so only its start is
        // compared: pcall succeeded and the function returned nil.
        EXPECT_EQ(copy_line.rfind("copy true nil ", 0), 0u) << copy_line << nvim.err;
        EXPECT_EQ(paste_line, "pasted true");
        // Takes what follows the last space, 3.2 in that example. If the line is missing, rfind
        // gives npos, npos + 1 wraps to 0 and an empty text is printed.
        std::cout << "copy_into_clipboard returned after " << copy_line.substr(copy_line.rfind(' ') + 1)
                  << " ms\n";

        const auto saved = decode_png(read_file(dir + "/saved.png"));
        const auto pasted = decode_png(read_file(dir + "/pasted.png"));
        // Removed once both pictures are in memory and before the ASSERTs below, which leave the
        // function when they fail and would leave the directory behind.
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(saved);
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->width, saved->width);
        EXPECT_EQ(pasted->height, saved->height);
        EXPECT_TRUE(pasted->rgba == saved->rgba);
    }

    // The lambda names each case by its desktop, so the full test name ends in /X11 or /Wayland
    // instead of an index.
    INSTANTIATE_TEST_SUITE_P(Desktops, NvimCopy, ::testing::Values(Desktop::X11, Desktop::Wayland),
        [](const auto& info) { return info.param == Desktop::X11 ? "X11" : "Wayland"; });

} // namespace
} // namespace generator::clipboard::test
