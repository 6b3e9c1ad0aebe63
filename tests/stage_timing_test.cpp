#include "stage_timing.h"

#include <gtest/gtest.h>
#include <thread>

namespace generator::timing {
namespace {

    using namespace std::chrono_literals;

    TEST(StageTiming, OffByDefault)
{
    // A scope opened while no sink is set stays silent, even if a sink appears before it closes.
    StageTimes times;
    {
        StageScope scope(Stage::Drawing);
        set_sink(&times);
        std::this_thread::sleep_for(2ms);
    }
    set_sink(nullptr);
    EXPECT_EQ(times[Stage::Drawing], 0ns);
}

TEST(StageTiming, NestedStagePausesTheOuterOne)
    {
        StageTimes times;
        set_sink(&times);
        {
            StageScope layout(Stage::Layout);
            std::this_thread::sleep_for(10ms);
            {
                StageScope fonts(Stage::FontSystem);
                std::this_thread::sleep_for(100ms);
            }
        }
        set_sink(nullptr);
        EXPECT_GE(times[Stage::FontSystem], 100ms);
        EXPECT_GE(times[Stage::Layout], 10ms);
        // Without the pause the outer stage would hold the inner one's 100 ms as well.
        EXPECT_LT(times[Stage::Layout], 100ms);
        EXPECT_EQ(times[Stage::Drawing], 0ns);
    }

} // namespace
} // namespace generator::timing
