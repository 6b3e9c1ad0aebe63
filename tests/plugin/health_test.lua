-- :checkhealth codepix, under an Xvfb server of its own.
-- run.sh: --xvfb
local T = ...
local codepix = require("codepix")

-- The report's lines; each Neovim marks them its own way ("- OK: x", "- OK x", "- ✅ OK x").
local function checkhealth()
    vim.cmd("checkhealth codepix")
    local lines = vim.api.nvim_buf_get_lines(0, 0, -1, false)
    vim.cmd(vim.fn.tabpagenr("$") > 1 and "tabclose" or "bwipeout")
    local report = { ok = {}, warn = {}, error = {}, info = {} }
    for _, line in ipairs(lines) do
        local mark, text = line:match("^%s*%- [^%w]*(%u+):? (.*)$")
        local kind = ({ OK = "ok", WARNING = "warn", ERROR = "error", INFO = "info" })[mark]
        if kind then
            report[kind][#report[kind] + 1] = text
        elseif line:match("^%s*%- %S") then
            -- 0.10 and later write info lines without a mark.
            report.info[#report.info + 1] = line:gsub("^%s*%- ", "")
        end
    end
    report.text = table.concat(lines, "\n")
    return report
end

local function has(list, pattern, report)
    for _, line in ipairs(list) do
        if line:find(pattern) then
            return line
        end
    end
    error("no line matching " .. pattern .. " in:\n" .. report.text, 2)
end

local function none(list, report)
    T.eq(#list, 0, "unexpected lines in:\n" .. report.text)
end

T.case("a good set-up: every check OK", function()
    T.truthy(vim.env.DISPLAY, "run under Xvfb")
    local r = checkhealth()
    has(r.ok, "^native module loaded: .*/build/generator%.so$", r)
    has(r.ok, "^themes folder .*/build/themes: .*one%-dark%-pro", r)
    has(r.ok, "^theme: the colour scheme default %(dark%), written to ", r)
    has(r.ok, "^a test picture with these settings succeeded", r)
    has(r.ok, "^code_font_family: .* %(default%) is installed$", r)
    has(r.ok, "^X11 display " .. vim.pesc(vim.env.DISPLAY) .. " is reachable", r)
    none(r.warn, r)
    none(r.error, r)
end)

T.case("a shipped theme by name", function()
    codepix.setup({ theme = "dracula" })
    local r = checkhealth()
    has(r.ok, "^theme dracula found$", r)
    has(r.ok, "^a test picture with these settings succeeded", r)
end)

T.case("a missing theme: a warning that lists the themes, and no test picture", function()
    codepix.setup({ theme = "no-such-theme" })
    local r = checkhealth()
    local line = has(r.warn, "^no theme no%-such%-theme in .*; available: colorscheme, ", r)
    T.contains(line, "dracula")
    T.eq(r.text:find("test picture", 1, true), nil, "no test picture without a theme")
end)

T.case("a missing themes folder and a font that is not installed", function()
    codepix.setup({ themes_folder = T.tmp .. "/none", theme = "x", code_font_family = "No Such Font Family" })
    local r = checkhealth()
    has(r.warn, "^themes folder .*/none does not exist", r)
    local line = has(r.warn, "^code_font_family: No Such Font Family is not installed", r)
    T.truthy(line:find("; fontconfig draws %S"), "names the fallback: " .. line)
end)

T.case("a test picture that fails shows the module's message", function()
    local folder = T.tmp .. "/broken-themes"
    T.write_file(folder .. "/bad.tmTheme", "not a plist")
    codepix.setup({ themes_folder = folder, theme = "bad" })
    local r = checkhealth()
    has(r.error, "^a test picture with these settings failed: Highlight code failed!%. A theme file in "
        .. vim.pesc(folder) .. " cannot be read or is not a theme%.$", r)
end)

T.case("without a display: why copying will not work", function()
    codepix.setup({})
    local display = vim.env.DISPLAY
    vim.env.DISPLAY = nil
    local r = checkhealth()
    vim.env.DISPLAY = display
    has(r.warn, "^no display: neither WAYLAND_DISPLAY nor DISPLAY is set", r)
end)

T.case("a display that is gone, and a Wayland socket nobody serves", function()
    local display, wayland, runtime = vim.env.DISPLAY, vim.env.WAYLAND_DISPLAY, vim.env.XDG_RUNTIME_DIR
    vim.env.DISPLAY = ":987"
    vim.env.XDG_RUNTIME_DIR = T.tmp
    vim.env.WAYLAND_DISPLAY = "wayland-test"
    local r = checkhealth()
    vim.env.DISPLAY, vim.env.WAYLAND_DISPLAY, vim.env.XDG_RUNTIME_DIR = display, wayland, runtime
    has(r.warn, "^Wayland: cannot reach " .. vim.pesc(T.tmp) .. "/wayland%-test", r)
    has(r.warn, "^X11 display :987 is not reachable at /tmp/%.X11%-unix/X987", r)
    has(r.warn, "^no display the clipboard can use", r)
end)
