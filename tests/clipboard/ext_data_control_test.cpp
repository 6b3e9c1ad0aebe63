// The Wayland paths that sway 1.7 cannot show, against the fake compositor: ext-data-control
// (preferred over wlr when both are offered) and a compositor without data-control.

#include <gtest/gtest.h>

#include <fstream>

#include "payload.h"
#include "process.h"
#include "servers.h"
#include "serving_thread.h"
#include "x11_client.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    std::string read_file(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    TEST(ExtDataControl, PreferredOverWlrAndServesReadersAtOnceThenReleasesEverything)
    {
        FakeCompositor compositor("both");
        ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
        Displays displays;
        displays.wayland_socket = compositor.socket();
        EXPECT_EQ(detect_backend(displays), Backend::WaylandExtDataControl);

        const auto data = payload(3 << 20);
        {
            // The fake reads two pipes at once, then cancels the source, which must end the owner.
            ServingThread serving(data, displays, nullptr);
            EXPECT_EQ(serving.wait_serving(), Backend::WaylandExtDataControl) << serving.error().value_or("");
            EXPECT_TRUE(serving.wait_finished(20s));
            EXPECT_EQ(serving.error(), std::nullopt);
        }
        // Every object is destroyed by its own request before the connection goes, the handed offer
        // included: the fake logs objects that are only cleaned up for a vanished client after
        // "client gone".
        ASSERT_TRUE(compositor.wait_for_line("client gone", 5s)) << compositor.log();
        // Probing the compositor (detect_backend) was a client of its own; the serving one came last.
        const std::string log = compositor.log();
        const size_t start = log.rfind("bound ext_data_control_manager_v1");
        const size_t gone = log.find("client gone\n", start);
        for (const char* line :
            { "offer image/png", "selection set with 1 type(s)", "cancelled", "offer destroyed",
                "source destroyed", "device destroyed", "manager destroyed", "seat released" })
            EXPECT_LT(log.find(std::string(line) + "\n", start), gone) << line << "\n" << log;
        EXPECT_EQ(compositor.log().find("zwlr"), std::string::npos) << compositor.log();
        for (int reader = 0; reader < 2; ++reader) {
            const std::string received = read_file(compositor.dir() + "/received-" + std::to_string(reader));
            EXPECT_EQ(received.size(), data.size());
            EXPECT_TRUE(received == as_string(data)) << "reader " << reader;
        }
    }

    TEST(ExtDataControl, WlrIsTakenWhenExtIsMissing)
    {
        FakeCompositor compositor("wlr");
        ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
        Displays displays;
        displays.wayland_socket = compositor.socket();
        EXPECT_EQ(detect_backend(displays), Backend::WaylandWlrDataControl);
    }

    // GNOME and Weston offer no data-control: their XWayland carries the picture instead.
    TEST(ExtDataControl, CompositorWithoutDataControlLeavesX11)
    {
        FakeCompositor compositor("none");
        ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
        XvfbServer xvfb;
        ASSERT_FALSE(xvfb.display().empty()) << xvfb.failure();
        Displays displays { compositor.socket(), xvfb.display(), "" };
        EXPECT_EQ(detect_backend(displays), Backend::X11);
        Displays wayland_only { compositor.socket(), "", "" };
        EXPECT_EQ(detect_backend(wayland_only), Backend::None);
        EXPECT_FALSE(serve_png_until_replaced(payload(10), wayland_only));

        const auto data = payload(1000);
        ServingThread serving(data, displays, [&] { X11Client(xvfb.display()).take_clipboard(); });
        EXPECT_EQ(serving.wait_serving(), Backend::X11);
        const RunResult read = run(
            { "timeout", "20", "xclip", "-selection", "clipboard", "-t", "image/png", "-o" }, xvfb.env());
        EXPECT_TRUE(read.out == as_string(data));
    }

} // namespace
} // namespace generator::clipboard::test
