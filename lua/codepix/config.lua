-- The plugin's options: defaults, validation and the current values.
local M = {}

M.background_themes = { "default", "sea", "grape", "peach", "summer", "dusk", "bamboo" }

-- Options whose default is worked out when a picture is first taken are nil here.
function M.defaults()
    return {
        save_folder = nil, -- XDG Pictures folder, else ~/Pictures
        theme = "colorscheme", -- generated from the editor's highlight groups; or a shipped theme's name
        themes_folder = nil, -- build/themes beside the plugin
        bg_theme = "default",
        bg_color = nil,
        mac_window_bar = true,
        line_numbers = true,
        breadcrumbs = true,
        breadcrumbs_separator = " › ",
        relative_to = "git", -- "git": the repository's root when inside one, else the current directory
        code_font_family = nil, -- the first installed of a short list of monospace fonts
        watermark = "",
        watermark_font_family = nil, -- the first installed of a short list of sans-serif fonts
        fonts_folder = "~/.local/share/fonts",
    }
end

local function one_of(values)
    local set = {}
    for _, value in ipairs(values) do
        set[value] = true
    end
    return function(value)
        return set[value] == true
    end, "one of " .. table.concat(values, ", ")
end

local function hex_color(value)
    return type(value) == "string" and (value:match("^#%x%x%x%x%x%x$") or value:match("^#%x%x%x%x%x%x%x%x$")) ~= nil
end

local function non_empty_string(value)
    return type(value) == "string" and value ~= ""
end

-- name -> { check, optional, expected }. A check is a type name or a function with its description.
local bg_theme_check, bg_theme_expected = one_of(M.background_themes)
local relative_to_check, relative_to_expected = one_of({ "git", "cwd" })
local rules = {
    save_folder = { "string", true },
    theme = { non_empty_string, false, "a theme name (non-empty string)" },
    themes_folder = { "string", true },
    bg_theme = { bg_theme_check, false, bg_theme_expected },
    bg_color = { hex_color, true, "a colour #RRGGBB or #RRGGBBAA" },
    mac_window_bar = { "boolean", false },
    line_numbers = { "boolean", false },
    breadcrumbs = { "boolean", false },
    breadcrumbs_separator = { "string", false },
    relative_to = { relative_to_check, false, relative_to_expected },
    code_font_family = { non_empty_string, true, "a font family (non-empty string)" },
    watermark = { "string", false },
    watermark_font_family = { non_empty_string, true, "a font family (non-empty string)" },
    fonts_folder = { "string", false },
}

-- vim.validate took one table of specs up to 0.10 and one value per call since 0.11, where the
-- table form is on its way out.
local validate_one
if vim.fn.has("nvim-0.11") == 1 then
    validate_one = function(name, value, rule)
        vim.validate(name, value, rule[1], rule[2], rule[3])
    end
else
    validate_one = function(name, value, rule)
        -- The table form has no way to say "optional" beside a validating function.
        if value == nil and rule[2] then
            return
        end
        vim.validate({ [name] = { value, rule[1], rule[3] } })
    end
end

-- Checks a table of options; returns the complete options or nil and a message naming the first
-- wrong one (in alphabetical order, so the message does not depend on table traversal).
function M.validate(options)
    if options ~= nil and type(options) ~= "table" then
        return nil, "setup: expected a table of options, got " .. type(options)
    end
    local merged = M.defaults()
    local names = {}
    for name in pairs(options or {}) do
        names[#names + 1] = tostring(name)
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local rule = rules[name]
        if not rule then
            return nil, "setup: unknown option " .. name
        end
        local ok, message = pcall(validate_one, name, options[name], rule)
        if not ok then
            -- vim.validate's messages start with the caller's location on some versions.
            message = tostring(message):gsub("^[^\n]-:%d+: ", "")
            return nil, "setup: " .. message
        end
        merged[name] = options[name]
    end
    return merged
end

local current = M.defaults()

function M.get()
    return current
end

function M.set(options)
    current = options
end

return M
