-- :checkhealth codepix
local M = {}

-- vim.health's start/ok/warn/error/info since 0.10 (report_* before, deprecated since);
-- Neovim 0.7 has only the "health" module with the report_* names.
local function reporter()
    local health = vim.health or require("health")
    local function pick(name)
        return health[name] or health["report_" .. name]
    end
    return {
        start = pick("start"),
        ok = pick("ok"),
        warn = pick("warn"),
        error = pick("error"),
        info = pick("info"),
    }
end

local function check_module(report)
    local module = require("codepix.module")
    local generator, message = module.load()
    if generator then
        report.ok("native module loaded: " .. (module.loaded_from or module.path()))
    else
        report.error(message)
    end
    return generator
end

local function check_themes(report, options)
    local snapshot = require("codepix.snapshot")
    local folder = snapshot.themes_folder(options)
    if vim.fn.isdirectory(folder) == 1 then
        local names = snapshot.theme_names(folder)
        report.ok("themes folder " .. folder .. ": " .. (#names > 0 and table.concat(names, ", ") or "no themes"))
    else
        report.warn("themes folder " .. folder .. " does not exist; only theme = \"colorscheme\" works")
    end
    local theme, message = snapshot.theme_settings(options)
    if not theme then
        report.warn(message)
    elseif options.theme == "colorscheme" then
        report.ok("theme: the colour scheme " .. (vim.g.colors_name or "default") .. " (" .. vim.o.background
            .. "), written to " .. theme.themes_folder)
    else
        report.ok("theme " .. options.theme .. " found")
    end
    return theme ~= nil
end

local function check_snapshot(report, generator, options)
    local snapshot = require("codepix.snapshot")
    local buffer = vim.api.nvim_create_buf(false, true)
    vim.api.nvim_buf_set_lines(buffer, 0, -1, false, { "local codepix = true" })
    -- The filetype is given, not set: setting it would start the buffer's filetype plugins.
    local built, message = snapshot.build(options, { buffer = buffer, filetype = "lua" })
    local path = vim.fn.tempname() .. ".png"
    if built then
        built.settings.save_path = path
        local _
        _, message = snapshot.run(generator.save_snapshot, built)
    end
    vim.api.nvim_buf_delete(buffer, { force = true })
    local written = vim.fn.getfsize(path)
    os.remove(path)
    if message then
        report.error("a test picture with these settings failed: " .. message)
    else
        report.ok("a test picture with these settings succeeded (" .. written .. " bytes)")
    end
end

local function check_fonts(report, options)
    local fonts = require("codepix.fonts")
    local paths = require("codepix.paths")
    if vim.fn.executable("fc-list") == 0 then
        report.warn("fc-list (fontconfig) is not installed: the default font cannot be checked")
    end
    local entries = {
        { "code_font_family", options.code_font_family, fonts.default_code_family },
        { "watermark_font_family", options.watermark_font_family, fonts.default_watermark_family },
    }
    for _, entry in ipairs(entries) do
        local name, configured, default = entry[1], entry[2], entry[3]
        local family = configured or default()
        if fonts.is_installed(family) then
            report.ok(name .. ": " .. family .. (configured and "" or " (default)") .. " is installed")
        else
            local fallback = fonts.fallback(family)
            report.warn(name .. ": " .. family .. " is not installed"
                .. (fallback and ("; fontconfig draws " .. fallback .. " instead") or ""))
        end
    end
    local folder = paths.expand(options.fonts_folder)
    if vim.fn.isdirectory(folder) == 1 then
        report.ok("fonts folder " .. folder)
    else
        report.info("fonts folder " .. folder .. " does not exist: only the system's fonts are used")
    end
end

local function check_clipboard(report)
    local lines = require("codepix.clipboard").report()
    for _, line in ipairs(lines) do
        report[line.level](line.text)
    end
end

function M.check()
    local report = reporter()
    local options = require("codepix.config").get()
    report.start("codepix: native module")
    local generator = check_module(report)
    report.start("codepix: themes")
    local theme_ok = check_themes(report, options)
    if generator and theme_ok then
        check_snapshot(report, generator, options)
    end
    report.start("codepix: fonts")
    check_fonts(report, options)
    report.start("codepix: clipboard")
    check_clipboard(report)
end

return M
