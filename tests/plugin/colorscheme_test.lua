-- The "colorscheme" theme: pictures take the colours of the editor's highlight groups.
local T = ...
local codepix = require("codepix")

local file = T.tmp .. "/probe.lua"
vim.fn.writefile({ "return 1 -- note" }, file)
vim.cmd("edit " .. file)
-- A white canvas leaves the window one flat colour, so a glyph's inside stands out exactly.
codepix.setup({ bg_color = "#FFFFFF", breadcrumbs = false })

-- A group's foreground as RRGGBB, links followed, the way each Neovim reports it.
local function fg(name)
    local color
    if vim.api.nvim_get_hl then
        color = vim.api.nvim_get_hl(0, { name = name, link = false }).fg
    else
        local ok, hl = pcall(vim.api.nvim_get_hl_by_name, name, true)
        color = ok and hl.foreground or nil
    end
    return color and T.hex(color) or nil
end

-- The colour a keyword and a comment should have: treesitter's group where this Neovim has one.
local function expected()
    return { keyword = fg("@keyword") or fg("Keyword"), comment = fg("@comment") or fg("Comment") }
end

-- Colours of "return" (characters 0-5) and of "-- note" (9-15) in a picture of the line.
local function picture_colours(name)
    local out = T.tmp .. "/" .. name .. ".png"
    T.eq(codepix.save({ path = out }), out)
    T.notes()
    local function box(first, last)
        return string.format("colour:%d,384,%d,444", math.floor(483 + first * 27.15), math.floor(483 + (last + 1) * 27.15))
    end
    local png = T.png(out, { box(0, 5), box(9, 15) })
    return { keyword = png.probes[1], comment = png.probes[2] }
end

local function theme_file(key)
    return vim.fn.stdpath("cache") .. "/codepix/colorscheme/" .. key .. "/" .. key .. ".tmTheme"
end

local seen = {}

T.cases("keyword and comment take the colour scheme's colours", {
    { name = "blue", commands = { "set background=dark", "colorscheme blue" }, key = "codepix-blue-dark" },
    -- 0.7's default scheme sets 'background' back to dark when loaded, so light comes after it.
    { name = "default, light", commands = { "colorscheme default", "set background=light" },
        key = "codepix-default-light" },
}, function(row)
    for _, command in ipairs(row.commands) do
        vim.cmd(command)
    end
    local want = expected()
    T.truthy(want.keyword and want.comment, "the scheme colours both: " .. vim.inspect(want))
    T.eq(picture_colours(row.name), want)
    T.eq(vim.fn.filereadable(theme_file(row.key)), 1, "theme written as " .. theme_file(row.key))
    seen[#seen + 1] = want
end)

T.case("the two schemes differ where the pictures were probed", function()
    T.eq(#seen, 2)
    T.truthy(seen[1].keyword ~= seen[2].keyword and seen[1].comment ~= seen[2].comment, vim.inspect(seen))
end)

T.case("made again when ColorScheme fires", function()
    vim.cmd("set background=dark | colorscheme blue")
    picture_colours("before")
    -- A scheme loaded again with other colours: same name, same background, so the same file.
    vim.cmd("highlight Comment guifg=#12A034 | highlight Keyword guifg=#C01050")
    if vim.fn.has("nvim-0.8") == 1 then
        vim.cmd("highlight @comment guifg=#12A034 | highlight @keyword guifg=#C01050")
    end
    vim.cmd("doautocmd ColorScheme")
    T.eq(picture_colours("after"), { keyword = "C01050", comment = "12A034" })
end)

-- The settings of the theme's rule for a scope, from the written file.
local function rule(text, scope)
    local block = text:match("<key>scope</key>%s*<string>" .. vim.pesc(scope) .. "</string>(.-)</dict>")
    T.truthy(block, "a rule for " .. scope)
    return {
        foreground = block:match("<key>foreground</key>%s*<string>(.-)</string>"),
        font_style = block:match("<key>fontStyle</key>%s*<string>(.-)</string>"),
    }
end

T.case("bold and italic carried over; the background is Normal's", function()
    vim.cmd("set background=dark | colorscheme blue")
    vim.cmd("highlight Normal guifg=#DDDDDD guibg=#203040")
    vim.cmd("highlight Comment guifg=#808080 gui=italic | highlight Function guifg=#80C0FF gui=bold")
    if vim.fn.has("nvim-0.8") == 1 then
        vim.cmd("highlight @comment guifg=#808080 gui=italic | highlight @function guifg=#80C0FF gui=bold")
    end
    vim.cmd("doautocmd ColorScheme")
    picture_colours("styles")
    local text = T.read_file(theme_file("codepix-blue-dark"))
    T.eq(text:match("<key>background</key>%s*<string>(.-)</string>"), "#203040")
    T.eq(text:match("<key>foreground</key>%s*<string>(.-)</string>"), "#DDDDDD")
    T.eq(rule(text, "comment"), { foreground = "#808080", font_style = "italic" })
    T.eq(rule(text, "entity.name.function").font_style, "bold")
    T.eq(rule(text, "markup.bold").font_style:match("bold"), "bold")
end)

T.case("a scheme that leaves Normal to the terminal still gets readable defaults", function()
    vim.cmd("highlight Normal guifg=NONE guibg=NONE")
    local colorscheme = require("codepix.colorscheme")
    local function globals()
        local text = colorscheme.theme_text("probe")
        return { text:match("<key>foreground</key>%s*<string>(.-)</string>%s*<key>background</key>%s*<string>(.-)</string>") }
    end
    vim.o.background = "light"
    vim.cmd("highlight Normal guifg=NONE guibg=NONE")
    T.eq(globals(), { "#000000", "#FFFFFF" })
    vim.o.background = "dark"
    vim.cmd("highlight Normal guifg=NONE guibg=NONE")
    T.eq(globals(), { "#FFFFFF", "#000000" })
end)

T.case("a cache folder that cannot be made is reported, nothing raised", function()
    local colorscheme = require("codepix.colorscheme")
    local cache = colorscheme.cache_root()
    local parent = vim.fn.fnamemodify(cache, ":h")
    vim.fn.delete(parent, "rf")
    T.write_file(parent, "a file where the folder should be")
    colorscheme.invalidate()
    T.eq(codepix.save({ path = T.tmp .. "/no-cache.png" }), nil)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.contains(note.message, "cannot create the theme folder " .. cache .. "/codepix-")
    os.remove(parent)
    T.truthy(codepix.save({ path = T.tmp .. "/cache-again.png" }), "works again once it can be made")
    T.notes()
end)
