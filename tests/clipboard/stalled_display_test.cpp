// Display servers that accept connections and then say nothing (stopped with SIGSTOP): copies
// neither hang the caller nor leave workers piling up, and a job that has not taken the clipboard
// by its deadline (on an injected clock) or before a later copy ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "copy.h"
#include "payload.h"
#include "process.h"
#include "servers.h"
#include "serving_thread.h"
#include "x11_client.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    // steady_clock moved on by hand.
    class FakeClock {
    public:
        ServeOptions::Clock function()
        {
            return [this] { return m_start + std::chrono::milliseconds(m_offset_ms.load()); };
        }
        void advance(std::chrono::milliseconds by) { m_offset_ms += by.count(); }

    private:
        std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
        std::atomic<long long> m_offset_ms { 0 };
    };

    bool comes_true(const std::atomic<bool>& flag, std::chrono::milliseconds deadline = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!flag) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The copy path of the module, with the desktop taken from the environment.
    void use_only(const std::string& name, const std::string& value)
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv(name.c_str(), value.c_str(), 1);
    }

    Result<void, HostError> copy(std::vector<uint8_t> png)
    {
        return start_clipboard_worker(ClipboardImage { 1, 1, std::move(png) });
    }

    class StoppedXServer : public ::testing::Test {
    protected:
        void SetUp() override { ASSERT_FALSE(m_xvfb.display().empty()) << m_xvfb.failure(); }
        // A test that fails while the server is stopped must not leave it stopped for the rest.
        void TearDown() override { m_xvfb.signal(SIGCONT); }

        Displays displays() const { return Displays { "", m_xvfb.display(), "" }; }

        XvfbServer m_xvfb;
    };

    TEST_F(StoppedXServer, CopiesFailWithoutPilingUpWorkersAndWorkAgainOnceItResumes)
    {
        use_only("DISPLAY", m_xvfb.display());
        const size_t threads_before = thread_count();
        const size_t fds_before = open_fd_count();
        m_xvfb.signal(SIGSTOP);
        const std::string message
            = "no clipboard: WAYLAND_DISPLAY is not set and DISPLAY " + m_xvfb.display() + " does not answer";
        for (int i = 0; i < 50; ++i) {
            auto copied = copy(payload(100));
            ASSERT_FALSE(copied) << "copy " << i;
            EXPECT_EQ(copied.error().message, message) << "copy " << i;
        }
        // The first attempt hangs in xcb's connection setup until the server goes on; no other
        // copy starts one beside it.
        EXPECT_TRUE(threads_come_down_to(threads_before + 1)) << thread_names();
        EXPECT_LE(open_fd_count(), fds_before + 4);

        m_xvfb.signal(SIGCONT);
        EXPECT_TRUE(threads_come_down_to(threads_before))
            << "the hanging attempt did not end: " << thread_names();
        EXPECT_EQ(open_fd_count(), fds_before);

        const auto data = payload(1000);
        ASSERT_TRUE(copy(data));
        RunResult read;
        for (int attempt = 0; attempt < 100 && read.out.empty(); ++attempt) {
            read = run({ "timeout", "20", "xclip", "-selection", "clipboard", "-t", "image/png", "-o" },
                m_xvfb.env());
            if (read.out.empty())
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(read.out == as_string(data));
        X11Client(m_xvfb.display()).take_clipboard();
        EXPECT_TRUE(threads_come_down_to(threads_before)) << thread_names();
    }

    // The server stops right after the connection is made, so the job waits for the answers it
    // needs to take the clipboard.
    TEST_F(StoppedXServer, JobThatHasNotTakenTheClipboardEndsAtItsDeadline)
    {
        FakeClock clock;
        std::atomic<bool> connected = false;
        ServeOptions options;
        options.clock = clock.function();
        options.on_connected = [&](Backend) {
            m_xvfb.signal(SIGSTOP);
            connected = true;
        };
        ServingThread serving(payload(100), displays(), nullptr, options);
        ASSERT_TRUE(comes_true(connected));

        clock.advance(options.ownership_deadline - 1ms);
        EXPECT_FALSE(serving.wait_finished(300ms)) << "ended before its deadline";
        clock.advance(1ms);
        ASSERT_TRUE(serving.wait_finished(20s)) << "still waiting after its deadline";
        EXPECT_TRUE(serving.error());

        m_xvfb.signal(SIGCONT);
        X11Client client(m_xvfb.display());
        EXPECT_EQ(client.request(client.atom("TARGETS"), client.atom("TEST_TARGETS")), XCB_NONE)
            << "the ended job owns the clipboard";
    }

    TEST_F(StoppedXServer, LaterJobEndsTheJobsThatHaveNotTakenTheClipboard)
    {
        FakeClock clock; // never moves: only the later job can end the first
        std::atomic<bool> connected = false;
        ServeOptions options;
        options.clock = clock.function();
        options.on_connected = [&](Backend) {
            m_xvfb.signal(SIGSTOP);
            connected = true;
        };
        ServingThread waiting(payload(100), displays(), nullptr, options);
        ASSERT_TRUE(comes_true(connected));
        EXPECT_FALSE(waiting.wait_finished(300ms));

        auto later = Job::create(payload(100), displays());
        EXPECT_TRUE(waiting.wait_finished(20s)) << "the later job did not end it";
        later.reset();
        m_xvfb.signal(SIGCONT);
    }

    // With the display answering all along: a job whose successor is made between its connection
    // and taking the clipboard ends without taking it.
    TEST(ServingXServer, JobToldToEndBeforeTakingTheClipboardLeavesItAlone)
    {
        XvfbServer xvfb;
        ASSERT_FALSE(xvfb.display().empty()) << xvfb.failure();
        const Displays displays { "", xvfb.display(), "" };
        std::shared_ptr<Job> later;
        ServeOptions options;
        options.on_connected = [&](Backend) { later = Job::create(payload(100), displays); };
        ServingThread first(
            payload(100), displays, [&] { X11Client(xvfb.display()).take_clipboard(); }, options);
        ASSERT_TRUE(first.wait_finished(20s)) << "the first job took the clipboard";
        EXPECT_TRUE(first.error());
        X11Client client(xvfb.display());
        EXPECT_EQ(client.request(client.atom("TARGETS"), client.atom("TEST_TARGETS")), XCB_NONE);
    }

    // A stopped compositor: each copy says so after its wait, and its worker ends at once.
    TEST(StoppedCompositor, CopiesFailAndTheirWorkersEnd)
    {
        SwayServer sway;
        ASSERT_FALSE(sway.socket().empty()) << sway.failure();
        use_only("WAYLAND_DISPLAY", sway.socket());
        const size_t threads_before = thread_count();
        sway.signal(SIGSTOP);
        for (int i = 0; i < 3; ++i) {
            auto copied = copy(payload(100));
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().message,
                "no clipboard: WAYLAND_DISPLAY " + sway.socket() + " does not answer");
            EXPECT_TRUE(threads_come_down_to(threads_before)) << thread_names();
        }
        sway.signal(SIGCONT);

        const auto data = payload(1000);
        ASSERT_TRUE(copy(data));
        const RunResult read
            = run({ "timeout", "20", "wl-paste", "--no-newline", "--type", "image/png" }, sway.env());
        EXPECT_TRUE(read.out == as_string(data));
        run({ "timeout", "20", "wl-copy", "--clear" }, sway.env());
        EXPECT_TRUE(threads_come_down_to(threads_before)) << thread_names();
    }

} // namespace
} // namespace generator::clipboard::test
