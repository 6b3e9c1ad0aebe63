#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <pango/pangocairo.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "canvas/font_system.h"

using namespace generator::canvas;
namespace fs = std::filesystem;

// Present only in sanitized builds, where malloc's own statistics do not see the heap.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct FontFolders {
    fs::path root;
    explicit FontFolders(size_t count)
    {
        char name[] = "/tmp/font_system_test_XXXXXX";
        root = mkdtemp(name);
        for (size_t i = 0; i < count; ++i) {
            fs::create_directory(folder(i));
            fs::copy_file(kFont, folder(i) / "font.ttf");
        }
    }
    ~FontFolders() { fs::remove_all(root); }
    fs::path folder(size_t i) const { return root / std::to_string(i); }
    std::string name(size_t i) const { return folder(i).string(); }
};

// Lays a line out, so that Pango loads fonts and starts its match and sort threads.
void lay_out(FontSystem& system)
{
    std::lock_guard lock(system.mutex());
    PangoLayout* layout = pango_layout_new(system.context());
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Mono 12");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "fn main() { println!(\"hello\"); }", -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    EXPECT_GT(width, 0);
    pango_font_description_free(font);
    g_object_unref(layout);
}

size_t heap_in_use()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Gets the font system of each folder in order and returns what the cache handed out.
std::vector<std::weak_ptr<FontSystem>> visit(const FontFolders& folders, size_t count)
{
    std::vector<std::weak_ptr<FontSystem>> seen;
    for (size_t i = 0; i < count; ++i)
        seen.push_back(FontSystem::get(folders.name(i)));
    return seen;
}

TEST(FontSystemCache, KeepsTheLastFoldersAndFreesTheOldest)
{
    struct Row {
        size_t folders;
        size_t evicted; // the first `evicted` folders' systems are gone
    };
    for (Row row : { Row { kFontCacheEntries, 0 }, Row { kFontCacheEntries + 1, 1 },
             Row { kFontCacheEntries + 3, 3 } }) {
        SCOPED_TRACE(row.folders);
        FontFolders folders(row.folders);
        std::vector<std::weak_ptr<FontSystem>> seen = visit(folders, row.folders);
        for (size_t i = 0; i < row.folders; ++i) {
            EXPECT_EQ(seen[i].expired(), i < row.evicted) << i; // nobody else holds an evicted one
            if (i >= row.evicted) {
                EXPECT_EQ(FontSystem::get(folders.name(i)), seen[i].lock()) << i;
            }
        }
    }
}

TEST(FontSystemCache, AChangedFolderReplacesOnlyItsOwnEntry)
{
    FontFolders folders(kFontCacheEntries);
    std::vector<std::weak_ptr<FontSystem>> seen = visit(folders, kFontCacheEntries);
    std::shared_ptr<FontSystem> in_use = seen[0].lock(); // a call still drawing with it
    // A font touched before every call: each time a new system, and the one before it goes.
    for (int touch = 1; touch <= 3; ++touch) {
        timespec times[2] = { { 1000000000 + touch, 0 }, { 1000000000 + touch, 0 } };
        ASSERT_EQ(utimensat(AT_FDCWD, (folders.folder(0) / "font.ttf").c_str(), times, 0), 0);
        std::weak_ptr<FontSystem> before = seen[0];
        seen[0] = FontSystem::get(folders.name(0));
        EXPECT_NE(seen[0].lock(), before.lock());
        EXPECT_TRUE(touch == 1 || before.expired()) << touch;
    }
    EXPECT_FALSE(seen[0].expired());
    ASSERT_NE(in_use, seen[0].lock());
    lay_out(*in_use); // still usable by the call that holds it
    for (size_t i = 1; i < kFontCacheEntries; ++i)
        EXPECT_EQ(FontSystem::get(folders.name(i)), seen[i].lock()) << i;
}

TEST(FontSystemCache, AFreedFontSystemLeavesNothingBehind)
{
    FontFolders folders(1);
    auto use_one = [&] { lay_out(*FontSystem::get(folders.name(0), FontCache::Fresh)); };
    use_one(); // fontconfig's process-wide state and Pango's types come with the first
    use_one();
    size_t const before = heap_in_use();
    constexpr int systems = 10;
    for (int i = 0; i < systems; ++i)
        use_one();
    size_t const after = heap_in_use();
    // Each system holds about 0.25 MB of configuration; leaking it would add 2.5 MB here.
    EXPECT_LT(after, before + 512 * 1024) << "grew by " << (after - before) / 1024 << " KiB";
}

} // namespace
