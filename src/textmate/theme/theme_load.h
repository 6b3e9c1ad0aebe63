#pragma once

// A themes folder read, checked and one of its themes built on a thread of its own, while the
// caller loads its grammar and tokenizes. What the process-wide cache knows is not read again
// (then the walk and a stat a file, about 40 us for the 21 shipped themes); what it does not know
// (the 21 shipped themes take 1.4 ms, the chosen one 0.6 ms more) is about as long as a first
// highlight's grammar work. So the walk is done at once, and a thread started only for what is
// to be read: a new thread could wait up to 2 ms to begin on a busy machine, while the caller
// waited for a theme it could have had in 40 us. On one CPU, or when no thread can be started, the
// reading too is done at once in the constructor.

#include <pthread.h>

#include <optional>
#include <string>

#include "textmate/theme/theme.h"
#include "textmate/theme/theme_cache.h"

namespace generator::textmate {

class ThemeLoad {
public:
    // Starts loading; `folder`, `name` and `cache` must outlive this object.
    ThemeLoad(
        const std::string& folder, const std::string& name, ThemeCache& cache = ThemeCache::process_wide());
    ~ThemeLoad();
    ThemeLoad(const ThemeLoad&) = delete;
    ThemeLoad& operator=(const ThemeLoad&) = delete;

    // Whether the folder could be walked and each of its theme files read and parsed (waits).
    bool folder_loaded();
    // The theme named `name`, when the folder loaded and holds it (waits).
    const Theme* theme();

private:
    void take(ThemeCache::Answer answer) noexcept;
    void finish() noexcept;
    void wait() noexcept;

    const std::string& m_folder;
    const std::string& m_name;
    ThemeCache& m_cache;
    ThemeCache::Pending m_pending;
    bool m_folder_loaded = false;
    std::optional<Theme> m_theme;
    pthread_t m_thread {};
    bool m_running = false;
};

} // namespace generator::textmate
