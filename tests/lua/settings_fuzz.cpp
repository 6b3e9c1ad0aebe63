// libFuzzer target for the settings conversion: the input drives a small stack machine that builds
// a Lua value in a real LuaJIT state (tables shared and nested, keys of every kind, the settings'
// own names often), which is then read as the dispatcher reads it and converted into the record.
// Any input must end in a record or an error, with the Lua stack balanced, the limits kept, and
// the record's paths free of NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <string>

#include "config.h"
#include "lua/reader.h"

namespace {

using generator::config::TakeSnapshotParams;

constexpr const char* kSettingNames[]
    = { "mac_window_bar", "watermark", "title", "code_font_family", "watermark_font_family", "code",
          "code_file_path", "extension", "save_path", "themes_folder", "fonts_folder", "theme", "bg_theme",
          "bg_color", "file_path", "breadcrumbs_separator", "has_breadcrumbs", "start_line_number", "extra" };
constexpr int kSettingCount = sizeof kSettingNames / sizeof *kSettingNames;

// Most of the stack machine's values stay below this many; the fuzzer is after shapes, not size.
constexpr int kMaxStack = 64;

class Input {
public:
    Input(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool done() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string bytes(size_t count)
    {
        count = std::min(count, m_size - std::min(m_at, m_size));
        std::string out(reinterpret_cast<const char*>(m_data + m_at), count);
        m_at += count;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The settings table every run starts from: each required key with a value of its kind, so that
// the conversion gets past the presence checks.
void push_valid_settings(lua_State* L)
{
    lua_newtable(L);
    for (const char* name : { "mac_window_bar", "has_breadcrumbs" }) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, name);
    }
    for (const char* name :
        { "watermark", "code_font_family", "watermark_font_family", "code", "code_file_path", "themes_folder",
            "fonts_folder", "theme", "bg_theme", "file_path", "breadcrumbs_separator" }) {
        lua_pushstring(L, name);
        lua_setfield(L, -2, name);
    }
}

// t[k] = v for the three values on top, when the key can be a key (not nil, not NaN); otherwise
// drops a value or two, never the argument.
void set_field(lua_State* L)
{
    int const top = lua_gettop(L);
    if (top < 4 || !lua_istable(L, top - 2)) {
        if (top > 1) // the argument stays at index 1
            lua_settop(L, top - 1);
        return;
    }
    bool const bad_key = lua_isnil(L, top - 1)
        || (lua_type(L, top - 1) == LUA_TNUMBER && lua_tonumber(L, top - 1) != lua_tonumber(L, top - 1));
    if (bad_key) {
        lua_settop(L, top - 2);
        return;
    }
    lua_rawset(L, top - 2);
}

void run(lua_State* L, Input& in)
{
    push_valid_settings(L); // index 1: the argument
    while (!in.done()) {
        if (lua_gettop(L) >= kMaxStack)
            lua_settop(L, 1);
        uint8_t const op = in.byte();
        switch (op % 14) {
        case 0:
            lua_newtable(L);
            break;
        case 1: {
            std::string text = in.bytes(in.byte() % 24);
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case 2:
        case 3:
            lua_pushstring(L, kSettingNames[in.byte() % kSettingCount]);
            break;
        case 4: {
            double number;
            std::string raw = in.bytes(sizeof number);
            raw.resize(sizeof number, '\0');
            std::memcpy(&number, raw.data(), sizeof number);
            lua_pushnumber(L, number);
            break;
        }
        case 5:
            lua_pushinteger(L, int(in.byte()) - 64);
            break;
        case 6:
            lua_pushboolean(L, in.byte() & 1);
            break;
        case 7:
            lua_pushnil(L);
            break;
        case 8:
            lua_getglobal(L, "print");
            break;
        case 9:
            lua_newuserdata(L, 8);
            break;
        case 10: // the same value again: shared tables, a table holding itself
            lua_pushvalue(L, 1 + in.byte() % lua_gettop(L));
            break;
        case 11:
        case 12:
            set_field(L);
            break;
        case 13: // a field of the argument itself
            if (lua_gettop(L) >= 3) {
                lua_pushvalue(L, 1);
                lua_insert(L, -3);
                set_field(L);
                lua_pop(L, 1);
            }
            break;
        }
    }
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = luaL_newstate();
    if (!L)
        return 0;
    luaL_openlibs(L);
    Input in(data, size);
    run(L, in);

    lua_pushvalue(L, 1);
    int const before = lua_gettop(L);
    generator::lua::ReadLimits limits;
    limits.max_values = 20000;
    limits.max_string_bytes = 1 << 20;
    limits.wanted_key = generator::config::is_setting_name;
    auto value = generator::lua::pop_host_value(L, limits);
    if (lua_gettop(L) != before - 1)
        __builtin_trap(); // the argument is popped, also on failure
    if (value) {
        auto params = generator::config::take_snapshot_params_from(std::move(*value));
        if (params) {
            const TakeSnapshotParams& p = *params;
            if (has_nul(p.code_file_path) || has_nul(p.themes_folder) || has_nul(p.fonts_folder)
                || (p.save_path && has_nul(*p.save_path)))
                __builtin_trap();
        } else if (params.error().empty()) {
            __builtin_trap();
        }
    } else if (value.error().text().empty()) {
        __builtin_trap();
    }
    lua_close(L);
    return 0;
}
