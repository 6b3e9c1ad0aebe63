// copy_into_clipboard end to end: render, hand over, paste back with xclip and wl-paste.

#include "copy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "canvas/png.h"
#include "png_decode.h"
#include "process.h"
#include "servers.h"
#include "snapshot.h"
#include "x11_client.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    // Both sides of a comparison come from separate renders of these settings, one through
    // take_snapshot and one inside copy_into_clipboard, so the tests rely on equal settings giving
    // equal pixels. Without bg_color the picture must come out opaque, which the first test
    // checks.
    config::TakeSnapshotParams picture(std::optional<std::string> bg_color = std::nullopt)
    {
        config::TakeSnapshotParams p;
        p.mac_window_bar = true;
        p.watermark = "generator";
        p.code_font_family = "DejaVu Sans Mono";
        p.watermark_font_family = "DejaVu Sans";
        p.code = "fn main() {\n    println!(\"clipboard\");\n}\n";
        p.code_file_path = "/nonexistent/main.rs";
        p.extension = "rs";
        p.themes_folder = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";
        p.fonts_folder = "/nonexistent/fonts";
        p.theme = "pipeline";
        p.bg_theme = "default";
        p.bg_color = std::move(bg_color);
        p.file_path = "src/main.rs";
        p.breadcrumbs_separator = " > ";
        p.has_breadcrumbs = true;
        p.start_line_number = 1;
        return p;
    }

    // Worker threads are detached: the only way to see one end is the process's thread count.
    // Generous deadlines, for machines under load.
    template<typename Holds> bool thread_count_comes_to(Holds holds, std::chrono::milliseconds deadline = 30s)
    {
        // The condition is checked before the clock, so a count that already fits passes at once,
        // even with a zero deadline. The steady clock keeps a system time change from stretching
        // or cutting the wait.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!holds(thread_count())) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // An exact count also fails when a worker is missing, so this form proves that one is still
    // alive. The upper bound in threads_at_most cannot show that.
    bool threads_become(size_t count)
    {
        return thread_count_comes_to([count](size_t now) { return now == count; });
    }
    // For threads that must have ended: a thread that was running when the count was taken may end
    // meanwhile too.
    bool threads_at_most(size_t count)
    {
        return thread_count_comes_to([count](size_t now) { return now <= count; });
    }

    enum class Desktop { X11, Wayland };

    // Each test runs once per Desktop value. SetUp points the environment at one server and counts
    // threads, the test body copies and pastes, and TearDown takes the selection away so that the
    // worker ends before the next test counts.
    class CopyIntoClipboard : public ::testing::TestWithParam<Desktop> {
    protected:
        static void SetUpTestSuite()
        {
            // Both servers start once and serve the whole suite, whichever desktop a test picks.
            // They are static because googletest builds a new fixture object for each test.
            s_xvfb = std::make_unique<XvfbServer>();
            s_sway = std::make_unique<SwayServer>();
        }
        static void TearDownTestSuite()
        {
            s_sway.reset();
            s_xvfb.reset();
        }

        // The worker reads the desktop from the environment of the calling thread, as in the editor.
        void SetUp() override
        {
            // A fatal failure in SetUp keeps the test body from running, so a server that did not
            // start is reported with its own reason and not as a failed paste.
            ASSERT_FALSE(s_xvfb->display().empty()) << s_xvfb->failure();
            ASSERT_FALSE(s_sway->socket().empty()) << s_sway->failure();
            // Both variables are cleared first, because the previous test may have set the other
            // one and the copy would then find two desktops to choose from.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (GetParam() == Desktop::X11)
                setenv("DISPLAY", s_xvfb->display().c_str(), 1);
            else
                setenv("WAYLAND_DISPLAY", s_sway->socket().c_str(), 1);
            // Taken before the test copies anything, so one serving worker shows as this count
            // plus one.
            m_threads_before = thread_count();
        }

        void TearDown() override
        {
            // A worker serves until its selection is replaced, so this has to come before the
            // count. In the other order the wait would run to its 30 second deadline and fail.
            take_clipboard_away();
            EXPECT_TRUE(threads_at_most(m_threads_before)) << "a worker outlived its picture";
        }

        void take_clipboard_away()
        {
            if (GetParam() == Desktop::X11)
                X11Client(s_xvfb->display()).take_clipboard();
            else
                run({ "timeout", "20", "wl-copy", "--clear" }, s_sway->env());
        }

        // The worker may still be encoding when the call has returned: a reader retries until the
        // picture is there.
        std::optional<DecodedPng> paste()
        {
            const std::vector<std::string> argv = GetParam() == Desktop::X11
                ? std::vector<std::string> { "timeout", "20", "xclip", "-selection", "clipboard", "-t",
                      "image/png", "-o" }
                : std::vector<std::string> { "timeout", "20", "wl-paste", "--no-newline", "--type",
                      "image/png" };
            const Env env = GetParam() == Desktop::X11 ? s_xvfb->env() : s_sway->env();
            // Up to 100 tries with 50 ms between them give about 5 seconds of pauses, plus the
            // time the tools take. A successful exit with empty output counts as not ready yet,
            // but the first output with bytes is final: if it does not decode, it is not retried.
            for (int attempt = 0; attempt < 100; ++attempt) {
                const RunResult result = run(argv, env);
                if (result.exit_code == 0 && !result.out.empty())
                    return decode_png(result.out);
                std::this_thread::sleep_for(50ms);
            }
            return std::nullopt;
        }

        static std::unique_ptr<XvfbServer> s_xvfb;
        static std::unique_ptr<SwayServer> s_sway;
        size_t m_threads_before = 0;
    };

    std::unique_ptr<XvfbServer> CopyIntoClipboard::s_xvfb;
    std::unique_ptr<SwayServer> CopyIntoClipboard::s_sway;

    TEST_P(CopyIntoClipboard, OpaquePicturePastesWithTheCanvasPixels)
    {
        auto canvas = take_snapshot(picture());
        ASSERT_TRUE(canvas) << canvas.error().message();
        // The pasted PNG decodes to straight alpha, yet it can be compared with premultiplied
        // values here because the two are equal at alpha 255. The loop below checks that
        // precondition on every fourth byte, starting at index 3, the alpha of each RGBA pixel.
        const auto expected = canvas->to_rgba_premultiplied();
        for (size_t i = 3; i < expected.size(); i += 4)
            ASSERT_EQ(expected[i], 255) << "the fixture is meant to be opaque";

        auto copied = copy_into_clipboard(picture());
        ASSERT_TRUE(copied) << copied.error().message;
        const auto pasted = paste();
        ASSERT_TRUE(pasted);
        // Returned while its worker goes on serving (the encoder's own threads have ended by now).
        EXPECT_TRUE(threads_become(m_threads_before + 1)) << thread_names();
        // The sizes are compared apart from the bytes because equal bytes do not prove an equal
        // shape: 2 by 8 and 4 by 4 pixels both take 64 bytes.
        EXPECT_EQ(pasted->width, canvas->width());
        EXPECT_EQ(pasted->height, canvas->height());
        EXPECT_TRUE(pasted->rgba == expected);
    }

    // PNG holds straight alpha: a translucent picture pastes with the same pixels as the saved file,
    // not with the canvas's darker premultiplied values.
    TEST_P(CopyIntoClipboard, TranslucentPicturePastesWithTheSavedFilesPixels)
    {
        auto canvas = take_snapshot(picture("#3366cc80"));
        ASSERT_TRUE(canvas) << canvas.error().message();
        // The expected pixels go through the encoder and back, so they carry the same rounding as
        // the pasted ones. For example, a channel of 200 at alpha 128 is about 100 premultiplied
        // and returns to about 200 in the file.
        auto file = canvas::encode_png(*canvas);
        ASSERT_TRUE(file);
        const auto saved = decode_png(std::string(file->begin(), file->end()));
        ASSERT_TRUE(saved);
        // If the two forms were equal, the final comparison would also pass for a clipboard that
        // held premultiplied values.
        ASSERT_FALSE(saved->rgba == canvas->to_rgba_premultiplied())
            << "the fixture is meant to be translucent";

        ASSERT_TRUE(copy_into_clipboard(picture("#3366cc80")));
        const auto pasted = paste();
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->width, saved->width);
        EXPECT_TRUE(pasted->rgba == saved->rgba);
    }

    TEST_P(CopyIntoClipboard, SecondCopyReplacesTheFirst)
    {
        ASSERT_TRUE(copy_into_clipboard(picture()));
        // Waiting for the first picture makes sure its worker is serving, so the second copy has
        // to displace a live owner.
        ASSERT_TRUE(paste());
        auto taller = picture();
        // The extra code line makes the second picture taller, so its height alone tells which of
        // the two was pasted.
        taller.code += "// one more line\n";
        auto canvas = take_snapshot(taller);
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(copy_into_clipboard(taller));
        // Two live workers would give the earlier count plus two. That the remaining one serves
        // the new picture is shown by the paste that follows.
        EXPECT_TRUE(threads_at_most(m_threads_before + 1)) << "the first worker did not end";
        const auto pasted = paste();
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->height, canvas->height());
    }

    TEST_P(CopyIntoClipboard, RenderFailureIsReturnedAndLeavesTheClipboardAlone)
    {
        const bool x11 = GetParam() == Desktop::X11;
        // The -quiet and --foreground options keep xclip and wl-copy from moving to the
        // background, so the process held by owner is the one that serves the text. xclip reads
        // its text from standard input, hence the shell pipe.
        Child owner(x11 ? std::vector<std::string> { "sh", "-c",
                        "printf before | timeout 30 xclip -selection clipboard -i -quiet" }
                        : std::vector<std::string> { "timeout", "30", "wl-copy", "--foreground", "before" },
            x11 ? s_xvfb->env() : s_sway->env());
        const std::vector<std::string> paste_text = x11
            ? std::vector<std::string> { "timeout", "20", "xclip", "-selection", "clipboard", "-t",
                  "UTF8_STRING", "-o" }
            : std::vector<std::string> { "timeout", "20", "wl-paste", "--no-newline", "--type",
                  "text/plain" };
        // The owner starts alongside the test, so the text is polled until it arrives. Without
        // this wait, the last check could fail merely because the text had not been offered yet.
        bool owned = false;
        for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
            owned = run(paste_text, x11 ? s_xvfb->env() : s_sway->env()).out == "before";
            if (!owned)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(owned) << "the other program did not take the clipboard";

        auto broken = picture();
        broken.theme = "no-such-theme";
        // Rendering the same broken settings directly gives the expected message, so the test
        // holds copy_into_clipboard to passing the render error on unchanged, without fixing its
        // wording here.
        auto expected = take_snapshot(broken);
        ASSERT_FALSE(expected);
        auto copied = copy_into_clipboard(broken);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().message, expected.error().message());
        // Libraries' own helper threads may come and go meanwhile; a worker would stay.
        EXPECT_TRUE(threads_at_most(m_threads_before)) << thread_names();
        EXPECT_EQ(run(paste_text, x11 ? s_xvfb->env() : s_sway->env()).out, "before");
    }

    // The lambda ends the test names in X11 or Wayland, where googletest would otherwise use the
    // indexes 0 and 1.
    INSTANTIATE_TEST_SUITE_P(Desktops, CopyIntoClipboard, ::testing::Values(Desktop::X11, Desktop::Wayland),
        [](const auto& info) { return info.param == Desktop::X11 ? "X11" : "Wayland"; });

    // Nothing would ever be copied: the call says so, naming each display it tried, and leaves no
    // worker behind.
    TEST(CopyWithoutDesktop, IsAnErrorNamingWhatWasTried)
    {
        FakeCompositor without_data_control("none");
        ASSERT_FALSE(without_data_control.socket().empty()) << without_data_control.failure();
        // What a crashed X server leaves: its socket file, which refuses connections.
        const std::string crashed = ":64998";
        // The number must match the display above: X clients look for the local display :N at the
        // socket file XN in this folder.
        const std::string crashed_socket = "/tmp/.X11-unix/X64998";
        {
            mkdir("/tmp/.X11-unix", 01777);
            // A file left by an interrupted run would make bind fail with an address already in
            // use.
            unlink(crashed_socket.c_str());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            crashed_socket.copy(address.sun_path, sizeof address.sun_path - 1);
            // bind creates the socket file and close leaves it behind. As listen is not called,
            // connecting to it is refused.
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(fd);
        }

        // An empty optional means that the variable stays unset for that row. The message is
        // compared whole, so it pins the wording and the order, with Wayland's reason before
        // X11's.
        struct Case {
            std::string name;
            std::optional<std::string> display, wayland, runtime_dir;
            std::string message;
        };
        const Case rows[] = {
            { "nothing set", {}, {}, {}, "no clipboard: WAYLAND_DISPLAY is not set and DISPLAY is not set" },
            { "nobody serves them", ":65000", "/nonexistent/wayland-0", {},
                "no clipboard: WAYLAND_DISPLAY /nonexistent/wayland-0 cannot be reached and DISPLAY :65000 "
                "cannot be opened" },
            { "a crashed X server", crashed, {}, {},
                "no clipboard: WAYLAND_DISPLAY is not set and DISPLAY " + crashed + " cannot be opened" },
            { "a relative Wayland name without a runtime folder", {}, "wayland-7", {},
                "no clipboard: WAYLAND_DISPLAY wayland-7 cannot be found (XDG_RUNTIME_DIR is not set) and "
                "DISPLAY is not set" },
            { "a compositor without data-control", {}, "wayland-fake", without_data_control.dir(),
                "no clipboard: WAYLAND_DISPLAY wayland-fake offers no data-control clipboard and DISPLAY is "
                "not "
                "set" },
        };
        for (const Case& row : rows) {
            SCOPED_TRACE(row.name);
            // The rows share one process environment. Without this reset, the Wayland path of the
            // second row would still be set in the third, which expects it to be unset.
            for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" })
                unsetenv(name);
            if (row.display)
                setenv("DISPLAY", row.display->c_str(), 1);
            if (row.wayland)
                setenv("WAYLAND_DISPLAY", row.wayland->c_str(), 1);
            if (row.runtime_dir)
                setenv("XDG_RUNTIME_DIR", row.runtime_dir->c_str(), 1);
            // Counted anew for each row, so that threads left over from setup or an earlier row
            // are not taken for a worker of this one.
            const size_t before = thread_count();
            const std::string names_before = thread_names();
            auto copied = copy_into_clipboard(picture());
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().message, row.message);
            EXPECT_TRUE(threads_at_most(before)) << "before: " << names_before << "; now: " << thread_names();
        }
        // The last row pointed this at the fake compositor's own folder, which later tests in the
        // same process should not inherit.
        unsetenv("XDG_RUNTIME_DIR");
        unlink(crashed_socket.c_str());
    }

} // namespace
} // namespace generator::clipboard::test
