/*
 * Carries either a value or an error out of a function. make_error() wraps the error in an
 * Unexpected, which converts to whatever Result the function returns, so one return statement
 * serves for different value types. Callers test the Result first, then take value() or error();
 * on an rvalue these move the content out.
 */
#pragma once

// A small std::expected look-alike: clang 14 cannot compile libstdc++'s <expected>.
// Errors are values; callers hand them up unchanged with early returns.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace generator {

template<typename E> class Unexpected {
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    {
    }
    E& error() & { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template<typename E> Unexpected(E) -> Unexpected<E>;

// Decay makes the Unexpected own its error even when an lvalue is passed; a string literal becomes
// a const char*.
template<typename E> Unexpected<std::decay_t<E>> make_error(E&& error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template<typename T, typename E> class [[nodiscard]] Result {
public:
    // Both constructors pick the alternative by index, so T and E may be the same type.
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    // G need only convert to E: a const char* error can become a std::string here.
    template<typename G>
    Result(Unexpected<G> error)
        : m_storage(std::in_place_index<1>, std::move(error).error())
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        // With asserts compiled out, std::get still throws std::bad_variant_access on the wrong
        // alternative.
        assert(has_value());
        return std::get<0>(m_storage);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(m_storage));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() &
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    const E& error() const&
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    E&& error() &&
    {
        assert(!has_value());
        return std::get<1>(std::move(m_storage));
    }

private:
    std::variant<T, E> m_storage;
};

// Result of an operation that yields nothing on success.
template<typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template<typename G>
    Result(Unexpected<G> error)
        : m_error(std::move(error).error())
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }

    E& error() &
    {
        assert(m_failed);
        return m_error;
    }
    const E& error() const&
    {
        assert(m_failed);
        return m_error;
    }
    E&& error() &&
    {
        assert(m_failed);
        return std::move(m_error);
    }

private:
    E m_error {};
    // Failure is told by this flag, not by the error's content, so an empty error string still
    // counts as a failure.
    bool m_failed = false;
};

} // namespace generator
