#include "dispatcher.h"

#include "lua/function.h"
#include "lua/reader.h"

namespace generator {

namespace {

    constexpr const char* kParamsTypeName = "generator::config::TakeSnapshotParams";

    // The callable both published functions share; only the operation differs.
    struct OperationCall {
        Operation operation;

        Result<int, lua::BindingError> operator()(lua_State* L) const
        {
            // Only the topmost value is the argument: a method-style call passes the module table
            // below it, which is left alone.
            if (lua_gettop(L) == 0)
                return make_error(
                    lua::BindingError::popped(kParamsTypeName, "the settings table is missing"));

            lua::ReadLimits limits;
            limits.wanted_key = config::is_setting_name;
            auto value = lua::pop_host_value(L, limits);
            if (!value)
                return make_error(std::move(value).error());

            auto params = config::take_snapshot_params_from(std::move(*value));
            if (!params)
                return make_error(lua::BindingError::popped(kParamsTypeName, std::move(params).error()));

            auto done = operation(std::move(*params));
            if (!done)
                return make_error(lua::BindingError::pushed(
                    "()", lua::BindingError::runtime(std::move(done).error().message).text()));

            lua_pushnil(L);
            return 1;
        }
    };

} // namespace

int publish_operation(lua_State* L, Operation operation)
{
    return lua::publish(L, OperationCall { operation });
}

} // namespace generator
