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
        -- Left out of the settings unless set, so the module's own defaults hold.
        highlight_lines = nil, -- buffer line numbers: { 3, { 5, 7 } }
        window_color = nil, -- "theme" with the "colorscheme" theme, else the module's dark window
        shadow = nil,
        scale = nil, -- 3 pixels per unit
        tab_width = nil, -- 2 spaces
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

local function integer_in(value, low, high)
    return type(value) == "number" and value == math.floor(value) and value >= low and value <= high
end

local function number_in(value, low, high)
    return type(value) == "number" and value >= low and value <= high -- NaN fails too
end

-- A list of buffer line numbers, each a number or an inclusive range { first, last }.
local function line_list(value)
    if type(value) ~= "table" or (next(value) ~= nil and value[1] == nil) then
        return false
    end
    local count = 0
    for _ in pairs(value) do
        count = count + 1
    end
    if count ~= #value then
        return false
    end
    for _, entry in ipairs(value) do
        if type(entry) == "table" then
            local first, last = entry[1], entry[2]
            local ok = #entry == 2 and integer_in(first, 1, math.huge) and integer_in(last, first, math.huge)
            if not ok then
                return false
            end
        elseif not integer_in(entry, 1, math.huge) then
            return false
        end
    end
    return true
end

local function window_color(value)
    return value == "theme" or hex_color(value)
end

local shadow_fields = {
    blur = function(value)
        return number_in(value, 0, 100)
    end,
    offset_y = function(value)
        return number_in(value, -100, 100)
    end,
    color = hex_color,
}

local function shadow(value)
    if type(value) == "boolean" then
        return true
    end
    if type(value) ~= "table" then
        return false
    end
    for key, field in pairs(value) do
        if not shadow_fields[key] or not shadow_fields[key](field) then
            return false
        end
    end
    return true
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
    highlight_lines = { line_list, true, "a list of line numbers or {first, last} ranges, counted from 1" },
    window_color = { window_color, true, "a colour #RRGGBB or #RRGGBBAA, or \"theme\"" },
    shadow = { shadow, true, "true, false or a table of blur (0 to 100), offset_y (-100 to 100), color (#RRGGBBAA)" },
    scale = {
        function(value)
            return number_in(value, 1, 4)
        end,
        true,
        "a number from 1 to 4",
    },
    tab_width = {
        function(value)
            return integer_in(value, 1, 16)
        end,
        true,
        "an integer from 1 to 16",
    },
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
        local ok, message = M.check(name, options[name])
        if not ok then
            return nil, "setup: " .. message
        end
        merged[name] = options[name]
    end
    return merged
end

-- Checks one option's value; returns true, or nil and a message naming it.
function M.check(name, value)
    local ok, message = pcall(validate_one, name, value, rules[name])
    if not ok then
        -- vim.validate's messages start with the caller's location on some versions.
        return nil, (tostring(message):gsub("^[^\n]-:%d+: ", ""))
    end
    return true
end

local current = M.defaults()

function M.get()
    return current
end

function M.set(options)
    current = options
end

return M
