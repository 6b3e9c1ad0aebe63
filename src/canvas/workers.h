#pragma once

// A few helper threads for the whole-canvas passes of one snapshot (the background and window
// fills, the PNG encoding). They start on the first job and serve every later job of the same
// object, so that the passes of one call pay for one start (about 30 us a thread here, more than a
// wake-up); the destructor joins them, so nothing outlives the object.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace generator::canvas {

class Workers {
public:
    // At most `threads` threads work on a job, the caller included; 0: default_threads().
    explicit Workers(unsigned threads = 0);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // One per idle core, at least 1, at most 8 (the passes are memory-bound well before that).
    static unsigned default_threads();
    // The same worked out from the CPUs the process may use, those online and the threads running
    // or ready to run on the whole machine (this one included).
    static unsigned threads_for(unsigned allowed, unsigned online, unsigned running);

    // Threads a job may use, the caller included.
    unsigned threads() const;

    // Runs task(i) for every i in [0, count) and returns once all have run. The caller runs tasks
    // too, so a job finishes even when no helper could be started (it then runs on the caller
    // alone). Tasks run concurrently and must not throw; a job must not start another job.
    template<typename Fn> void run(size_t count, Fn&& task)
    {
        run_impl(
            count, [](void* ctx, size_t i) { (*static_cast<std::remove_reference_t<Fn>*>(ctx))(i); }, &task);
    }

    // Runs task(i) for every i in [0, count) on the helpers while the calling thread runs caller();
    // once caller() returns, the calling thread takes the tasks no helper has taken. Returns once
    // all have run. For a job whose tasks wait for what the caller produces, the caller must not
    // depend on them finishing: with no helper they run only after caller() returns.
    template<typename Fn, typename Caller> void run_beside(size_t count, Fn&& task, Caller&& caller)
    {
        run_impl(
            count, [](void* ctx, size_t i) { (*static_cast<std::remove_reference_t<Fn>*>(ctx))(i); }, &task,
            [](void* ctx) { (*static_cast<std::remove_reference_t<Caller>*>(ctx))(); }, &caller);
    }

    // Helpers that serve jobs (started on the first job): 0 when none could be started, threads()
    // is 1 or they were let go.
    unsigned helpers();

    // Tells the helpers to leave without waiting for them, so that they end while the caller goes
    // on with other work (the destructor still joins them); later jobs run on the caller alone.
    // Not during a job.
    void let_go();

private:
    struct State;
    void run_impl(size_t count, void (*call)(void*, size_t), void* ctx, void (*caller)(void*) = nullptr,
        void* caller_ctx = nullptr);
    std::unique_ptr<State> m_state;
};

} // namespace generator::canvas
