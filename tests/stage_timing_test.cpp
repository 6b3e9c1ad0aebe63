#include "stage_timing.h"

#include <gtest/gtest.h>

namespace generator::timing {
namespace {

    using namespace std::chrono_literals;

    // A clock the test moves by hand.
    Clock::time_point g_now;
    Clock::time_point read_test_clock() { return g_now; }
    void advance(Clock::duration by) { g_now += by; }

    TEST(StageTiming, TimesOnlyCallsThatBeganWithASink)
    {
        StageTimes times;
        {
            // No sink when the call began: silent, even if one appears before it ends.
            CallTimer timer(&read_test_clock);
            StageScope scope(&timer, Stage::Drawing);
            set_sink(&times);
            advance(2ms);
        }
        {
            // A scope given no call is not timed either.
            StageScope scope(nullptr, Stage::Drawing);
            advance(2ms);
        }
        set_sink(nullptr);
        EXPECT_EQ(times[Stage::Drawing], 0ns);
    }

    TEST(StageTiming, NestedStagePausesTheOuterOne)
    {
        StageTimes times;
        set_sink(&times);
        {
            CallTimer timer(&read_test_clock);
            StageScope layout(&timer, Stage::Layout);
            advance(10ms);
            {
                StageScope fonts(&timer, Stage::FontSystem);
                advance(100ms);
            }
            advance(5ms);
        }
        set_sink(nullptr);
        EXPECT_EQ(times[Stage::FontSystem], 100ms);
        // Without the pause the outer stage would hold the inner one's 100 ms as well.
        EXPECT_EQ(times[Stage::Layout], 15ms);
        EXPECT_EQ(times[Stage::Drawing], 0ns);
    }

    TEST(StageTiming, EachCallAddsItsTimesWhenItEnds)
    {
        StageTimes times;
        set_sink(&times);
        for (int call = 0; call < 2; ++call) {
            CallTimer timer(&read_test_clock);
            StageScope write(&timer, Stage::Write);
            advance(3ms);
            EXPECT_EQ(times[Stage::Write], call * 3ms); // the running call's time is its own
        }
        set_sink(nullptr);
        EXPECT_EQ(times[Stage::Write], 6ms);
    }

} // namespace
} // namespace generator::timing
