// What the thread that starts a job hears from it, and when a job counts as one to end, without
// display servers: the serving side is played by the test.

#include "clipboard/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    // These tests call the reporting methods a serving job would use and then ask Control what the
    // starter, or a program about to exit, learns from them. The table tests do both on one
    // thread, reports first, so the answer is either there when the wait begins or never comes.
    // The later tests cover ownership, with a clock the test moves by hand, and the hand-over at
    // exit, with one real second thread.
    struct WaitCase {
        const char* name;
        std::function<void(Control&)> serving_side; // runs before the starter waits
        std::chrono::milliseconds wait; // short where nothing answers: the starter gives up
        std::optional<std::string> error; // none: success
    };

    class ControlWaitConnected : public ::testing::TestWithParam<WaitCase> { };

    TEST_P(ControlWaitConnected, TellsTheStarterWhatHappened)
    {
        Control control { ServeOptions {} };
        // Everything is reported before the wait starts, so wait_connected has to answer from
        // recorded state and not only from being woken. The 10 s waits are limits that a passing
        // run does not use up.
        GetParam().serving_side(control);
        auto result = control.wait_connected(GetParam().wait);
        if (!GetParam().error) {
            EXPECT_TRUE(result) << result.error();
            return;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *GetParam().error);
        // A starter that gave up has told the job to end; one that heard of the failure has not.
        EXPECT_EQ(control.should_end(), GetParam().wait < 1s);
    }

    INSTANTIATE_TEST_SUITE_P(Outcomes, ControlWaitConnected,
        ::testing::Values(
            WaitCase { "Connected", [](Control& c) { c.connected(Backend::X11); }, 10s, std::nullopt },
            WaitCase { "AllDisplaysFailed",
                [](Control& c) {
                    // The reasons are kept in the order reported and joined with "and" in the
                    // final message.
                    c.attempt_failed("WAYLAND_DISPLAY is not set");
                    c.attempt_failed("DISPLAY :5 cannot be opened");
                    c.ended(c.no_clipboard());
                },
                10s, "no clipboard: WAYLAND_DISPLAY is not set and DISPLAY :5 cannot be opened" },
            // Superseded by a later copy before it connected: as good as replaced on the clipboard.
            WaitCase { "EndedByALaterJob",
                [](Control& c) {
                    // The order matters: the request to end comes first, so the error that follows
                    // is not passed on to the starter.
                    c.tell_to_end();
                    c.ended("no clipboard: DISPLAY :5 cannot be opened");
                },
                10s, std::nullopt },
            WaitCase { "NoAnswerNamesTheFailuresAndTheAttempt",
                [](Control& c) {
                    // A failed attempt keeps its own reason, while the one still open when the
                    // wait runs out is reported as not answering.
                    c.attempt_failed("WAYLAND_DISPLAY is not set");
                    c.attempt("DISPLAY :5");
                },
                50ms, "no clipboard: WAYLAND_DISPLAY is not set and DISPLAY :5 does not answer" },
            WaitCase { "NoAnswerBeforeAnyAttempt", [](Control&) {}, 50ms,
                "no clipboard: the display server does not answer" }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(Control, DeadlineAndEndRequestsStopCountingOnceTheClipboardIsOwned)
    {
        std::atomic<long long> now_ms { 0 };
        const auto start = std::chrono::steady_clock::now();
        ServeOptions options;
        // Time moves only when now_ms is changed, so the deadline is tested to the millisecond
        // without sleeping.
        options.clock = [&] { return start + std::chrono::milliseconds(now_ms.load()); };
        options.ownership_deadline = 5000ms;

        Control late { options };
        now_ms = 4999;
        EXPECT_FALSE(late.should_end());
        // The limit itself counts as past: 4999 ms is still in time, 5000 ms is not.
        now_ms = 5000;
        EXPECT_TRUE(late.should_end());
        EXPECT_FALSE(late.owning()) << "took the clipboard after its deadline";

        // Set back before the next Control is made, so that it too starts at time 0 with its full
        // 5000 ms ahead.
        now_ms = 0;
        Control owner { options };
        // owning does more than report: it claims ownership and answers whether the job may have
        // it. From here on neither the deadline nor a request to end counts.
        ASSERT_TRUE(owner.owning());
        now_ms = 60'000;
        owner.tell_to_end();
        EXPECT_FALSE(owner.should_end()) << "an owner ends only when replaced";

        now_ms = 0;
        Control told { options };
        // The same call as on the owner above, but made before ownership, and here it does stop
        // the job.
        told.tell_to_end();
        EXPECT_FALSE(told.owning()) << "took the clipboard after being told to end";
    }

    TEST(Control, ExitHandOverIsAskedOnlyOfJobsThatHaveAPicture)
    {
        // Never connected, so the request is turned down and the caller has nothing to wait for.
        Control connecting { ServeOptions {} };
        EXPECT_FALSE(connecting.request_exit());

        Control owner { ServeOptions {} };
        owner.connected(Backend::X11);
        ASSERT_TRUE(owner.owning());
        ASSERT_TRUE(owner.request_exit());
        EXPECT_TRUE(owner.exit_requested());
        // May run before or after the wait below begins, and the wait has to succeed either way.
        // The 20 s only bound a failing run.
        std::thread worker([&] { owner.handed_over(); });
        EXPECT_TRUE(owner.wait_handed_over(std::chrono::steady_clock::now() + 20s));
        worker.join();
        Control silent { ServeOptions {} };
        silent.connected(Backend::X11);
        ASSERT_TRUE(silent.request_exit());
        // Nobody reports a hand-over here, so the wait has to return false at its deadline and not
        // hold up the exit.
        EXPECT_FALSE(silent.wait_handed_over(std::chrono::steady_clock::now() + 10ms));

        Control ended { ServeOptions {} };
        ended.connected(Backend::X11);
        // Ends without an error. Having connected earlier is not enough, since a job that is over
        // can no longer hand anything on.
        ended.ended(std::nullopt);
        EXPECT_FALSE(ended.request_exit());
    }

} // namespace
} // namespace generator::clipboard::test
