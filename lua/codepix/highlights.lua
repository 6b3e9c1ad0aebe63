-- Reads highlight groups the same way on every Neovim we support.
local M = {}

local has_get_hl = vim.api.nvim_get_hl ~= nil -- 0.9+; nvim_get_hl_by_name is deprecated there

-- One group's colours and attributes in the form both APIs are read into.
local function style_of(hl, fg, bg)
    return {
        fg = fg,
        bg = bg,
        bold = hl.bold == true,
        italic = hl.italic == true,
        underline = hl.underline == true,
        strikethrough = hl.strikethrough == true,
        reverse = hl.reverse == true,
    }
end

-- A group's resolved colours and styles: { fg = int?, bg = int?, bold, italic, underline,
-- strikethrough }, or nil when the group does not exist. Links are followed.
function M.get(name)
    if has_get_hl then
        local ok, hl = pcall(vim.api.nvim_get_hl, 0, { name = name, link = false })
        if not ok or type(hl) ~= "table" or next(hl) == nil then
            return nil
        end
        return style_of(hl, hl.fg, hl.bg)
    end
    -- 0.7 knows no "@" groups and raises for an unknown name.
    local ok, hl = pcall(vim.api.nvim_get_hl_by_name, name, true)
    if not ok or type(hl) ~= "table" then
        return nil
    end
    return style_of(hl, hl.foreground, hl.background)
end

-- The first of the groups that exists and sets a foreground colour, or nil.
function M.first_with_fg(groups)
    for _, name in ipairs(groups) do
        local hl = M.get(name)
        if hl then
            local fg = hl.reverse and hl.bg or hl.fg
            if fg then
                hl.fg = fg
                return hl, name
            end
        end
    end
    return nil
end

function M.hex(color)
    return string.format("#%06X", color)
end

return M
