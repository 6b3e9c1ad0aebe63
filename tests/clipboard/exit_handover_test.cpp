// The picture outlives the Lua host that copied it: at exit the module hands it to an X11
// clipboard manager (SAVE_TARGETS), and finishes Wayland readers that had started. The host is a
// plain LuaJIT that copies and ends its script at once, unloading the module and exiting.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "png_decode.h"
#include "process.h"
#include "servers.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    std::string read_file(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    class TempDir {
    public:
        TempDir()
        {
            char name[] = "/tmp/generator-exit-XXXXXX";
            if (mkdtemp(name))
                m_path = name;
        }
        ~TempDir()
        {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
        const std::string& path() const { return m_path; }

    private:
        std::string m_path;
    };

    // Saves the picture, copies it, runs `after_copy` (Lua), prints one line per step, and ends.
    std::string script(const std::string& dir, int code_lines, const std::string& after_copy = "")
    {
        const std::string themes = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";
        std::ostringstream lua;
        lua << "package.cpath = " << quoted(std::string(GENERATOR_MODULE_DIR) + "/?.so;")
            << " .. package.cpath\n"
            << "local generator = require('generator')\n"
            << "local lines = {}\n"
            << "for i = 1, " << code_lines
            << " do lines[i] = 'local value_' .. i .. ' = ' .. (i * 7919) end\n"
            << "local settings = {\n"
            << "  mac_window_bar = true, watermark = 'generator', code_font_family = 'DejaVu Sans Mono',\n"
            << "  watermark_font_family = 'DejaVu Sans', code = table.concat(lines, '\\n'),\n"
            << "  code_file_path = '/nonexistent/x.lua', extension = 'lua', themes_folder = "
            << quoted(themes) << ",\n"
            << "  fonts_folder = '/nonexistent/fonts', theme = 'pipeline', bg_theme = 'sea',\n"
            << "  file_path = 'x.lua', breadcrumbs_separator = '/', has_breadcrumbs = true,\n"
            << "  start_line_number = 1, save_path = " << quoted(dir + "/saved.png") << ",\n"
            << "}\n"
            << "local status = io.open(" << quoted(dir + "/status") << ", 'w')\n"
            << "local function report(...) status:write(table.concat({ ... }, '\\t'), '\\n') end\n"
            << "local function result(ok, value) return tostring(ok), tostring(value) end\n"
            << "report('save', result(pcall(generator.save_snapshot, settings)))\n"
            << "report('copy', result(pcall(generator.copy_into_clipboard, settings)))\n"
            << "status:close()\n"
            << after_copy;
        return lua.str();
    }

    enum class Host { LuaJit, Neovim };

    // Runs the script and ends: LuaJIT closes its state (unloading the module) and exits; Neovim
    // quits as a user would.
    RunResult run_host(const std::string& script_path, Env env, Host kind = Host::LuaJit)
    {
#ifdef GENERATOR_SANITIZER_RUNTIME
        env.push_back("LD_PRELOAD=" GENERATOR_SANITIZER_RUNTIME);
        // A worker may still be serving when the process ends: what it holds is not a leak.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        if (kind == Host::Neovim)
            return run({ "nvim", "--headless", "--clean", "-u", "NONE", "-i", "NONE", "-c",
                           "luafile " + script_path, "-c", "qa!" },
                env, {}, 60s);
        return run({ GENERATOR_LUAJIT, script_path }, env, {}, 60s);
    }

    // A manager's log, once it holds line (or the deadline passed).
    std::string log_with(
        const std::string& path, const std::string& line, std::chrono::milliseconds deadline = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::string log = read_file(path);
        while (log.find(line + "\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            log = read_file(path);
        }
        return log;
    }

    const std::string kCopied = "copy\ttrue\tnil\n";
    const std::string kSaved = "save\ttrue\tnil\n";

    TEST(ExitHandOver, X11ClipboardManagerKeepsThePictureAfterTheHostExits)
    {
        struct Case {
            const char* name;
            Host host;
            std::optional<std::string> manager; // its mode; none runs no manager
            bool pastes;
        };
        for (const Case& row : { Case { "a manager that saves", Host::LuaJit, "save", true },
                 Case { "Neovim quitting, a manager that saves", Host::Neovim, "save", true },
                 Case { "no manager", Host::LuaJit, std::nullopt, false },
                 Case { "a manager that never answers", Host::LuaJit, "silent", false } }) {
            SCOPED_TRACE(row.name);
            TempDir dir;
            XvfbServer xvfb;
            ASSERT_FALSE(xvfb.display().empty()) << xvfb.failure();
            Child manager;
            const std::string manager_log = dir.path() + "/manager.log";
            if (row.manager) {
                manager = Child({ GENERATOR_TEST_CLIPBOARD_MANAGER, *row.manager }, xvfb.env(), manager_log);
                ASSERT_NE(log_with(manager_log, "ready").find("ready\n"), std::string::npos)
                    << read_file(manager_log);
            }
            std::ofstream(dir.path() + "/host.lua") << script(dir.path(), 3);
            Env env = xvfb.env();
            env.push_back("HOME=" + dir.path());
            const RunResult host = run_host(dir.path() + "/host.lua", env, row.host);
            // Without a bound on the hand-over, the silent manager would keep the host for good.
            ASSERT_FALSE(host.timed_out);
            EXPECT_EQ(host.exit_code, 0) << host.err;
            EXPECT_EQ(read_file(dir.path() + "/status"), kSaved + kCopied) << host.err;

            const RunResult pasted = run(
                { "timeout", "20", "xclip", "-selection", "clipboard", "-t", "image/png", "-o" }, xvfb.env());
            if (row.manager) {
                EXPECT_NE(log_with(manager_log, "save requested").find("save requested\n"), std::string::npos)
                    << read_file(manager_log);
            }
            if (!row.pastes) {
                EXPECT_NE(pasted.exit_code, 0) << "something still owns the clipboard";
                continue;
            }
            EXPECT_NE(read_file(manager_log).find("saved "), std::string::npos) << read_file(manager_log);
            EXPECT_EQ(pasted.exit_code, 0) << pasted.err;
            const auto picture = decode_png(pasted.out);
            const auto file = decode_png(read_file(dir.path() + "/saved.png"));
            EXPECT_TRUE(picture && file);
            if (!picture || !file)
                continue;
            EXPECT_EQ(picture->width, file->width);
            EXPECT_EQ(picture->height, file->height);
            EXPECT_TRUE(picture->rgba == file->rgba);
        }
    }

    // Without a desktop the host hears of it, in the form of every operation error.
    TEST(ExitHandOver, HostWithoutADesktopIsToldSoAndExits)
    {
        TempDir dir;
        std::ofstream(dir.path() + "/host.lua") << script(dir.path(), 3);
        const RunResult host
            = run_host(dir.path() + "/host.lua", { "PATH=/usr/bin:/bin", "HOME=" + dir.path() });
        ASSERT_FALSE(host.timed_out);
        EXPECT_EQ(host.exit_code, 0) << host.err;
        EXPECT_EQ(read_file(dir.path() + "/status"),
            kSaved
                + "copy\tfalse\tValue of type () couldn't be pushed on the stack: Lua runtime error: no "
                  "clipboard: "
                  "WAYLAND_DISPLAY is not set and DISPLAY is not set.\n")
            << host.err;
    }

    // Data-control has no manager to hand over to, but a reader that had started when the host
    // exited gets the whole picture. The reader stops for a while after its first byte, with the
    // rest of a picture far larger than the pipes' buffers still to come.
    TEST(ExitHandOver, WaylandReaderThatHadStartedGetsTheWholePicture)
    {
        TempDir dir;
        SwayServer sway;
        ASSERT_FALSE(sway.socket().empty()) << sway.failure();
        const std::string marker = dir.path() + "/reading", out = dir.path() + "/pasted.png";
        const std::string reader
            = "(timeout 20 wl-paste --type image/png | { dd bs=1 count=1 status=none; touch " + marker
            + "; sleep 0.3; cat; } > " + out + ") &";
        const std::string after_copy = "os.execute(" + quoted(reader) + ")\n"
            + "for _ = 1, 400 do\n"
              "  local f = io.open("
            + quoted(marker)
            + ")\n"
              "  if f then f:close() break end\n"
              "  os.execute('sleep 0.05')\n"
              "end\n";
        std::ofstream(dir.path() + "/host.lua") << script(dir.path(), 90, after_copy);
        Env env = sway.env();
        env.push_back("HOME=" + dir.path());
        const RunResult host = run_host(dir.path() + "/host.lua", env);
        ASSERT_FALSE(host.timed_out);
        EXPECT_EQ(host.exit_code, 0) << host.err;
        EXPECT_EQ(read_file(dir.path() + "/status"), kSaved + kCopied) << host.err;
        ASSERT_TRUE(std::filesystem::exists(marker)) << "the reader did not start";

        const std::string file = read_file(dir.path() + "/saved.png");
        ASSERT_GT(file.size(), size_t(1) << 20) << "the picture is meant to outgrow the pipes";
        // The reader may still be writing its file.
        std::string pasted = read_file(out);
        for (int i = 0; i < 200 && pasted.size() < file.size(); ++i) {
            std::this_thread::sleep_for(50ms);
            pasted = read_file(out);
        }
        const auto picture = decode_png(pasted);
        const auto saved_picture = decode_png(file);
        ASSERT_TRUE(picture) << "got " << pasted.size() << " of " << file.size() << " bytes";
        ASSERT_TRUE(saved_picture);
        EXPECT_TRUE(picture->rgba == saved_picture->rgba);
    }

} // namespace
} // namespace generator::clipboard::test
