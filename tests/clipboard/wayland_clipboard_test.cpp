// The Wayland backend against a real headless sway (data-control), read back by wl-paste.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "payload.h"
#include "process.h"
#include "servers.h"
#include "serving_thread.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    // One sway process serves the whole suite, while gtest builds a new fixture object for each
    // test, so changes to m_displays do not carry over.
    class WaylandClipboard : public ::testing::Test {
    protected:
        static void SetUpTestSuite() { s_server = std::make_unique<SwayServer>(); }
        static void TearDownTestSuite() { s_server.reset(); }

        void SetUp() override
        {
            // A fatal failure in SetUp keeps the test body from running against a server that did
            // not start.
            ASSERT_FALSE(s_server->socket().empty()) << s_server->failure();
            m_displays.wayland_socket = s_server->socket();
        }

        std::unique_ptr<ServingThread> serve(std::vector<uint8_t> data, ServeOptions options = {})
        {
            auto thread = std::make_unique<ServingThread>(
                std::move(data), m_displays,
                [] {
                    // Clearing the clipboard from another client replaces our offer, which is what
                    // makes the facility return. The timeout bounds the command if the compositor
                    // hangs.
                    run({ "timeout", "20", "wl-copy", "--clear" }, env());
                },
                std::move(options));
            // Returns to the test only once the content is offered, so readers started afterwards
            // find it. If serving failed, the optional is empty and the message carries the
            // facility's error.
            EXPECT_EQ(thread->wait_serving(), Backend::WaylandWlrDataControl) << thread->error().value_or("");
            return thread;
        }

        static Env env() { return s_server->env(); }

        static RunResult paste(const std::string& type = "image/png")
        {
            // Without --no-newline wl-paste may append a newline, and the byte comparisons would
            // fail.
            return run({ "timeout", "20", "wl-paste", "--no-newline", "--type", type }, env());
        }

        static std::unique_ptr<SwayServer> s_server;
        Displays m_displays;
    };

    std::unique_ptr<SwayServer> WaylandClipboard::s_server;

    TEST_F(WaylandClipboard, SwayOffersWlrDataControl)
    {
        EXPECT_EQ(detect_backend(m_displays), Backend::WaylandWlrDataControl);
    }

    TEST_F(WaylandClipboard, ReadsBackByteIdenticalAtEverySize)
    {
        // Below and above one pipe buffer (64 KiB) and far above it.
        for (size_t size : { size_t(0), size_t(1), size_t(65537), size_t(3 << 20), size_t(20 << 20) }) {
            SCOPED_TRACE(size);
            const auto data = payload(size, uint32_t(size));
            // Destroyed at the end of each round, which replaces and joins this owner before the
            // next size is offered.
            auto serving = serve(data);
            const RunResult types = run({ "timeout", "20", "wl-paste", "--list-types" }, env());
            EXPECT_EQ(types.out, "image/png\n");
            const RunResult read = paste();
            EXPECT_EQ(read.exit_code, 0) << read.err;
            EXPECT_EQ(read.out.size(), data.size());
            // Compared as a bool, so a mismatch does not print up to 20 MiB of binary data.
            EXPECT_TRUE(read.out == as_string(data));
        }
    }

    TEST_F(WaylandClipboard, ServesSeveralReadersAtOnce)
    {
        const auto data = payload(5 << 20);
        auto serving = serve(data);
        constexpr int readers = 8;
        std::vector<RunResult> results(readers);
        std::vector<std::thread> threads;
        // results already has its full size and each thread writes only its own element, so no
        // lock is needed; the joins below come before the reads.
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&, i] { results[i] = paste(); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& result : results) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_TRUE(result.out == as_string(data)) << "got " << result.out.size() << " bytes";
        }
    }

    // The reader's pipe breaks under the writer: with SIGPIPE at its default action that would end the
    // whole process (this test process, or the editor).
    TEST_F(WaylandClipboard, ReaderThatClosesEarlyLeavesTheProcessAndTheOwnerRunning)
    {
        struct sigaction current { };
        // With a null new action this only queries the current one.
        sigaction(SIGPIPE, nullptr, &current);
        ASSERT_EQ(current.sa_handler, SIG_DFL) << "the test would not notice a SIGPIPE";

        const auto data = payload(5 << 20);
        auto serving = serve(data);
        for (int i = 0; i < 3; ++i) {
            // head exits after 1000 bytes and wl-paste then dies on its closed stdout. 5 MiB is
            // far more than the pipes in between can hold, so the owner is still writing when its
            // reader goes away.
            const RunResult early
                = run({ "sh", "-c", "timeout 20 wl-paste --type image/png | head -c 1000 | wc -c" }, env());
            EXPECT_EQ(early.out, "1000\n");
        }
        // Both halves matter: the owner did not end, and it can still deliver the full content to
        // a new reader.
        EXPECT_FALSE(serving->wait_finished(0ms));
        EXPECT_TRUE(paste().out == as_string(data));
    }

    // Replacement while a reader is still being served: the reader gets the whole picture, then the
    // owner ends.
    TEST_F(WaylandClipboard, FinishesARunningReaderAfterBeingReplaced)
    {
        const auto data = payload(4 << 20);
        auto serving = serve(data);
        const std::string marker
            = std::filesystem::temp_directory_path() / ("clipboard-marker-" + std::to_string(getpid()));
        // A marker left by an earlier process with the same pid would end the wait below before
        // the reader has started.
        std::filesystem::remove(marker);
        RunResult slow;
        std::thread reader([&] {
            // dd passes on one byte, which proves that the transfer has begun, and only then is
            // the marker created. The sleep holds back the rest while the clipboard is cleared,
            // and cat drains it afterwards. dd and cat write to the same stdout, so slow.out
            // should hold the whole picture.
            slow = run({ "sh", "-c",
                           "timeout 20 wl-paste --type image/png | { dd bs=1 count=1 status=none; touch "
                               + marker + "; sleep 1; cat; }" },
                env());
        });
        // Polls for at most 1000 * 10 ms = 10 s plus overhead, so a reader that never starts fails
        // the check below instead of hanging the test.
        for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(marker));
        run({ "timeout", "20", "wl-copy", "--clear" }, env());
        // slow is written by the reader thread and may be read only after this join.
        reader.join();
        std::filesystem::remove(marker);
        EXPECT_TRUE(slow.out == as_string(data)) << "got " << slow.out.size() << " bytes";
        EXPECT_TRUE(serving->wait_finished(10s));
        EXPECT_EQ(serving->error(), std::nullopt);
    }

    // A reader that stops taking data must not keep a replaced owner alive.
    TEST_F(WaylandClipboard, StalledReaderIsDroppedAfterTheStallTimeout)
    {
        ServeOptions options;
        // Short enough for the stall to expire well within the 10 s wait at the end.
        options.stall_timeout = 1500ms;
        auto serving = serve(payload(4 << 20), options);
        // wl-paste blocks on its full stdout, so it stops reading from us.
        Child stalled({ "sh", "-c", "wl-paste --type image/png | sleep 60" }, env());
        // Gives the reader time to fill its pipes and block, so that the replacement hits a
        // transfer already in progress.
        std::this_thread::sleep_for(300ms);
        run({ "timeout", "20", "wl-copy", "--clear" }, env());
        EXPECT_TRUE(serving->wait_finished(10s));
    }

    TEST_F(WaylandClipboard, ReplacementByWlCopyEndsTheOwnerAndFreesEverything)
    {
        // Baselines from before the owner exists; the counts after the inner block must come back
        // to exactly these.
        const size_t threads_before = thread_count();
        const size_t fds_before = open_fd_count();
        {
            auto serving = serve(payload(600 * 1024));
            // Serving may cost only the one thread that ServingThread starts.
            EXPECT_EQ(thread_count(), threads_before + 1);
            // In the foreground wl-copy stays our child and keeps offering its text, which the
            // paste below needs.
            Child writer({ "timeout", "20", "wl-copy", "--foreground", "replaced" }, env());
            EXPECT_TRUE(serving->wait_finished(10s));
            EXPECT_EQ(serving->error(), std::nullopt);
            EXPECT_EQ(paste("text/plain").out, "replaced");
        }
        // The inner block has ended, so the serving thread is joined and whatever it still held
        // would show up here.
        EXPECT_EQ(thread_count(), threads_before);
        EXPECT_EQ(open_fd_count(), fds_before);
    }

    TEST_F(WaylandClipboard, SecondServeReplacesTheFirst)
    {
        auto first = serve(payload(1000, 1));
        // Both payloads are 1000 bytes long, so only the contents can tell which owner answered
        // the paste.
        const auto second_data = payload(1000, 2);
        auto second = serve(second_data);
        EXPECT_TRUE(first->wait_finished(10s));
        EXPECT_EQ(first->error(), std::nullopt);
        EXPECT_FALSE(second->wait_finished(0ms));
        EXPECT_TRUE(paste().out == as_string(second_data));
    }

} // namespace
} // namespace generator::clipboard::test
