-- Saves a table of snapshots with the module on package.cpath into OUT_DIR, for comparing the
-- decoded pixels of two builds (compare_pixels.py).  luajit pixels_cases.lua MODULE_DIR THEMES OUT_DIR
local module_dir, themes, out = arg[1], arg[2], arg[3]
package.cpath = module_dir .. "/?.so;" .. package.cpath
local generator = require("generator")

local function lines(n, make)
    local t = {}
    for i = 1, n do t[#t + 1] = make(i) end
    return table.concat(t, "\n") .. "\n"
end

local python = lines(40, function(i) return ("def f%d(x):  # comment %d\n    return x * %d + 'text'"):format(i, i, i) end)
local tall = lines(700, function(i) return ("    value_%d = compute(%d, \"string\") + other[%d]"):format(i, i, i) end)
local long_line = string.rep("alpha_beta_gamma + ", 400)
local wrapped = "short line\n" .. long_line .. "\n" .. string.rep("x", 5000) .. "\nend\n"
local emoji = "let s = \"😀 smile 🚀 rocket\" // ünïcödé\nlet t = \"👩‍👩‍👧‍👦 family ✨\"\n漢字とかな\n"

local cases = {
    { name = "python40", code = python, file = "a.py", numbers = 1 },
    { name = "tall700", code = tall, file = "a.py", numbers = 1 },
    { name = "translucent", code = python, file = "a.py", bg_color = "#11223380" },
    { name = "clear", code = python, file = "a.py", bg_color = "#00000000", numbers = 7 },
    { name = "solid", code = python, file = "a.py", bg_color = "#336699", bar = false },
    { name = "wrapped", code = wrapped, file = "a.ts", numbers = 1, crumbs = true },
    { name = "emoji", code = emoji, file = "a.rs", numbers = 1 },
    { name = "sea", code = tall:sub(1, 4000), file = "a.py", bg = "sea" },
    { name = "grape_crumbs", code = python, file = "a.py", bg = "grape", crumbs = true,
      path = string.rep("very/long/path/segment/", 30) .. "file.py" },
    { name = "empty", code = "", file = "a.txt" },
    { name = "marked", code = python, file = "a.py", numbers = 3, highlight = { 4, { 8, 11 } } },
    { name = "proportional", code = wrapped, file = "a.ts", numbers = 1, crumbs = true, font = "DejaVu Sans",
      mark_font = "No Such Family" },
    { name = "missing_font", code = emoji, file = "a.rs", numbers = 1, font = "No Such Mono", scale = 2 },
}

for _, c in ipairs(cases) do
    local settings = {
        mac_window_bar = c.bar ~= false,
        watermark = "generator watermark",
        code_font_family = c.font or "DejaVu Sans Mono",
        watermark_font_family = c.mark_font or "DejaVu Sans",
        code = c.code,
        code_file_path = c.file,
        save_path = out .. "/" .. c.name .. ".png",
        themes_folder = themes,
        fonts_folder = "/usr/share/fonts",
        theme = "one-dark-pro",
        bg_theme = c.bg or "default",
        bg_color = c.bg_color,
        file_path = c.path or "src/a/b.py",
        breadcrumbs_separator = " › ",
        has_breadcrumbs = c.crumbs or false,
        start_line_number = c.numbers,
        highlight_lines = c.highlight,
        scale = c.scale,
    }
    local ok, err = pcall(generator.save_snapshot, settings)
    print(c.name, ok and "saved" or ("error: " .. tostring(err)))
end
