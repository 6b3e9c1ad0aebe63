-- Settings tables shared by the test files.
local settings = {}

-- Every required key with a value of the right kind; no optional key.
function settings.required()
    return {
        mac_window_bar = true,
        watermark = "generator",
        code_font_family = "DejaVu Sans Mono",
        watermark_font_family = "DejaVu Sans",
        code = "local x = 1\n",
        code_file_path = "/tmp/x.lua",
        themes_folder = "/nonexistent/themes",
        fonts_folder = "/nonexistent/fonts",
        theme = "dark",
        bg_theme = "default",
        file_path = "x.lua",
        breadcrumbs_separator = "/",
        has_breadcrumbs = false,
    }
end

-- The required settings with some keys changed (a key mapped to settings.absent is removed).
settings.absent = {}
function settings.with(changes)
    local t = settings.required()
    for key, value in pairs(changes) do
        if value == settings.absent then
            t[key] = nil
        else
            t[key] = value
        end
    end
    return t
end

settings.popped = "Value of type generator::config::TakeSnapshotParams couldn't be popped from the stack: "
settings.unreadable = "Value of type generator::lua::HostValue couldn't be popped from the stack: "
settings.pushed = "Value of type () couldn't be pushed on the stack: Lua runtime error: "

return settings
