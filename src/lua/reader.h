#pragma once

// Reading a Lua value into a HostValue.

#include <cstddef>
#include <lua.hpp>
#include <string_view>

#include "lua/binding_error.h"
#include "lua/host_value.h"
#include "util/result.h"

namespace generator::lua {

// Tables nested deeper than this are refused; it also stops a table that contains itself.
inline constexpr int kMaxTableDepth = 100;

// What one argument may cost. A table reached twice is read twice, so a small Lua value (t = {t, t}
// repeated) can stand for billions of values: the counts stop that.
struct ReadLimits {
    // Values read in all (every table and every element counts, however often it is reached).
    size_t max_values = 1'000'000;
    // Bytes of all strings read, keys included.
    size_t max_string_bytes = size_t(64) << 20;
    // Keys of the outermost dictionary whose values are wanted; the others are passed over unread
    // and left out. Null: every key.
    bool (*wanted_key)(std::string_view key) = nullptr;
};

// The type name the reader's own errors carry.
inline constexpr const char* kHostValueTypeName = "generator::lua::HostValue";

// Converts the value on the top of the stack (there must be one) and pops it, also on failure.
//   nil -> Nil, boolean -> Boolean, string -> String (bytes), function -> LuaRef;
//   number n -> Integer when n equals its saturating signed 32-bit conversion (NaN -> 0), else Float;
//   table -> Array when the first key lua_next yields is a number, or when it is empty and has no
//   metatable, else Dictionary; number keys become their Lua string form ("1", "1.5").
// Fails with a "couldn't be popped" error naming the Lua type for
// userdata, light userdata, threads, cdata and table keys that are neither strings nor numbers, and
// for tables nested more than kMaxTableDepth deep, and with "more than N values" or "more than N
// bytes of strings" past the limits.
Result<HostValue, BindingError> pop_host_value(lua_State* L, const ReadLimits& limits = {});

} // namespace generator::lua
