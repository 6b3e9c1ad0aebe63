// The binding layer against a real LuaJIT state: reading values, and how published callables
// report errors and exceptions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "lua/function.h"
#include "lua/reader.h"

namespace generator::lua {
namespace {

    // Owns a state with the standard libraries open, since the scripts use io.stdout,
    // setmetatable, pcall and table.concat. Closing it frees whatever a test leaves behind,
    // including the callables held in the registry.
    struct LuaState {
        LuaState()
            : L(luaL_newstate())
        {
            luaL_openlibs(L);
        }
        ~LuaState() { lua_close(L); }
        lua_State* L;
    };

    // Runs `code` (which returns one value) and reads its result.
    Result<HostValue, BindingError> read_result(lua_State* L, const char* code)
    {
        // luaL_dostring leaves the results on the stack, so a count of 1 means one result only if
        // the stack was empty before. A script error also leaves one value, its message, which is
        // why the status is tested first.
        if (luaL_dostring(L, code) != 0 || lua_gettop(L) != 1) {
            ADD_FAILURE() << "the code gave no single value";
            // Empties the stack so that later reads on the same state can rely on the count again.
            lua_settop(L, 0);
            return make_error(BindingError::runtime("no value"));
        }
        return pop_host_value(L);
    }

    // A number is read as an integer if converting it to 32 bits leaves it equal. 2147483648.0
    // saturates to 2147483647, which differs, so it stays a float; 1.5 becomes 1 and stays a float
    // too; -0.0 becomes 0, which compares equal, so it is read as the integer 0.
    TEST(PopHostValue, TellsIntegersFromFloatsBySaturating32BitConversion)
    {
        struct Row {
            lua_Number number;
            HostValue expected;
        };
        const double inf = std::numeric_limits<double>::infinity();
        const Row rows[] = {
            { 3, 3 },
            { 3.0, 3 },
            { -0.0, 0 },
            { 2147483647, 2147483647 },
            { -2147483648.0, int64_t { -2147483648 } },
            { 2147483648.0, 2147483648.0 },
            { -2147483649.0, -2147483649.0 },
            { 1.5, 1.5 },
            { inf, inf },
            { -inf, -inf },
        };
        LuaState lua;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.number);
            lua_pushnumber(lua.L, row.number);
            auto value = pop_host_value(lua.L);
            ASSERT_TRUE(value);
            EXPECT_EQ(*value, row.expected);
        }
        // NaN is not equal to its conversion, 0.
        lua_pushnumber(lua.L, std::nan(""));
        auto value = pop_host_value(lua.L);
        ASSERT_TRUE(value);
        // NaN is unequal even to itself, so the kind and std::isnan are checked instead of
        // comparing with an expected value.
        ASSERT_EQ(value->kind(), HostValue::Kind::Float);
        EXPECT_TRUE(std::isnan(value->as_float()));
        EXPECT_EQ(lua_gettop(lua.L), 0);
    }

    TEST(PopHostValue, ReadsTablesAsArraysOrDictionaries)
    {
        struct Row {
            const char* code;
            HostValue expected;
        };
        // The first key met decides: a string makes a dictionary, while a number such as 2.5 makes
        // an array that keeps the value and drops the key. An empty table has no key to go by, so
        // there the metatable makes the difference. The byte string is built with its length, 5 +
        // 1 + 1 = 7, because it holds a NUL.
        const Row rows[] = {
            { "return {}", HostArray {} },
            { "return setmetatable({}, {})", HostDictionary {} },
            { "return { 1, 'two', true, { 3 } }", HostArray { 1, "two", true, HostArray { 3 } } },
            { "return { [2.5] = 'x' }", HostArray { "x" } },
            { "return { name = 'x' }", HostDictionary { { "name", "x" } } },
            { "return { inner = { deep = false } }",
                HostDictionary { { "inner", HostDictionary { { "deep", false } } } } },
            { "return 'bytes\\0\\255'", std::string("bytes\0\xFF", 7) },
            { "return nil", Nil {} },
        };
        LuaState lua;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.code);
            auto value = read_result(lua.L, row.code);
            // The streamed message is evaluated only when the assertion fails, so error() isn't
            // called on a result that holds a value.
            ASSERT_TRUE(value) << value.error().text();
            EXPECT_EQ(*value, row.expected);
            EXPECT_EQ(lua_gettop(lua.L), 0);
        }
    }

    // The order of next() depends on hashing, so the script tries up to 1000 tables with different
    // filler keys, key11 to key16, then key21 to key26 and so on, until one starts with a string.
    // If none did, it would return a string and the check for a dictionary would fail.
    TEST(PopHostValue, WritesNumberKeysAsLuaDoes)
    {
        LuaState lua;
        // A table whose traversal starts with its string key, so that it is read as a dictionary.
        auto value = read_result(lua.L, R"(
        for i = 1, 1000 do
            local t = {}
            for j = 1, 6 do t["key" .. (i * 10 + j)] = 0 end
            t[7], t[1.5], t[1e20], t[-0.25] = 1, 2, 3, 4
            if type(next(t)) == "string" then return t end
        end
        return "no table started with a string key")");
        ASSERT_TRUE(value) << value.error().text();
        ASSERT_EQ(value->kind(), HostValue::Kind::Dictionary);
        std::map<std::string, HostValue> pairs;
        // rfind with position 0 tests for a prefix, so the filler keys are left out. The map sorts
        // the rest, which makes the comparison independent of the traversal order.
        for (const auto& [key, item] : value->as_dictionary())
            if (key.rfind("key", 0) != 0)
                pairs.emplace(key, item);
        std::map<std::string, HostValue> expected { { "7", 1 }, { "1.5", 2 }, { "1e+20", 3 },
            { "-0.25", 4 } };
        EXPECT_EQ(pairs, expected);
    }

    TEST(PopHostValue, PopsTheValueAlsoWhenItFails)
    {
        LuaState lua;
        // This value lies below the one to be read and must survive. The script is run directly
        // because read_result accepts only a stack that was empty before.
        lua_pushinteger(lua.L, 1);
        luaL_dostring(lua.L, "return { a = { b = { io.stdout } } }");
        auto value = pop_host_value(lua.L);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(),
            "Value of type generator::lua::HostValue couldn't be popped from the stack: unsupported Lua type "
            "userdata.");
        // The integer pushed first is what remains; the failed table and anything pushed while
        // walking its three levels are gone.
        EXPECT_EQ(lua_gettop(lua.L), 1);
    }

    TEST(PopHostValue, RefusesTablesNestedTooDeep)
    {
        LuaState lua;
        // Levels counted from the outermost table, which is the first.
        auto chain = [&](int levels) {
            // Starts with one table and wraps it levels - 1 times: for levels = 1 the loop doesn't
            // run, for levels = 3 it runs with 2 and 3 and gives { { {} } }.
            std::string code
                = "local t = {} for _ = 2, " + std::to_string(levels) + " do t = { t } end return t";
            return read_result(lua.L, code.c_str());
        };
        // The limit itself is still allowed and one level more is refused. The expected message
        // spells out 100, so it has to be changed together with kMaxTableDepth.
        EXPECT_TRUE(chain(kMaxTableDepth));
        auto too_deep = chain(kMaxTableDepth + 1);
        ASSERT_FALSE(too_deep);
        EXPECT_EQ(too_deep.error().text(),
            "Value of type generator::lua::HostValue couldn't be popped from the stack: tables nested more "
            "than 100 "
            "levels deep.");
        EXPECT_EQ(lua_gettop(lua.L), 0);
    }

    // Works like read_result, with the same need for an empty stack, but hands the given limits to
    // the reader.
    Result<HostValue, BindingError> read_limited(lua_State* L, const char* code, const ReadLimits& limits)
    {
        if (luaL_dostring(L, code) != 0 || lua_gettop(L) != 1) {
            ADD_FAILURE() << "the code gave no single value";
            lua_settop(L, 0);
            return make_error(BindingError::runtime("no value"));
        }
        return pop_host_value(L, limits);
    }

    TEST(PopHostValue, StopsAtTheLimitsOfValuesAndStringBytes)
    {
        LuaState lua;
        const std::string prefix
            = "Value of type generator::lua::HostValue couldn't be popped from the stack: ";
        struct Case {
            const char* code;
            ReadLimits limits;
            std::string error; // empty: read
        };
        // Each of the two objects changes one limit and leaves the other at its default, so the
        // small cases below can be stopped only by the limit they are about.
        ReadLimits seven_values;
        seven_values.max_values = 7;
        ReadLimits ten_bytes;
        ten_bytes.max_string_bytes = 10;
        // Reaching a limit is allowed, passing it is not. The extra 1 makes eight values out of
        // seven. A shared string counts at each visit, so s, s and 'b' make 5 + 5 + 1 = 11 bytes.
        // With keys included, "key" gives 3 + 7 = 10 bytes and "keys" gives 4 + 7 = 11.
        for (const Case& c :
            {
                // { t, t } twice over: the outer table, two inner ones and four empty ones.
                Case { "local t = {} t = { t, t } return { t, t }", seven_values, "" },
                Case { "local t = {} t = { t, t } return { t, t, 1 }", seven_values,
                    "more than 7 values (a table counts each time it is reached)" },
                Case { "return { 'aaaaa', 'bbbbb' }", ten_bytes, "" },
                Case { "local s = 'aaaaa' return { s, s, 'b' }", ten_bytes, "more than 10 bytes of strings" },
                Case { "return { key = 'aaaaaaa' }", ten_bytes, "" }, // keys count too
                Case { "return { keys = 'aaaaaaa' }", ten_bytes, "more than 10 bytes of strings" },
            }) {
            auto value = read_limited(lua.L, c.code, c.limits);
            if (c.error.empty())
                EXPECT_TRUE(value.has_value()) << c.code << ": " << value.error().text();
            else if (!value.has_value())
                EXPECT_EQ(value.error().text(), prefix + c.error + ".") << c.code;
            else
                ADD_FAILURE() << c.code << ": read, expected " << c.error;
            // Must hold after a refusal as well, because the next read_limited needs an empty
            // stack.
            EXPECT_EQ(lua_gettop(lua.L), 0);
        }
        // The default limit stops the 2^24 values of 24 such levels.
        auto huge = read_result(lua.L, "local t = {} for _ = 1, 24 do t = { t, t } end return t");
        // Only 25 tables exist in memory, but the number of visits doubles at each level. The
        // count therefore has to stop the walk on its way, not after it.
        ASSERT_FALSE(huge.has_value());
        EXPECT_EQ(huge.error().text(),
            prefix + "more than 1000000 values (a table counts each time it is reached).");
    }

    // Matches whole keys, so of the keys in the test below only a and b are read at the outermost
    // level.
    bool wanted(std::string_view key) { return key == "a" || key == "b"; }

    TEST(PopHostValue, PassesOverTheValuesOfUnwantedKeys)
    {
        LuaState lua;
        ReadLimits limits;
        limits.wanted_key = wanted;
        // Unwanted values are not read (the userdata would fail, the shared pairs would cost 2^40);
        // below the outermost table every key is read.
        auto value = read_limited(lua.L,
            "local t = {} for _ = 1, 40 do t = { t, t } end "
            "return { a = 1, x = io.stdout, huge = t, b = { x = 2 } }",
            limits);
        ASSERT_TRUE(value.has_value()) << value.error().text();
        // The map makes the comparison independent of the traversal order. The key x is absent
        // from the outermost level but kept inside b, where the filter no longer applies.
        std::map<std::string, HostValue> read;
        for (auto& [key, element] : value->as_dictionary())
            read.emplace(key, element);
        EXPECT_EQ(
            read, (std::map<std::string, HostValue> { { "a", 1 }, { "b", HostDictionary { { "x", 2 } } } }));
        // The keys themselves are still checked.
        auto bad_key = read_limited(lua.L, "return { a = 1, [true] = 2 }", limits);
        ASSERT_FALSE(bad_key.has_value());
        EXPECT_EQ(bad_key.error().text(),
            "Value of type generator::lua::HostValue couldn't be popped from the stack: table key of "
            "unsupported "
            "Lua type boolean.");
    }

    // A callable whose behaviour is a plain function, so that it stays trivially destructible.
    struct TestCall {
        // A lambda without captures converts to this pointer; one with captures would not compile.
        // A body can therefore report back to its test only through globals such as g_destroyed.
        Result<int, BindingError> (*body)(lua_State*);
        Result<int, BindingError> operator()(lua_State* L) const { return body(L); }
    };

    // Reset by the test that reads it, since it outlives a single test.
    int g_destroyed = 0;
    struct Tracked {
        ~Tracked() { ++g_destroyed; }
    };

    // Publishes `body` as the global f and returns what pcall(f, 1, 2) gives: "ok:<results>" or the error.
    std::string call(lua_State* L, Result<int, BindingError> (*body)(lua_State*))
    {
        // publish returns a registry reference and must leave the stack as it was. The function is
        // fetched through that reference and becomes f, replacing the one from an earlier call.
        int reference = publish(L, TestCall { body });
        EXPECT_EQ(lua_gettop(L), 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_setglobal(L, "f");
        // keep stores the count from select because # is unreliable once a result is nil. For the
        // results a and nil, pcall gives true, a, nil, so n is 3 and the loop from 2 to 3 builds
        // "a,nil". When pcall gives false, results[2] is the error.
        luaL_dostring(L, R"(
        local results = { n = 0 }
        local function keep(...) results = { n = select("#", ...), ... } end
        keep(pcall(f, 1, 2))
        if not results[1] then return tostring(results[2]) end
        local parts = {}
        for i = 2, results.n do parts[#parts + 1] = tostring(results[i]) end
        return "ok:" .. table.concat(parts, ","))");
        // Copied before the stack is emptied, because Lua may free the string once nothing refers
        // to it. The script returns a string on both paths.
        std::string text = lua_tostring(L, -1);
        lua_settop(L, 0);
        return text;
    }

    TEST(Publish, TurnsResultsErrorsAndExceptionsIntoLuaValues)
    {
        struct Row {
            const char* name;
            Result<int, BindingError> (*body)(lua_State*);
            std::string expected;
        };
        // A body returns how many of the values it pushed are its results. Its error reaches Lua
        // as the error's text. A C++ exception is reported as a failed push of type (): bad_alloc
        // has a fixed text, a standard exception adds its what(), and a thrown int has no text to
        // add and becomes "unknown exception".
        const Row rows[] = {
            { "results",
                [](lua_State* L) -> Result<int, BindingError> {
                    lua_pushstring(L, "a");
                    lua_pushnil(L);
                    return 2;
                },
                "ok:a,nil" },
            { "binding error",
                [](lua_State*) -> Result<int, BindingError> {
                    return make_error(BindingError::popped("T", "bad input"));
                },
                "Value of type T couldn't be popped from the stack: bad input." },
            { "error without detail",
                [](lua_State*) -> Result<int, BindingError> {
                    return make_error(BindingError::pushed("()"));
                },
                "Value of type () couldn't be pushed on the stack." },
            { "out of memory", [](lua_State*) -> Result<int, BindingError> { throw std::bad_alloc(); },
                "Value of type () couldn't be pushed on the stack: Lua runtime error: out of memory." },
            { "standard exception",
                [](lua_State*) -> Result<int, BindingError> { throw std::runtime_error("disk on fire"); },
                "Value of type () couldn't be pushed on the stack: Lua runtime error: internal error: disk "
                "on fire." },
            { "other exception", [](lua_State*) -> Result<int, BindingError> { throw 42; },
                "Value of type () couldn't be pushed on the stack: Lua runtime error: internal error: "
                "unknown "
                "exception." },
        };
        // One state serves the whole table, so each row also shows that the errors before it left
        // the state usable.
        LuaState lua;
        for (const auto& row : rows)
            EXPECT_EQ(call(lua.L, row.body), row.expected) << row.name;
    }

    // Raising a Lua error has to unwind the C++ frame, so that the destructors of tracked and
    // owned run. The publishing layer must let it pass and not report it as an internal error, so
    // that pcall receives the original message unchanged.
    TEST(Publish, LetsALuaErrorThroughAfterDestroyingTheCallsObjects)
    {
        LuaState lua;
        g_destroyed = 0;
        auto text = call(lua.L, [](lua_State* L) -> Result<int, BindingError> {
            Tracked tracked;
            std::string owned(100, 'x');
            lua_pushstring(L, "raised by Lua");
            // Doesn't return; the statement after it only satisfies the signature.
            lua_error(L);
            return 0;
        });
        EXPECT_EQ(text, "raised by Lua");
        // A count of 0 would mean that the frame was left without running its destructors.
        EXPECT_EQ(g_destroyed, 1);
        // The state is still usable.
        EXPECT_EQ(call(lua.L, [](lua_State*) -> Result<int, BindingError> { return 0; }), "ok:");
    }

} // namespace
} // namespace generator::lua
