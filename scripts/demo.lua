-- Called by scripts/demo.sh inside headless Neovim: the same call an editor plugin makes.
local root = os.getenv("GENERATOR_ROOT")
package.cpath = root .. "/build/?.so;" .. package.cpath
local generator = require("generator")

local source = os.getenv("DEMO_SOURCE")
-- A relative path names a file of the project; an absolute one is taken as it is.
local source_path = source:sub(1, 1) == "/" and source or (root .. "/" .. source)
local file = assert(io.open(source_path, "r"))
local code = file:read("*a")
file:close()

local ok, err = pcall(generator.save_snapshot, {
    mac_window_bar = true,
    watermark = "generator",
    code_font_family = "DejaVu Sans Mono",
    watermark_font_family = "DejaVu Sans",
    code = code,
    code_file_path = source_path,
    save_path = os.getenv("DEMO_OUTPUT"),
    themes_folder = root .. "/build/themes",
    fonts_folder = root .. "/fonts",
    theme = os.getenv("DEMO_THEME"),
    bg_theme = "default",
    file_path = source,
    breadcrumbs_separator = " › ",
    has_breadcrumbs = true,
    start_line_number = 1,
})
if not ok then
    io.stderr:write("save_snapshot failed: " .. tostring(err) .. "\n")
    vim.cmd("cquit 1")
end
