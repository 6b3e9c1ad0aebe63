#include "lua/reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace generator::lua {

namespace {

    BindingError unreadable(std::string detail)
    {
        return BindingError::popped(host_value_type_name, std::move(detail));
    }

    std::string type_name_at(lua_State* L, int index)
    {
        int type = lua_type(L, index);
        // lua_typename says "userdata" for both kinds; the difference matters to whoever passed it.
        if (type == LUA_TLIGHTUSERDATA)
            return "light userdata";
        return lua_typename(L, type);
    }

    // Lua numbers are doubles; a value the 32-bit conversion keeps intact counts as an integer.
    HostValue from_number(lua_Number number)
    {
        int32_t converted;
        if (std::isnan(number))
            converted = 0;
        else if (number >= static_cast<lua_Number>(std::numeric_limits<int32_t>::max()))
            converted = std::numeric_limits<int32_t>::max();
        else if (number <= static_cast<lua_Number>(std::numeric_limits<int32_t>::min()))
            converted = std::numeric_limits<int32_t>::min();
        else
            converted = static_cast<int32_t>(number);
        if (static_cast<lua_Number>(converted) == number)
            return HostValue(int64_t { converted });
        return HostValue(static_cast<double>(number));
    }

    std::string string_at(lua_State* L, int index)
    {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        return std::string(bytes, length);
    }

    Result<HostValue, BindingError> read(lua_State* L, int index, int depth);

    // Reads the table at the absolute `index`. Leaves the stack balanced on success; on failure the
    // caller restores it.
    Result<HostValue, BindingError> read_table(lua_State* L, int index, int depth)
    {
        if (depth >= max_table_depth)
            return make_error(
                unreadable("tables nested more than " + std::to_string(max_table_depth) + " levels deep"));
        // Key, value and a copy of a number key.
        if (!lua_checkstack(L, 3))
            return make_error(unreadable("the Lua stack cannot grow"));

        lua_pushnil(L);
        if (!lua_next(L, index)) {
            if (lua_getmetatable(L, index)) {
                lua_settop(L, -2);
                return HostValue(HostDictionary {});
            }
            return HostValue(HostArray {});
        }

        bool is_array = lua_type(L, -2) == LUA_TNUMBER;
        HostArray array;
        HostDictionary dictionary;
        do {
            int key_type = lua_type(L, -2);
            if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER)
                return make_error(unreadable("table key of unsupported Lua type " + type_name_at(L, -2)));

            auto value = read(L, lua_gettop(L), depth + 1);
            if (!value)
                return value;

            if (is_array) {
                array.push_back(std::move(*value));
            } else if (key_type == LUA_TSTRING) {
                dictionary.emplace_back(string_at(L, -2), std::move(*value));
            } else {
                // lua_tolstring turns a number into a string in place, which would break lua_next:
                // convert a copy of the key instead.
                lua_pushvalue(L, -2);
                std::string key = string_at(L, -1);
                lua_settop(L, -2);
                dictionary.emplace_back(std::move(key), std::move(*value));
            }
            lua_settop(L, -2); // the value; the key stays for lua_next
        } while (lua_next(L, index));

        if (is_array)
            return HostValue(std::move(array));
        return HostValue(std::move(dictionary));
    }

    Result<HostValue, BindingError> read(lua_State* L, int index, int depth)
    {
        switch (lua_type(L, index)) {
        case LUA_TNIL:
            return HostValue(Nil {});
        case LUA_TBOOLEAN:
            return HostValue(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER:
            return from_number(lua_tonumber(L, index));
        case LUA_TSTRING:
            return HostValue(string_at(L, index));
        case LUA_TFUNCTION:
            return HostValue(LuaRef { lua_topointer(L, index) });
        case LUA_TTABLE:
            return read_table(L, index, depth);
        default:
            return make_error(unreadable("unsupported Lua type " + type_name_at(L, index)));
        }
    }

} // namespace

Result<HostValue, BindingError> pop_host_value(lua_State* L)
{
    int top = lua_gettop(L);
    auto value = read(L, top, 0);
    // Drops the argument, and on failure whatever a half-finished traversal left.
    lua_settop(L, top - 1);
    return value;
}

} // namespace generator::lua
