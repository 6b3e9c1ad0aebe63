#include "canvas/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/cpus_allowed.h"
#include "util/unique_fd.h"

namespace generator::canvas {

struct Workers::State {
    unsigned max_threads = 1;
    bool started = false;
    bool let_go = false;
    std::vector<std::thread> helpers;

    std::mutex mutex;
    std::condition_variable wake; // a job was posted, or stop
    std::condition_variable left; // a helper left the job

    // The posted job, read under the mutex. A helper joins only while the job is open; the caller
    // closes it when no task is left and waits until every helper that joined has left, so that no
    // helper can touch a job's context after run() returns.
    void (*call)(void*, size_t) = nullptr;
    void* ctx = nullptr;
    size_t count = 0;
    std::atomic<size_t> next { 0 };
    unsigned long generation = 0;
    bool open = false;
    unsigned busy = 0;
    bool stop = false;

    void take_tasks(void (*job)(void*, size_t), void* job_ctx, size_t job_count)
    {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < job_count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            job(job_ctx, i);
    }

    void serve()
    {
        // Named, so that they are told apart from the host's threads and from the clipboard worker.
        pthread_setname_np(pthread_self(), "canvas helper");
        unsigned long seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || (open && generation != seen); });
            if (stop)
                return;
            seen = generation;
            ++busy;
            auto* job = call;
            void* job_ctx = ctx;
            size_t const job_count = count;
            lock.unlock();
            take_tasks(job, job_ctx, job_count);
            lock.lock();
            if (--busy == 0)
                left.notify_one();
        }
    }

    // The helpers start with every signal blocked, so that the host's signals keep going to the
    // host's own threads (a thread inherits the mask of the thread that creates it). All start here,
    // before the first job: a thread start maps a stack, which holds up the page faults of a first
    // pass over a fresh canvas (starting them from a helper while the job ran was 1.5 ms slower).
    void start()
    {
        started = true;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        for (unsigned i = 1; i < max_threads; ++i) {
            try {
                helpers.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; the caller covers the rest
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

Workers::Workers(unsigned threads)
    : m_state(std::make_unique<State>())
{
    m_state->max_threads = threads == 0 ? default_threads() : threads;
}

Workers::~Workers()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    for (std::thread& helper : m_state->helpers)
        helper.join();
}

unsigned Workers::threads_for(unsigned allowed, unsigned online, unsigned running)
{
    // The running threads are counted over the whole machine: its idle cores are the online ones
    // they leave, of which the process may use those it is allowed. (Counting them against the
    // allowed CPUs alone left a process pinned to 2 of 15 cores with one thread whenever a few
    // threads ran anywhere else.)
    running = std::max(running, 1u);
    online = std::max(online, allowed);
    unsigned const idle = online > running - 1 ? online - (running - 1) : 1;
    return std::clamp(std::min(idle, allowed), 1u, 8u);
}

unsigned Workers::default_threads()
{
    const unsigned allowed = util::cpus_allowed();
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    // Threads running or ready to run right now, this one included: the fourth field of
    // /proc/loadavg, "running/total". Cores they hold are not ours: on a busy machine a helper that
    // waits for a core holds up the whole job (and its join), so the jobs take only idle cores. With
    // twelve cores of fifteen busy elsewhere, eight threads made a 40-line snapshot's canvas stages
    // twice as slow as one thread; with the cores idle, eight threads make them 35 % faster.
    unsigned running = 1;
    if (util::UniqueFd const loadavg(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC)); loadavg) {
        char text[128];
        ssize_t const n = ::read(loadavg.get(), text, sizeof text - 1);
        if (n > 0) {
            text[n] = 0;
            double one, five, fifteen;
            if (std::sscanf(text, "%lf %lf %lf %u/", &one, &five, &fifteen, &running) != 4 || running == 0)
                running = 1;
        }
    }
    return threads_for(allowed, online > 0 ? unsigned(online) : allowed, running);
}

unsigned Workers::threads() const { return m_state->max_threads; }

unsigned Workers::helpers()
{
    State& s = *m_state;
    if (s.max_threads <= 1 || s.let_go)
        return 0;
    if (!s.started)
        s.start();
    return unsigned(s.helpers.size());
}

void Workers::let_go()
{
    State& s = *m_state;
    s.let_go = true;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
}

void Workers::run_impl(
    size_t count, void (*call)(void*, size_t), void* ctx, void (*caller)(void*), void* caller_ctx)
{
    State& s = *m_state;
    bool const alone = s.max_threads <= 1 || (caller ? count == 0 : count <= 1) || helpers() == 0;
    if (alone) {
        if (caller)
            caller(caller_ctx);
        for (size_t i = 0; i < count; ++i)
            call(ctx, i);
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        s.call = call;
        s.ctx = ctx;
        s.count = count;
        s.next.store(0, std::memory_order_relaxed);
        s.open = true;
        ++s.generation;
    }
    s.wake.notify_all();
    if (caller)
        caller(caller_ctx);
    s.take_tasks(call, ctx, count);
    std::unique_lock lock(s.mutex);
    s.open = false;
    // Every task has been taken; the helpers still inside finish theirs before they leave.
    s.left.wait(lock, [&] { return s.busy == 0; });
}

} // namespace generator::canvas
