-- Renders the identity table's settings with one build of the module.
--
--   luajit render_table.lua MODULE_DIR THEMES_DIR OUT_DIR
--
-- Writes OUT_DIR/<row name>.png for every row, or OUT_DIR/<row name>.error with the message.
local module_dir, themes, out = arg[1], arg[2], arg[3]
package.cpath = module_dir .. "/?.so;" .. package.cpath
local generator = require("generator")
local rows = dofile((arg[0]:match("^(.*)/") or ".") .. "/table.lua")

for _, row in ipairs(rows) do
    local t = {
        mac_window_bar = true,
        watermark = "generator",
        code_font_family = "DejaVu Sans Mono",
        watermark_font_family = "DejaVu Sans",
        code = "local x = 1",
        code_file_path = "/nonexistent/x.lua",
        themes_folder = themes,
        fonts_folder = "/nonexistent/fonts",
        theme = "one-dark-pro",
        bg_theme = "default",
        file_path = "src/x.lua",
        breadcrumbs_separator = " > ",
        has_breadcrumbs = false,
        extension = "lua",
    }
    for key, value in pairs(row.settings) do
        t[key] = value
    end
    t.save_path = out .. "/" .. row.name .. ".png"
    local ok, err = pcall(generator.save_snapshot, t)
    if not ok then
        local f = assert(io.open(out .. "/" .. row.name .. ".error", "w"))
        f:write(tostring(err))
        f:close()
    end
end
