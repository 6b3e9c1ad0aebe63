#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "../util/pinned_to_one_cpu.h"
#include "canvas/workers.h"

using namespace generator::canvas;

TEST(Workers, EveryTaskRunsOnceInEveryJob)
{
    for (unsigned threads : { 1u, 2u, 5u }) {
        Workers workers(threads);
        EXPECT_EQ(workers.threads(), threads);
        // Several jobs on the same helpers, of sizes below, at and above the thread count.
        for (size_t count : { size_t(0), size_t(1), size_t(3), size_t(5), size_t(1000) }) {
            std::vector<std::atomic<int>> runs(count);
            workers.run(count, [&](size_t i) { runs[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i << " of " << count;
        }
    }
}

namespace {
size_t thread_count()
{
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != decltype(it)(); ++it)
        ++n;
    return n;
}

// A thread that ended leaves the process's task list a moment after: poll.
bool count_falls_to(size_t n)
{
    for (int i = 0; i < 500 && thread_count() > n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return thread_count() <= n;
}
} // namespace

TEST(Workers, JobsSpreadOverThreadsAndHelpersEndWithTheObject)
{
    size_t const before = thread_count();
    {
        Workers workers(4);
        std::atomic<int> waiting { 0 };
        std::vector<std::thread::id> ids(4);
        // Four tasks that each wait for all four to have started can only finish on four threads.
        workers.run(4, [&](size_t i) {
            ids[i] = std::this_thread::get_id();
            waiting.fetch_add(1);
            while (waiting.load() < 4)
                std::this_thread::yield();
        });
        EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), 4u);
    }
    EXPECT_TRUE(count_falls_to(before)) << thread_count() << " threads, " << before << " before";
}

TEST(Workers, HelpersLetGoEndWhileTheObjectLivesAndLaterJobsRunOnTheCaller)
{
    size_t const before = thread_count();
    Workers workers(4);
    workers.run(8, [](size_t) {});
    ASSERT_EQ(workers.helpers(), 3u);
    workers.let_go();
    EXPECT_EQ(workers.helpers(), 0u);
    EXPECT_TRUE(count_falls_to(before)) << thread_count() << " threads, " << before << " before";
    // Both kinds of job still run every task, on the calling thread.
    std::vector<int> runs(5);
    auto const caller = std::this_thread::get_id();
    bool elsewhere = false;
    workers.run(runs.size(), [&](size_t i) {
        ++runs[i];
        elsewhere |= std::this_thread::get_id() != caller;
    });
    bool caller_ran = false;
    workers.run_beside(
        runs.size(), [&](size_t i) { ++runs[i]; }, [&] { caller_ran = true; });
    EXPECT_TRUE(caller_ran);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(runs, std::vector<int>(runs.size(), 2));
}

TEST(Workers, ThreadsTakeTheIdleCoresTheProcessMayUse)
{
    struct Case {
        unsigned allowed, online, running, threads;
    };
    for (const Case& c : {
             Case { 15, 15, 1, 8 }, // an idle machine: at most eight
             Case { 15, 15, 13, 3 }, // twelve cores busy elsewhere
             Case { 15, 15, 40, 1 }, // all busy: the caller alone
             Case { 2, 15, 1, 2 }, // pinned to two: two, however many are online
             Case { 2, 15, 8, 2 }, // pinned to two, seven busy elsewhere: still idle cores
             Case { 2, 15, 15, 1 }, // pinned to two, fourteen busy
             Case { 2, 2, 2, 1 }, // a two-core machine, one core busy
             Case { 1, 15, 1, 1 }, // pinned to one
             Case { 4, 0, 0, 4 }, // nothing known of the machine
         })
        EXPECT_EQ(Workers::threads_for(c.allowed, c.online, c.running), c.threads)
            << c.allowed << " allowed, " << c.online << " online, " << c.running << " running";
}

// On one CPU (taskset, a container's cpuset) helpers would only take turns with the caller: a
// 40-line snapshot's first drawing took 1.3-1.9 times as long with them.
TEST(Workers, OneThreadWhenTheProcessHasOneCpu)
{
    PinnedToOneCpu pinned;
    ASSERT_TRUE(pinned.pinned());
    EXPECT_EQ(Workers::default_threads(), 1u);
    EXPECT_EQ(Workers(0).threads(), 1u);
}
