#include "textmate/theme/theme_cache.h"

#include <ctime>
#include <functional>

namespace generator::textmate {

const ThemeCacheLimits kThemeCacheLimits {
    { 4096, size_t(2) << 20 },
    { 16, size_t(16) << 20 },
    int64_t(3'000'000'000),
};

namespace {

    constexpr size_t kFileEntryOverhead = 128;
    constexpr size_t kThemeEntryOverhead = 256;

    struct BuiltTheme {
        std::vector<ThemeFile> files; // the folder's theme files as they were when it was built
        std::optional<ThemeFile> chosen; // the one registered under the name
        std::optional<Theme> theme; // built from `chosen`; nothing when there is none
    };

    using FileTable = util::BoundedCache<std::string, FileIdentity, std::hash<std::string>, std::equal_to<>>;
    using ThemeTable = util::BoundedCache<std::string, BuiltTheme, std::hash<std::string>, std::equal_to<>>;

    size_t entry_bytes(const std::string& key, const BuiltTheme& built)
    {
        size_t bytes = kThemeEntryOverhead + key.size();
        for (const auto& file : built.files)
            bytes += sizeof(ThemeFile) + file.path.native().size();
        if (built.theme)
            bytes += sizeof(Theme) + built.theme->name().size() + built.theme->rule_bytes();
        return bytes;
    }

} // namespace

struct ThemeCache::Tables {
    explicit Tables(const ThemeCacheLimits& limits)
        : files(limits.files)
        , themes(limits.themes)
    {
    }
    mutable std::mutex lock;
    FileTable files; // path -> identity when read and found a theme file
    ThemeTable themes; // folder and theme name -> the theme built
};

int64_t ThemeCache::real_time_ns()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ThemeCache::ThemeCache(ThemeCacheLimits limits, Clock clock)
    : m_limits(limits)
    , m_clock(std::move(clock))
    , m_tables(std::make_unique<Tables>(limits))
{
}

ThemeCache::~ThemeCache() = default;

ThemeCache& ThemeCache::process_wide()
{
    static ThemeCache instance; // created empty on first use, lives until the process ends
    return instance;
}

ThemeCache::Answer ThemeCache::load(const std::string& folder, const std::string& name)
{
    Pending pending;
    if (auto answer = find(folder, name, pending))
        return std::move(*answer);
    return finish(pending);
}

std::optional<ThemeCache::Answer> ThemeCache::find(
    const std::string& folder, const std::string& name, Pending& pending)
{
    auto files = find_theme_files(folder);
    if (!files)
        return Answer(make_error(std::move(files).error()));
    // The lengths keep (folder, name) pairs apart that would concatenate alike.
    pending.key = std::to_string(folder.size()) + ':' + folder + name;
    pending.name = name;
    pending.files = std::move(files).value();
    std::lock_guard guard(m_tables->lock);
    const BuiltTheme* built = m_tables->themes.find(pending.key);
    if (!built || built->files != pending.files)
        return std::nullopt;
    ++m_themes_found;
    return Answer(built->theme);
}

ThemeCache::Answer ThemeCache::finish(Pending& pending)
{
    const std::vector<ThemeFile>& files = pending.files;
    // Registered under the name: the last file of that name in path order.
    const ThemeFile* chosen = nullptr;
    for (const ThemeFile& file : files) {
        if (file.path.stem().native() == pending.name)
            chosen = &file;
    }

    std::optional<std::optional<Theme>> unchanged_theme; // when the chosen file is as it was built
    std::vector<bool> known(files.size());
    {
        std::lock_guard guard(m_tables->lock);
        if (const BuiltTheme* built = m_tables->themes.find(pending.key);
            built && chosen && built->chosen == *chosen)
            unchanged_theme = built->theme;
        for (size_t i = 0; i < files.size(); ++i) {
            const FileIdentity* identity = m_tables->files.find(files[i].path.native());
            known[i] = identity && *identity == files[i].identity;
        }
    }

    // Read what is not known, in path order as ever, so the first bad file is the one reported.
    bool all_settled = true;
    std::optional<std::string> chosen_text;
    for (size_t i = 0; i < files.size(); ++i) {
        const ThemeFile& file = files[i];
        const bool build_from_it = &file == chosen && !unchanged_theme;
        if (known[i] && !build_from_it)
            continue;
        auto text = read_theme_file(file.path);
        ++m_files_read;
        if (!text)
            return make_error(std::move(text).error());
        // Known by its identity from now on only when nothing changed it while it was read and a
        // later write cannot carry the same times.
        auto after = regular_file_identity(file.path.c_str());
        if (after && *after == file.identity && settled(file.identity, m_clock(), m_limits.settle_ns)) {
            std::lock_guard guard(m_tables->lock);
            m_tables->files.insert(
                file.path.native(), file.identity, file.path.native().size() + kFileEntryOverhead);
        } else {
            all_settled = false;
        }
        if (build_from_it)
            chosen_text = std::move(text).value();
    }

    BuiltTheme built;
    if (chosen)
        built.chosen = *chosen;
    if (unchanged_theme) {
        built.theme = std::move(*unchanged_theme);
    } else if (chosen_text) {
        // Checked as it was read, so this parse succeeds.
        auto parsed = Theme::parse(*chosen_text);
        ++m_themes_built;
        if (parsed)
            built.theme = std::move(parsed).value();
    }
    std::optional<Theme> result = built.theme;
    if (all_settled) {
        built.files = std::move(pending.files);
        const size_t bytes = entry_bytes(pending.key, built);
        std::lock_guard guard(m_tables->lock);
        m_tables->themes.insert(std::move(pending.key), std::move(built), bytes);
    }
    return result;
}

ThemeCache::Counts ThemeCache::counts() const
{
    return { m_files_read.load(), m_themes_built.load(), m_themes_found.load() };
}

size_t ThemeCache::file_entries() const
{
    std::lock_guard guard(m_tables->lock);
    return m_tables->files.size();
}

size_t ThemeCache::theme_entries() const
{
    std::lock_guard guard(m_tables->lock);
    return m_tables->themes.size();
}

size_t ThemeCache::theme_bytes() const
{
    std::lock_guard guard(m_tables->lock);
    return m_tables->themes.bytes();
}

} // namespace generator::textmate
