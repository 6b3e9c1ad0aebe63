#include "canvas/font_system.h"

#include <algorithm>
#include <cairo.h>
#include <deque>
#include <filesystem>
#include <malloc.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

namespace generator::canvas {

namespace fs = std::filesystem;

namespace {

    bool is_font_name(const std::string& name)
    {
        auto const dot = name.rfind('.');
        if (dot == std::string::npos)
            return false;
        // Only the text after the last dot counts: "a.b.ttf" gives "ttf", while "Font.Ttf" matches
        // neither spelling and is left out.
        std::string const ext = name.substr(dot + 1);
        for (const char* known : { "ttf", "ttc", "otf", "otc" }) {
            std::string upper = known;
            std::transform(
                upper.begin(), upper.end(), upper.begin(), [](char c) { return char(c - 'a' + 'A'); });
            if (ext == known || ext == upper)
                return true;
        }
        return false;
    }

    // The entry types come from the directory listing itself, so that only symbolic links and font
    // files cost a stat: a big tree (a home folder given as fonts folder) is walked by each of a
    // snapshot's three text components, and a stat per entry made that three times as slow.
    void collect(const fs::path& folder, std::vector<std::string>& out, int depth)
    {
        if (depth > 64) // a loop of bind mounts or similar: stop descending
            return;
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            const bool symlink = it->is_symlink(type_ec);
            if (type_ec)
                continue;
            if (!symlink && it->is_directory(type_ec)) { // no loops through linked folders
                collect(it->path(), out, depth + 1);
                continue;
            }
            if (type_ec || !is_font_name(it->path().filename().string()))
                continue;
            if (it->is_regular_file(type_ec) && !type_ec) // follows a link to a font file
                out.push_back(it->path().string());
        }
    }

    // Paths, sizes and modification times of the folder's font files.
    std::string fingerprint(const std::string& folder, const std::vector<std::string>& files)
    {
        std::string key = folder;
        for (const std::string& file : files) {
            struct stat st { };
            // A path cannot contain a null byte, so neighbouring fields cannot run together into
            // the key of another file list.
            key += '\0';
            key += file;
            // A file that cannot be examined still adds its path, so the key changes once it can
            // be.
            if (::stat(file.c_str(), &st) == 0) {
                key += '\0' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.'
                    + std::to_string(st.st_mtim.tv_nsec);
            }
        }
        return key;
    }

    struct CacheEntry {
        std::string folder;
        std::string key; // fingerprint of the folder's font files
        std::shared_ptr<FontSystem> system;
    };

    struct Cache {
        std::mutex mutex;
        std::deque<CacheEntry> entries;
    };

    Cache& font_cache()
    {
        static Cache cache;
        return cache;
    }

} // namespace

bool FontSystem::is_cached(const std::string& fonts_folder)
{
    auto& [cache_mutex, entries] = font_cache();
    std::lock_guard lock(cache_mutex);
    return std::any_of(entries.begin(), entries.end(),
        [&](const CacheEntry& entry) { return entry.folder == fonts_folder; });
}

void FontSystem::set_up_pango_here()
{
    // The first font map of the process does the set-up; it is not needed beyond that.
    static const bool set_up = [] {
        g_object_unref(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
        return true;
    }();
    (void)set_up;
}

std::vector<std::string> FontSystem::font_files(const std::string& folder)
{
    std::vector<std::string> files;
    if (!folder.empty())
        collect(fs::path(folder), files, 0);
    // Directory order is unspecified; without sorting, an unchanged folder could yield different
    // keys.
    std::sort(files.begin(), files.end());
    return files;
}

FontSystem::FontSystem(const std::vector<std::string>& files)
{
    // The font map comes first: the first one of the process starts Pango's own load of
    // fontconfig's default configuration on a thread of Pango's, which every font map then waits
    // for, whatever configuration it is given. A private configuration is loaded beside that load
    // rather than after it; without font files to add, the default one is all that is needed and
    // nothing is loaded twice (the map with no configuration of its own uses the default).
    m_font_map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
    if (!m_font_map) // no FreeType backend: the default kind still lays text out
        m_font_map.reset(pango_cairo_font_map_new());
    if (!files.empty()) {
        FcConfigPtr config(FcInitLoadConfigAndFonts()); // the system's fonts and rules
        if (config) {
            for (const std::string& file : files)
                FcConfigAppFontAddFile(
                    config.get(), reinterpret_cast<const FcChar8*>(file.c_str())); // bad files: skipped
        }
        if (config && PANGO_IS_FC_FONT_MAP(m_font_map.get()))
            pango_fc_font_map_set_config(
                PANGO_FC_FONT_MAP(m_font_map.get()), config.get()); // takes its own reference
    }
    m_context.reset(pango_font_map_create_context(m_font_map.get()));

    // Grey anti-aliasing: sub-pixel masks would colour the glyph edges.
    CairoFontOptions options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_context.get(), options.get()); // takes a copy
}

// Pango 1.50 leaves the font map's reference to its FcConfig behind when the map is finalized (the
// whole configuration, about 0.25 MB, per font system), so the map is shut down and given back its
// configuration here. Both touch tables that Pango's match and sort threads use until they finish;
// each of those threads holds a reference to the map, so they are waited for (briefly: they run for
// a few milliseconds after the layout that started them). If they do not finish in time, the map is
// released as it is: a leak is better than a race.
FontSystem::~FontSystem()
{
    m_context.reset();
    if (!m_font_map || !PANGO_IS_FC_FONT_MAP(m_font_map.get()))
        return;
    auto* object = G_OBJECT(m_font_map.get());
    constexpr int wait_steps = 2000; // of 1 ms
    int step = 0;
    while (g_atomic_int_get(&object->ref_count) > 1 && step++ < wait_steps)
        g_usleep(1000);
    if (g_atomic_int_get(&object->ref_count) > 1)
        return;
    PangoFcFontMap* map = PANGO_FC_FONT_MAP(m_font_map.get());
    pango_fc_font_map_shutdown(map); // frees fonts and faces; no cache rebuild after this
    pango_fc_font_map_set_config(map, nullptr); // drops the configuration's last reference
    m_font_map.reset();
    // What Pango's threads built for the map (sorted font sets, patterns) sat in their own malloc
    // arenas; freed, it stays there unless handed back. Font systems go rarely (a changed or
    // rotated-out folder), so the walk over the arenas is paid rarely too.
    malloc_trim(0);
}

namespace {

    std::string lower(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }

    std::string_view trimmed(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

} // namespace

bool FontSystem::has_family(std::string_view family)
{
    if (!m_families) {
        m_families.emplace();
        for (const char* generic : { "monospace", "mono", "sans-serif", "sans", "serif", "system-ui",
                 "cursive", "fantasy", "emoji", "math" })
            m_families->insert(generic);
        PangoFontFamily** families = nullptr;
        int count = 0;
        pango_font_map_list_families(m_font_map.get(), &families, &count);
        for (int i = 0; i < count; ++i)
            m_families->insert(lower(pango_font_family_get_name(families[i])));
        g_free(families);
    }
    for (size_t start = 0; start <= family.size();) {
        size_t comma = std::min(family.find(',', start), family.size());
        std::string_view name = trimmed(family.substr(start, comma - start));
        if (!name.empty() && m_families->count(lower(name)))
            return true;
        start = comma + 1;
    }
    return false;
}

std::shared_ptr<FontSystem> FontSystem::get(const std::string& fonts_folder, FontCache cache)
{
    std::vector<std::string> const files = font_files(fonts_folder);
    if (cache == FontCache::Fresh)
        return std::shared_ptr<FontSystem>(new FontSystem(files));

    std::string key = fingerprint(fonts_folder, files);
    // Freed after the lock is let go: freeing may wait for Pango's threads.
    std::shared_ptr<FontSystem> changed, oldest;
    auto& [cache_mutex, entries] = font_cache();
    std::lock_guard lock(cache_mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->folder != fonts_folder)
            continue;
        if (it->key == key)
            return it->system;
        // The folder changed: its old font system will not be asked for again.
        changed = std::move(it->system);
        entries.erase(it);
        break;
    }
    std::shared_ptr<FontSystem> system(new FontSystem(files));
    if (entries.size() == kFontCacheEntries) { // the oldest goes; its last user frees it
        oldest = std::move(entries.front().system);
        entries.pop_front();
    }
    entries.push_back({ fonts_folder, std::move(key), system });
    return system;
}

} // namespace generator::canvas
