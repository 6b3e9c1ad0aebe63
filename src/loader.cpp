// The module's entry point: what require("generator") runs.

#include <dlfcn.h>
#include <pthread.h>

#include <lua.hpp>

#include "copy.h"
#include "dispatcher.h"
#include "save.h"

namespace generator {

namespace {

    // Host handles, recorded at the first load in a thread. No operation reads them; they are kept
    // for operations that would need the host's event loop.
    //
    // Per-thread values live in pthread keys rather than thread_local variables: a dlopen'ed
    // module's thread_local storage is dynamic TLS, whose scanning crashes LeakSanitizer on this
    // toolchain, and keys need no static TLS room either. The values are borrowed pointers, so the
    // keys have no destructor (which could outlive an unloaded module).
    struct HostKeys {
        pthread_key_t lua_state {};
        pthread_key_t event_loop {};
        bool created = false;
    };

    const HostKeys& host_keys()
    {
        static const HostKeys keys = [] {
            HostKeys created;
            created.created = pthread_key_create(&created.lua_state, nullptr) == 0
                && pthread_key_create(&created.event_loop, nullptr) == 0;
            return created;
        }();
        return keys;
    }

    void record_host_handles(lua_State* L)
    {
        const HostKeys& keys = host_keys();
        if (!keys.created || pthread_getspecific(keys.lua_state))
            return;
        pthread_setspecific(keys.lua_state, L);
        // Neovim exports luv_loop; a plain LuaJIT has none, which is fine.
        using LuvLoop = void* (*)(lua_State*);
        if (auto luv_loop = reinterpret_cast<LuvLoop>(dlsym(RTLD_DEFAULT, "luv_loop")))
            pthread_setspecific(keys.event_loop, luv_loop(L));
    }

    void set_function(lua_State* L, const char* name, size_t length, int reference)
    {
        lua_pushlstring(L, name, length);
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_rawset(L, -3);
    }

} // namespace

} // namespace generator

extern "C" __attribute__((visibility("default"))) int luaopen_generator(lua_State* L)
{
    using namespace generator;
    record_host_handles(L);
    int copy_reference = publish_operation(L, &copy_into_clipboard);
    int save_reference = publish_operation(L, &save_snapshot);
    lua_createtable(L, 0, 2);
    set_function(L, "copy_into_clipboard", 19, copy_reference);
    set_function(L, "save_snapshot", 13, save_reference);
    return 1;
}
