/*
 * The constructor settles the answer itself or leaves finish() to a thread, which the accessors
 * and the destructor join first, so the result is never read while it is being written.
 */
#include "textmate/theme/theme_load.h"

#include "util/cpus_allowed.h"
#include "util/thread_elsewhere.h"

namespace generator::textmate {

ThemeLoad::ThemeLoad(const std::string& folder, const std::string& name, ThemeCache& cache)
    : m_folder(folder)
    , m_name(name)
    , m_cache(cache)
{
    try {
        auto answer = m_cache.find(m_folder, m_name, m_pending);
        if (answer) {
            take(std::move(*answer));
            return;
        }
    } catch (...) {
        return; // nothing loaded
    }
    if (util::cpus_allowed() > 1) {
        auto run = [](void* self) -> void* {
            static_cast<ThemeLoad*>(self)->finish();
            return nullptr;
        };
        m_running = util::start_thread_elsewhere(m_thread, run, this);
    }
    if (!m_running)
        finish();
}

ThemeLoad::~ThemeLoad() { wait(); }

bool ThemeLoad::folder_loaded()
{
    wait();
    return m_folder_loaded;
}

const Theme* ThemeLoad::theme()
{
    wait();
    return m_theme ? &*m_theme : nullptr;
}

void ThemeLoad::take(ThemeCache::Answer answer) noexcept
{
    if (!answer)
        return;
    // Set even when no theme has the name: folder_loaded() is then true and theme() null.
    m_folder_loaded = true;
    m_theme = std::move(answer).value();
}

void ThemeLoad::finish() noexcept
{
    // An exception leaving this noexcept function would end the process, so it becomes a folder
    // that did not load.
    try {
        take(m_cache.finish(m_pending));
    } catch (...) {
        m_folder_loaded = false;
        m_theme.reset();
    }
}

void ThemeLoad::wait() noexcept
{
    if (m_running)
        pthread_join(m_thread, nullptr);
    // Cleared so that a later wait() does not join the same thread twice.
    m_running = false;
}

} // namespace generator::textmate
