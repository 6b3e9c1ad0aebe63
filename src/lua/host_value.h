#pragma once

// The generic value a Lua argument is read into before the module interprets it. Free of the Lua C
// API so that the code interpreting it (the settings conversion) does not see lua_State.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace generator::lua {

class HostValue;

using HostArray = std::vector<HostValue>;
// Pairs in the order the table traversal produced them; keys are raw bytes.
using HostDictionary = std::vector<std::pair<std::string, HostValue>>;

// A Lua function seen in the argument. No operation calls back into Lua, so the function is not
// anchored in the registry (nothing to release); the pointer only identifies it.
struct LuaRef {
    const void* function = nullptr;
    bool operator==(const LuaRef&) const = default;
};

struct Nil {
    bool operator==(const Nil&) const = default;
};

class HostValue {
public:
    // Order matches the alternatives of the variant below.
    enum class Kind { Nil, Boolean, Integer, Float, String, Array, Dictionary, LuaRef };

    HostValue() = default;
    HostValue(Nil) { }
    HostValue(bool value)
        : m_value(value)
    {
    }
    HostValue(int64_t value)
        : m_value(value)
    {
    }
    HostValue(int value)
        : m_value(int64_t { value })
    {
    }
    HostValue(double value)
        : m_value(value)
    {
    }
    HostValue(std::string value)
        : m_value(std::move(value))
    {
    }
    HostValue(const char* value)
        : m_value(std::string(value))
    {
    }
    HostValue(HostArray value)
        : m_value(std::move(value))
    {
    }
    HostValue(HostDictionary value)
        : m_value(std::move(value))
    {
    }
    HostValue(LuaRef value)
        : m_value(value)
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    bool as_boolean() const { return std::get<bool>(m_value); }
    int64_t as_integer() const { return std::get<int64_t>(m_value); }
    double as_float() const { return std::get<double>(m_value); }
    const std::string& as_string() const { return std::get<std::string>(m_value); }
    std::string& as_string() { return std::get<std::string>(m_value); }
    const HostArray& as_array() const { return std::get<HostArray>(m_value); }
    HostDictionary& as_dictionary() { return std::get<HostDictionary>(m_value); }
    const HostDictionary& as_dictionary() const { return std::get<HostDictionary>(m_value); }

    bool operator==(const HostValue&) const = default;

private:
    std::variant<Nil, bool, int64_t, double, std::string, HostArray, HostDictionary, LuaRef> m_value;
};

// The kind's name as it appears in messages ("Nil", "Boolean", ..., "LuaRef").
constexpr std::string_view kind_name(HostValue::Kind kind)
{
    switch (kind) {
    case HostValue::Kind::Nil:
        return "Nil";
    case HostValue::Kind::Boolean:
        return "Boolean";
    case HostValue::Kind::Integer:
        return "Integer";
    case HostValue::Kind::Float:
        return "Float";
    case HostValue::Kind::String:
        return "String";
    case HostValue::Kind::Array:
        return "Array";
    case HostValue::Kind::Dictionary:
        return "Dictionary";
    case HostValue::Kind::LuaRef:
        return "LuaRef";
    }
    return "Nil";
}

} // namespace generator::lua
