#pragma once

// What a call fails with at the Lua boundary. Its text is the Lua error message.

#include <optional>
#include <string>
#include <utility>

namespace generator::lua {

class BindingError {
public:
    enum class Kind { Popped, Pushed, Runtime };

    // A value of type `type_name` could not be taken from the stack; `detail` says why.
    static BindingError popped(std::string type_name, std::optional<std::string> detail = {})
    {
        return BindingError(Kind::Popped, std::move(type_name), std::move(detail));
    }
    // A result of type `type_name` could not be produced; `detail` says why.
    static BindingError pushed(std::string type_name, std::optional<std::string> detail = {})
    {
        return BindingError(Kind::Pushed, std::move(type_name), std::move(detail));
    }
    static BindingError runtime(std::string message)
    {
        return BindingError(Kind::Runtime, {}, std::move(message));
    }

    Kind kind() const { return m_kind; }

    // "Value of type T couldn't be popped from the stack: D." (no ": D" without a detail),
    // the same with "pushed on", or "Lua runtime error: M".
    std::string text() const
    {
        if (m_kind == Kind::Runtime)
            return "Lua runtime error: " + m_detail.value_or(std::string());
        std::string text = "Value of type " + m_type_name
            + (m_kind == Kind::Popped ? " couldn't be popped from the stack"
                                      : " couldn't be pushed on the stack");
        if (m_detail) {
            text += ": ";
            text += *m_detail;
        }
        text += '.';
        return text;
    }

private:
    BindingError(Kind kind, std::string type_name, std::optional<std::string> detail)
        : m_kind(kind)
        , m_type_name(std::move(type_name))
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    std::string m_type_name;
    std::optional<std::string> m_detail;
};

} // namespace generator::lua
