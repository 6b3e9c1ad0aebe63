#include "clipboard/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace generator::clipboard {
namespace {

    // The whole of the exit's wait: an editor that quits must not feel it.
    constexpr std::chrono::milliseconds kExitBound { 1000 };

    pid_t g_installing_process = 0;

    void exit_hook()
    {
        // A forked child that calls exit() inherits the hook but none of the workers.
        if (getpid() != g_installing_process)
            return;
        Registry::instance().hand_over_at_exit(kExitBound);
    }

    // Workers outlive every call, so the code they run must stay mapped: a host that unloads the
    // module (LuaJIT's lua_close does) would otherwise pull it from under them. Marked resident,
    // the module's exit hook also runs at the process's exit rather than at the unload.
    void keep_code_loaded()
    {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&keep_code_loaded), &info) == 0 || !info.dli_fname)
            return;
        // NOLOAD: only marks the object already loaded; the main program is not found this way,
        // and needs nothing.
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }

} // namespace

Registry& Registry::instance()
{
    // Never destroyed, by hand: the clipboard workers may still use it while the process exits.
    static Registry* registry = new Registry;
    return *registry;
}

void Registry::add(std::shared_ptr<Control> control)
{
    std::lock_guard lock(m_mutex);
    for (const auto& earlier : m_controls)
        earlier->tell_to_end();
    m_controls.push_back(std::move(control));
    if (!m_exit_hook_installed) {
        m_exit_hook_installed = true;
        install_exit_hook();
    }
}

void Registry::remove(const Control* control)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_controls, [&](const auto& held) { return held.get() == control; });
}

bool Registry::x11_setup_hangs(const std::string& display) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_controls.begin(), m_controls.end(),
        [&](const auto& control) { return control->x11_setup_hangs(display); });
}

void Registry::hand_over_at_exit(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<std::shared_ptr<Control>> handing_over;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& control : m_controls)
            if (control->request_exit())
                handing_over.push_back(control);
    }
    for (const auto& control : handing_over)
        (void)control->wait_handed_over(deadline);
}

void Registry::install_exit_hook()
{
    keep_code_loaded();
    g_installing_process = getpid();
    std::atexit(&exit_hook);
}

} // namespace generator::clipboard
