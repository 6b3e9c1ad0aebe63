#pragma once

// Publishing C++ callables as Lua functions.
//
// A published function is a C closure whose only upvalue is a full userdata holding the callable;
// the closure is anchored in the registry, so the userdata lives as long as the Lua state. The
// callable must be trivially destructible because the userdata has no finaliser.

#include <concepts>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include <lua.hpp>

#include "lua/binding_error.h"
#include "util/result.h"

namespace generator::lua {

// Called with the Lua state; pushes its results and says how many, or fails.
template<typename F>
concept Callable = std::is_trivially_destructible_v<F> && std::is_nothrow_move_constructible_v<F> && requires(
    const F& callable, lua_State* L)
{
    {
        callable(L)
        } -> std::same_as<Result<int, BindingError>>;
};

namespace detail {

    // Message when a callable throws: an exception is an abnormal end of the operation.
    inline constexpr const char* exception_prefix
        = "Value of type () couldn't be pushed on the stack: Lua runtime error: ";

    // Runs the callable with every C++ object scoped to this function. Returns the number of results,
    // or -1 with the error message pushed as a Lua string. C++ exceptions become that message; a Lua
    // error raised inside (out of memory while pushing) unwinds through here, destroying the C++
    // objects on its way, and reaches the caller unchanged.
    template<Callable F> int run_callable(lua_State* L)
    {
        const auto* callable = static_cast<const F*>(lua_touserdata(L, lua_upvalueindex(1)));
        try {
            Result<int, BindingError> result = (*callable)(L);
            if (result)
                return *result;
            std::string text = result.error().text();
            lua_pushlstring(L, text.data(), text.size());
            return -1;
        } catch (const std::bad_alloc&) {
            lua_pushfstring(L, "%sout of memory.", exception_prefix);
        } catch (const std::exception& exception) {
            // Built on the C side: formatting must not allocate C++ memory here.
            char text[512];
            std::snprintf(text, sizeof text, "%sinternal error: %s.", exception_prefix, exception.what());
            lua_pushstring(L, text);
        } catch (...) {
            // A Lua error (LuaJIT raises them as foreign exceptions) goes on as it came: its message
            // is on the Lua stack. std::current_exception() is empty only for foreign exceptions.
            if (!std::current_exception())
                throw;
            lua_pushfstring(L, "%sinternal error: unknown exception.", exception_prefix);
        }
        return -1;
    }

    // The one C function behind every closure published for callables of type F.
    template<Callable F> int dispatch(lua_State* L)
    {
        int results = run_callable<F>(L);
        // No C++ object is alive here: lua_error may long-jump.
        if (results < 0)
            return lua_error(L);
        return results;
    }

} // namespace detail

// Creates a Lua function running `callable`, anchors it in the registry and returns the reference.
// Leaves the stack as it was.
template<Callable F> int publish(lua_State* L, F callable)
{
    // Userdata payloads are aligned for a double, no more.
    static_assert(alignof(F) <= alignof(double));
    void* storage = lua_newuserdata(L, sizeof(F));
    new (storage) F(std::move(callable)); // by hand: the object lives in memory Lua owns
    lua_pushcclosure(L, &detail::dispatch<F>, 1);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

} // namespace generator::lua
