#include "lua/reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace generator::lua {

namespace {

    BindingError unreadable(std::string detail)
    {
        return BindingError::popped(kHostValueTypeName, std::move(detail));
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

    // One argument's reading: its limits and what it has cost so far.
    struct Reading {
        const ReadLimits& limits;
        size_t values = 0;
        size_t string_bytes = 0;

        // The error once past a limit.
        std::optional<BindingError> count_value()
        {
            if (++values > limits.max_values)
                return unreadable("more than " + std::to_string(limits.max_values)
                    + " values (a table counts each time it is reached)");
            return std::nullopt;
        }
        std::optional<BindingError> count_string(size_t bytes)
        {
            string_bytes += bytes;
            if (string_bytes > limits.max_string_bytes)
                return unreadable(
                    "more than " + std::to_string(limits.max_string_bytes) + " bytes of strings");
            return std::nullopt;
        }
    };

    // The string key at `index` (a number key is not a string: it matches no name).
    std::string_view string_key_at(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TSTRING)
            return {};
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        return std::string_view(bytes, length);
    }

    Result<HostValue, BindingError> read(lua_State* L, int index, int depth, Reading& reading);

    // Reads the table at the absolute `index`. Leaves the stack balanced on success; on failure the
    // caller restores it.
    Result<HostValue, BindingError> read_table(lua_State* L, int index, int depth, Reading& reading)
    {
        if (depth >= kMaxTableDepth)
            return make_error(
                unreadable("tables nested more than " + std::to_string(kMaxTableDepth) + " levels deep"));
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
            if (!is_array && depth == 0 && reading.limits.wanted_key
                && !(key_type == LUA_TSTRING && reading.limits.wanted_key(string_key_at(L, -2)))) {
                lua_settop(L, -2); // the value, unread; the key stays for lua_next
                continue;
            }
            if (key_type == LUA_TSTRING)
                if (auto over = reading.count_string(lua_objlen(L, -2)))
                    return make_error(std::move(*over));

            auto value = read(L, lua_gettop(L), depth + 1, reading);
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

    Result<HostValue, BindingError> read(lua_State* L, int index, int depth, Reading& reading)
    {
        if (auto over = reading.count_value())
            return make_error(std::move(*over));
        switch (lua_type(L, index)) {
        case LUA_TNIL:
            return HostValue(Nil {});
        case LUA_TBOOLEAN:
            return HostValue(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER:
            return from_number(lua_tonumber(L, index));
        case LUA_TSTRING:
            if (auto over = reading.count_string(lua_objlen(L, index)))
                return make_error(std::move(*over));
            return HostValue(string_at(L, index));
        case LUA_TFUNCTION:
            return HostValue(LuaRef { lua_topointer(L, index) });
        case LUA_TTABLE:
            return read_table(L, index, depth, reading);
        default:
            return make_error(unreadable("unsupported Lua type " + type_name_at(L, index)));
        }
    }

} // namespace

Result<HostValue, BindingError> pop_host_value(lua_State* L, const ReadLimits& limits)
{
    int top = lua_gettop(L);
    Reading reading { limits };
    auto value = read(L, top, 0, reading);
    // Drops the argument, and on failure whatever a half-finished traversal left.
    lua_settop(L, top - 1);
    return value;
}

} // namespace generator::lua
