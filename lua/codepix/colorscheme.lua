-- "Use my colour scheme": a TextMate theme made from the editor's highlight groups, written to the
-- cache folder and made again after the colour scheme changes.
local highlights = require("codepix.highlights")

local M = {}

-- TextMate scopes of the shipped grammars and the groups that colour them, best first: the
-- treesitter groups (0.8+) where they exist, then the classic ones every colour scheme sets.
M.scopes = {
    { "comment", { "@comment", "Comment" } },
    { "string", { "@string", "String" } },
    { "string.regexp", { "@string.regexp", "@string.regex", "String" } },
    { "constant", { "@constant", "Constant" } },
    { "constant.numeric", { "@number", "Number" } },
    { "constant.language", { "@boolean", "@constant.builtin", "Boolean", "Constant" } },
    { "constant.character", { "@character", "Character" } },
    { "constant.character.escape", { "@string.escape", "SpecialChar", "Special" } },
    { "support.constant", { "@constant.builtin", "Constant" } },
    { "variable.other.constant", { "@constant", "Constant" } },
    { "keyword", { "@keyword", "Keyword", "Statement" } },
    { "keyword.control", { "@keyword", "Keyword", "Statement" } },
    { "keyword.control.import", { "@keyword.import", "@include", "Include", "PreProc" } },
    { "keyword.control.directive", { "@keyword.directive", "@preproc", "PreProc" } },
    { "meta.preprocessor", { "@keyword.directive", "@preproc", "PreProc" } },
    { "keyword.operator", { "@operator", "Operator" } },
    { "storage", { "@keyword", "StorageClass", "Keyword" } },
    { "storage.type", { "@type.builtin", "@type", "Type" } },
    -- "def", "function", "class": keywords to Vim's syntax files and treesitter alike.
    { "storage.type.function", { "@keyword.function", "@keyword", "Keyword", "Statement" } },
    { "storage.type.class", { "@keyword.type", "@keyword", "Structure", "Keyword" } },
    { "storage.modifier", { "@keyword.modifier", "@type.qualifier", "StorageClass" } },
    { "entity.name.function", { "@function", "Function" } },
    { "support.function", { "@function.builtin", "Function" } },
    { "meta.function-call", { "@function.call", "Function" } },
    { "entity.name.type", { "@type", "Type" } },
    { "entity.name.class", { "@type", "Type" } },
    { "entity.other.inherited-class", { "@type", "Type" } },
    { "support.type", { "@type.builtin", "Type" } },
    { "support.class", { "@type.builtin", "@type", "Type" } },
    { "entity.name.namespace", { "@module", "@namespace", "Identifier" } },
    { "variable", { "@variable", "Identifier" } },
    { "variable.parameter", { "@variable.parameter", "@parameter", "Identifier" } },
    { "variable.language", { "@variable.builtin", "Special" } },
    { "variable.other.member", { "@variable.member", "@field", "@property", "Identifier" } },
    { "punctuation", { "@punctuation.delimiter", "@punctuation", "Delimiter" } },
    { "punctuation.definition.comment", { "@comment", "Comment" } },
    { "punctuation.definition.string", { "@string", "String" } },
    { "entity.name.tag", { "@tag", "Tag", "Statement" } },
    { "entity.other.attribute-name", { "@tag.attribute", "@attribute", "Type" } },
    { "markup.heading", { "@markup.heading", "@text.title", "Title" } },
    { "entity.name.section", { "@markup.heading", "@text.title", "Title" } },
    { "markup.bold", { "@markup.strong", "@text.strong", "Bold" }, "bold" },
    { "markup.italic", { "@markup.italic", "@text.emphasis", "Italic" }, "italic" },
    { "markup.underline", { "@markup.underline", "@text.underline", "Underlined" } },
    { "markup.underline.link", { "@markup.link.url", "@text.uri", "Underlined" } },
    { "markup.inline.raw", { "@markup.raw", "@text.literal", "String" } },
    { "markup.raw", { "@markup.raw", "@text.literal", "String" } },
    { "markup.quote", { "@markup.quote", "Comment" } },
    { "markup.list", { "@markup.list", "Special" } },
    { "markup.inserted", { "@diff.plus", "Added", "diffAdded", "DiffAdd" } },
    { "markup.deleted", { "@diff.minus", "Removed", "diffRemoved", "DiffDelete" } },
    { "markup.changed", { "@diff.delta", "Changed", "diffChanged", "DiffChange" } },
    { "invalid", { "Error" } },
}

local function escape_xml(text)
    return (text:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"))
end

-- The fontStyle words of a group; a rule may add one (markup.bold is bold whatever its colour).
local function font_style(hl, extra)
    local words = {}
    if hl.bold or extra == "bold" then
        words[#words + 1] = "bold"
    end
    if hl.italic or extra == "italic" then
        words[#words + 1] = "italic"
    end
    if hl.underline then
        words[#words + 1] = "underline"
    end
    if hl.strikethrough then
        words[#words + 1] = "strikethrough"
    end
    return table.concat(words, " ")
end

-- Normal's colours; a colour scheme that leaves them to the terminal gets the usual ones for
-- its 'background'.
local function normal_colors()
    local normal = highlights.get("Normal") or {}
    local light = vim.o.background == "light"
    local fg = normal.fg or (light and 0x000000 or 0xFFFFFF)
    local bg = normal.bg or (light and 0xFFFFFF or 0x000000)
    if normal.reverse then
        fg, bg = bg, fg
    end
    return fg, bg
end

-- The theme's text: a plist with the global colours and one rule per scope that has a colour.
function M.theme_text(name)
    local fg, bg = normal_colors()
    local out = {
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
        '<plist version="1.0">',
        "<dict>",
        "  <key>name</key>",
        "  <string>" .. escape_xml(name) .. "</string>",
        "  <key>settings</key>",
        "  <array>",
        "    <dict>",
        "      <key>settings</key>",
        "      <dict>",
        "        <key>foreground</key>",
        "        <string>" .. highlights.hex(fg) .. "</string>",
        "        <key>background</key>",
        "        <string>" .. highlights.hex(bg) .. "</string>",
        "      </dict>",
        "    </dict>",
    }
    for _, rule in ipairs(M.scopes) do
        local scope, groups, extra = rule[1], rule[2], rule[3]
        local hl, group = highlights.first_with_fg(groups)
        -- A rule with a style of its own stands without a colour: bold text in the text's colour.
        if hl or extra then
            vim.list_extend(out, {
                "    <dict>",
                "      <key>name</key>",
                "      <string>" .. escape_xml(group or extra) .. "</string>",
                "      <key>scope</key>",
                "      <string>" .. scope .. "</string>",
                "      <key>settings</key>",
                "      <dict>",
            })
            if hl then
                vim.list_extend(out, {
                    "        <key>foreground</key>",
                    "        <string>" .. highlights.hex(hl.fg) .. "</string>",
                })
            end
            vim.list_extend(out, {
                "        <key>fontStyle</key>",
                "        <string>" .. font_style(hl or {}, extra) .. "</string>",
                "      </dict>",
                "    </dict>",
            })
        end
    end
    vim.list_extend(out, { "  </array>", "</dict>", "</plist>", "" })
    return table.concat(out, "\n")
end

-- The theme's name: the colour scheme's name and the background, in characters safe in a file name.
function M.key()
    local scheme = vim.g.colors_name
    if type(scheme) ~= "string" or scheme == "" then
        scheme = "default"
    end
    return ("codepix-" .. scheme .. "-" .. vim.o.background):gsub("[^%w_.-]", "_")
end

function M.cache_root()
    return vim.fn.stdpath("cache") .. "/codepix/colorscheme"
end

local stale = true
local written = {} -- key -> theme folder, for themes written by this editor since the last change

local function watch()
    local group = vim.api.nvim_create_augroup("codepix_colorscheme", { clear = true })
    vim.api.nvim_create_autocmd("ColorScheme", {
        group = group,
        callback = function()
            stale = true
        end,
    })
end
watch()

-- Writes text to path through a temporary file beside it, so a reader never sees half a theme.
local function write_whole(path, text)
    local temporary = path .. ".tmp"
    local file, open_error = io.open(temporary, "wb")
    if not file then
        return nil, open_error
    end
    local ok, write_error = file:write(text)
    local closed, close_error = file:close()
    if not ok or not closed then
        os.remove(temporary)
        return nil, write_error or close_error
    end
    local renamed, rename_error = os.rename(temporary, path)
    if not renamed then
        os.remove(temporary)
        return nil, rename_error
    end
    return true
end

-- The theme of the current colour scheme: returns its name and the folder holding only it, or nil
-- and a message. Each theme has a folder of its own, so the module reads one file.
function M.theme()
    if stale then
        written = {}
        stale = false
    end
    local key = M.key()
    local folder = M.cache_root() .. "/" .. key
    local path = folder .. "/" .. key .. ".tmTheme"
    if written[key] and vim.fn.filereadable(path) == 1 then
        return key, folder
    end
    if vim.fn.isdirectory(folder) == 0 then
        -- mkdir() raises E739 where it cannot create the folder.
        pcall(vim.fn.mkdir, folder, "p")
        if vim.fn.isdirectory(folder) == 0 then
            return nil, nil, "cannot create the theme folder " .. folder
        end
    end
    local ok, message = write_whole(path, M.theme_text(key))
    if not ok then
        return nil, nil, "cannot write the theme " .. path .. ": " .. tostring(message)
    end
    written[key] = true
    return key, folder
end

-- Forgets what was written, as a ColorScheme event does.
function M.invalidate()
    stale = true
end

return M
