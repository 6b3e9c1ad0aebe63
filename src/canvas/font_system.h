#pragma once

// A Pango font system: the fonts installed on the system (through fontconfig, with its rules,
// aliases and fallbacks) plus every font file under a folder. Building one costs several
// milliseconds, so a process-wide cache keeps one per folder, keyed by a fingerprint of the
// folder's font files (paths, sizes, modification times): a changed folder is read again. The cache
// keeps the last kFontCacheEntries systems; one that leaves it is freed whole (its fontconfig
// configuration, Pango font map, fonts and faces) once the last call using it is done.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "canvas/cairo_handles.h"
#include "canvas/font_cache.h"

namespace generator::canvas {

// Font systems the process-wide cache keeps: a few folders at most are in use at a time. Each holds
// fontconfig's view of the system's fonts (about 0.25 MB here) plus the faces it opened.
inline constexpr size_t kFontCacheEntries = 4;

class FontSystem {
public:
    // The font files under folder: regular files ending in .ttf, .ttc, .otf or .otc (all lower or
    // all upper case), at any depth, sorted. A missing folder and unreadable entries are skipped.
    static std::vector<std::string> font_files(const std::string& folder);

    // Never fails: without the folder's fonts (or even fontconfig's configuration) Pango still
    // lays text out with what it finds.
    static std::shared_ptr<FontSystem> get(
        const std::string& fonts_folder, FontCache cache = FontCache::Shared);

    // Whether the process-wide cache holds a font system for the folder (perhaps for its files as
    // they were: get() checks them).
    static bool is_cached(const std::string& fonts_folder);

    // Pango's one-time set-up of the process (its types, and the pool of threads on which it loads
    // fontconfig's default configuration), done on the calling thread if it was not done yet. The
    // pool's threads outlive the call: made from a helper they would take on the helper's blocked
    // signals and CPU mask (and LeakSanitizer's scan at exit failed on them).
    static void set_up_pango_here();

    ~FontSystem();
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;

    PangoContext* context() const { return m_context.get(); }

    // Whether a family by this name (any letter case) is installed or added from the folder, or
    // is one of fontconfig's generic names (monospace, sans-serif, serif, ...). A comma-separated
    // list has one when any of its names does. Call with mutex() held.
    bool has_family(std::string_view family);

    // Pango objects are not thread-safe; whoever lays out or draws with the context holds this.
    std::mutex& mutex() { return m_mutex; }

private:
    explicit FontSystem(const std::vector<std::string>& files);

    GObjectPtr<PangoFontMap> m_font_map;
    GObjectPtr<PangoContext> m_context;
    std::mutex m_mutex;
    std::optional<std::unordered_set<std::string>> m_families; // lower case, listed on first need
};

} // namespace generator::canvas
