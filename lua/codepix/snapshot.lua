-- The module's settings table for a range of a buffer, gathered from the editor and the options.
local colorscheme = require("codepix.colorscheme")
local filetypes = require("codepix.filetypes")
local fonts = require("codepix.fonts")
local module = require("codepix.module")
local paths = require("codepix.paths")

local M = {}

function M.themes_folder(options)
    return options.themes_folder and paths.expand(options.themes_folder) or (module.folder() .. "/themes")
end

-- The names of the themes in a folder (files *.tmTheme at any depth), sorted.
function M.theme_names(folder)
    local names = {}
    for _, file in ipairs(vim.fn.globpath(folder, "**/*.tmTheme", false, true)) do
        names[#names + 1] = vim.fn.fnamemodify(file, ":t:r")
    end
    table.sort(names)
    return names
end

-- theme and themes_folder for the module, or nil and a message that says what is wrong. The one
-- place where the theme's settings are chosen.
function M.theme_settings(options)
    if options.theme == "colorscheme" then
        local name, folder, message = colorscheme.theme()
        if not name then
            return nil, message
        end
        -- When the module gains `window_color = "theme"`, pass it here with this theme, so that
        -- a light colour scheme gets a light window.
        return { theme = name, themes_folder = folder }
    end
    local folder = M.themes_folder(options)
    if vim.fn.isdirectory(folder) == 0 then
        return nil, "the themes folder " .. folder .. " does not exist (set themes_folder, or build the "
            .. "shipped themes with: " .. module.build_hint() .. ")"
    end
    local names = M.theme_names(folder)
    if not vim.tbl_contains(names, options.theme) then
        local available = #names > 0 and table.concat(names, ", ") or "none"
        return nil, "no theme " .. options.theme .. " in " .. folder .. "; available: colorscheme, " .. available
    end
    return { theme = options.theme, themes_folder = folder }
end

-- A buffer whose name is a file's path, not a scratch, help or terminal buffer.
local function names_a_file(buffer)
    return vim.bo[buffer].buftype == "" and vim.api.nvim_buf_get_name(buffer) ~= ""
end

-- The settings of one picture and the grammar hints to try in turn: for a buffer of a file first
-- false (no extension: the module picks from the file's name and first line); then the filetype's
-- extensions, ending with plain text. request: buffer, line1, line2 (default: all of the current
-- buffer), filetype (default: the buffer's). Returns nil and a message when options cannot be met.
function M.build(options, request)
    local buffer = request.buffer or vim.api.nvim_get_current_buf()
    local count = vim.api.nvim_buf_line_count(buffer)
    local line1 = request.line1 or 1
    local line2 = request.line2 or count
    if line1 > line2 then
        line1, line2 = line2, line1
    end
    -- Negative indexes would count from the end in nvim_buf_get_lines.
    line1 = math.min(math.max(line1, 1), count)
    line2 = math.min(math.max(line2, line1), count)
    local lines = vim.api.nvim_buf_get_lines(buffer, line1 - 1, line2, false)
    local full_path = names_a_file(buffer) and vim.fn.fnamemodify(vim.api.nvim_buf_get_name(buffer), ":p") or ""

    local theme, message = M.theme_settings(options)
    if not theme then
        return nil, message
    end

    local hints = {}
    if full_path ~= "" then
        hints[1] = false -- no extension: the module chooses from code_file_path
    end
    for _, extension in ipairs(filetypes.candidates(request.filetype or vim.bo[buffer].filetype)) do
        hints[#hints + 1] = extension
    end

    local file_path = paths.display_path(full_path, options.relative_to)
    local settings = {
        mac_window_bar = options.mac_window_bar,
        watermark = options.watermark,
        code_font_family = options.code_font_family or fonts.default_code_family(),
        watermark_font_family = options.watermark_font_family or fonts.default_watermark_family(),
        code = table.concat(lines, "\n"),
        code_file_path = full_path,
        themes_folder = theme.themes_folder,
        fonts_folder = paths.expand(options.fonts_folder),
        theme = theme.theme,
        bg_theme = options.bg_theme,
        bg_color = options.bg_color,
        file_path = file_path,
        breadcrumbs_separator = options.breadcrumbs_separator,
        has_breadcrumbs = options.breadcrumbs and file_path ~= "",
        start_line_number = options.line_numbers and line1 or nil,
    }
    return { settings = settings, hints = hints, buffer = buffer, line1 = line1, line2 = line2 }
end

local pushed = "Value of type () couldn't be pushed on the stack: Lua runtime error: "

-- The module's message without the wrapper its dispatcher puts around a rendering failure.
function M.message(err)
    local text = tostring(err)
    if text:sub(1, #pushed) == pushed then
        text = text:sub(#pushed + 1)
    end
    return text
end

-- Whether a failure only says the grammar hint found no grammar, so the next hint may do.
local function no_grammar(message, settings)
    local payload = settings.extension or settings.code_file_path
    return message == "No such highlight syntax for " .. payload .. "."
        or (settings.extension == nil and message == "No such file " .. settings.code_file_path .. ".")
end

-- Calls fn(settings) with each grammar hint until one finds a grammar. Returns true, or nil and
-- the module's message.
function M.run(fn, built)
    local message
    for _, hint in ipairs(built.hints) do
        built.settings.extension = hint or nil
        local ok, err = pcall(fn, built.settings)
        if ok then
            return true
        end
        message = M.message(err)
        if message == "Highlight code failed!." then
            -- The folder and the theme were there when checked, so a file in it did not read.
            return nil, message .. " A theme file in " .. built.settings.themes_folder .. " cannot be read or is not a theme."
        end
        if not no_grammar(message, built.settings) then
            return nil, message
        end
    end
    return nil, message
end

return M
