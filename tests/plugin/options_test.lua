-- The picture options: highlighted lines, window colour, shadow, scale and tab width, from setup
-- and the Lua API to the picture.
local T = ...
local codepix = require("codepix")
local snapshot = require("codepix.snapshot")
local config = require("codepix.config")

local file = T.tmp .. "/four.lua"
vim.fn.writefile({ "local a = 1", "local b = 2", "local c = 3", "local d = 4" }, file)
vim.cmd("edit " .. file)

-- A black canvas: the window's pixel is then its colour times its alpha, nothing else mixed in.
local base = { bg_color = "#000000", breadcrumbs = false }

local function setup(options)
    T.truthy(codepix.setup(vim.tbl_extend("force", base, options or {})), "setup took the options")
end

local function picture(name, request)
    local out = T.tmp .. "/" .. name .. ".png"
    T.eq(codepix.save(vim.tbl_extend("force", { path = out }, request or {})), out)
    T.notes()
    return out
end

local function rgb(probe)
    local r, g, b = probe:match("^(%d+) (%d+) (%d+)")
    return { tonumber(r), tonumber(g), tonumber(b) }
end

-- Inside the window, left of the title-bar buttons and above the code: only the window's colour.
local window_pixel = "400,250"

T.cases("the window's colour", {
    { name = "a light colour scheme gets a light window", commands = { "colorscheme default", "set background=light" },
        check = function(c)
            return c[1] > 200 and c[2] > 200 and c[3] > 200
        end },
    { name = "a dark one a dark window", commands = { "set background=dark", "colorscheme blue" },
        check = function(c)
            return c[1] < 60 and c[2] < 60 and c[3] > 90
        end },
    { name = "window_color wins over the scheme", commands = { "colorscheme default", "set background=light" },
        options = { window_color = "#FF0000" }, check = function(c)
            return c[1] > 200 and c[2] < 20 and c[3] < 20
        end },
    -- The module's own dark window, #282C34 at alpha 237, for a shipped theme without window_color.
    { name = "a shipped theme keeps the module's window", commands = { "colorscheme default", "set background=light" },
        options = { theme = "one-dark-pro" }, check = function(c)
            return math.abs(c[1] - 37) <= 1 and math.abs(c[2] - 41) <= 1 and math.abs(c[3] - 48) <= 1
        end },
}, function(row)
    for _, command in ipairs(row.commands) do
        vim.cmd(command)
    end
    setup(row.options)
    local png = T.png(picture("window-" .. row.name:gsub("%W+", "-")), { window_pixel })
    local colour = rgb(png.probes[1])
    T.truthy(row.check(colour), "window pixel " .. png.probes[1])
end)

T.case("scale: the canvas is the layout's size times the scale", function()
    setup()
    local three = T.png(picture("scale-default"))
    local sizes = {}
    for _, scale in ipairs({ 1, 2, 4 }) do
        setup({ scale = scale })
        local png = T.png(picture("scale-" .. scale))
        sizes[#sizes + 1] = { png.width, png.height }
    end
    -- 403.x by 310 units: the widths truncate, the heights are exact.
    local units = three.width / 3
    T.eq(sizes, {
        { math.floor(units), three.height / 3 },
        { math.floor(units * 2), three.height / 3 * 2 },
        { math.floor(units * 4), three.height / 3 * 4 },
    })
    setup({ scale = 3 })
    T.eq(T.png(picture("scale-3"), { "same:" .. T.tmp .. "/scale-default.png" }).probes[1], "same")
end)

-- Picture rows are 60 pixels apart from y 384; x 632 is the space after "local", which only a
-- band covers.
local function row_pixel(row)
    return "632," .. (414 + 60 * (row - 1))
end

T.cases("highlight_lines are buffer lines, whatever the picture numbers", {
    { name = "numbered", options = { line_numbers = true } },
    { name = "not numbered", options = { line_numbers = false } },
}, function(row)
    vim.cmd("set background=dark | colorscheme blue")
    setup(vim.tbl_extend("force", row.options, { highlight_lines = { 3 } }))
    -- Lines 2-4: buffer line 3 is the picture's second row.
    local out = picture("highlight-" .. row.name:gsub("%W+", "-"), { line1 = 2, line2 = 4 })
    local png = T.png(out, { row_pixel(1), row_pixel(2), row_pixel(3), window_pixel })
    local plain = png.probes[4]
    T.eq({ png.probes[1], png.probes[3] }, { plain, plain }, "rows without a band")
    T.truthy(png.probes[2] ~= plain, "a band on buffer line 3: " .. png.probes[2] .. " vs " .. plain)
end)

T.case("the commands take ++hl=LIST before the path", function()
    vim.cmd("set background=dark | colorscheme blue")
    setup({ line_numbers = false })
    local out = T.tmp .. "/command hl.png" -- the path may hold spaces
    vim.cmd("2,4CodepixSave ++hl=3,4-4 " .. out)
    T.eq(T.note().message, "codepix: saved lines 2-4 to " .. out)
    local png = T.png(out, { row_pixel(1), row_pixel(2), row_pixel(3), window_pixel })
    T.eq(png.probes[1], png.probes[4], "no band on line 2")
    T.truthy(png.probes[2] ~= png.probes[4] and png.probes[3] ~= png.probes[4], "bands on lines 3 and 4")
end)

T.cases("a bad ++hl= or a line outside the range is reported", {
    { name = "not a number", command = "CodepixSave ++hl=x " .. T.tmp .. "/x.png",
        message = "codepix: ++hl=x: expected line numbers counted from 1, as in ++hl=3,5-7" },
    { name = "line 0", command = "CodepixCopy ++hl=0",
        message = "codepix: ++hl=0: expected line numbers counted from 1, as in ++hl=3,5-7" },
    { name = "backwards", command = "CodepixSave ++hl=4-2 " .. T.tmp .. "/x.png",
        message = "codepix: ++hl=4-2: the range 4-2 ends before it starts" },
    { name = "outside the range", command = "2,3CodepixSave ++hl=2:4 " .. T.tmp .. "/x.png",
        message = "codepix: highlight_lines: line 4 is not among the pictured lines 2-3" },
    { name = "copy takes no path", command = "CodepixCopy " .. T.tmp .. "/x.png",
        message = "codepix: CodepixCopy takes only ++hl=LIST, not " .. T.tmp .. "/x.png" },
}, function(row)
    setup()
    vim.cmd(row.command)
    local note = T.note()
    T.eq({ note.level, note.message }, { vim.log.levels.ERROR, row.message })
    T.eq(vim.fn.filereadable(T.tmp .. "/x.png"), 0)
end)

-- The numbers take the theme's gutter colour on a light window only.
T.case("the colour scheme's band and numbers: CursorLine's background, LineNr's colour", function()
    vim.cmd("colorscheme default | set background=light")
    vim.cmd("highlight CursorLine guibg=#A03020 gui=NONE | highlight LineNr guifg=#20C040")
    vim.cmd("doautocmd ColorScheme")
    setup({ highlight_lines = { 2 } })
    -- Line numbers are drawn from x 426, one digit 27 pixels wide.
    local png = T.png(picture("cursor-line"), { row_pixel(2), "colour:426,384,453,444" })
    T.eq(png.probes[1], "160 48 32 255", "the band: #A03020")
    T.eq(png.probes[2], "20C040", "an unhighlighted line's number")
end)

T.cases("highlight_lines for a picture of lines 5-9", {
    { name = "one line, numbered", entries = { 6 }, numbered = true, want = { { 6, 6 } } },
    { name = "one line, counted from 1", entries = { 6 }, numbered = false, want = { { 2, 2 } } },
    { name = "ranges cut to the picture", entries = { { 1, 5 }, { 8, 20 } }, numbered = false,
        want = { { 1, 1 }, { 4, 5 } } },
    { name = "nothing inside: no setting", entries = { 1, { 10, 12 } }, numbered = true, want = nil },
    { name = "not set", entries = nil, numbered = true, want = nil },
}, function(row)
    T.eq(snapshot.highlight_lines(row.entries, 5, 9, row.numbered), row.want)
end)

T.case("options reach the settings only when set", function()
    local names = { "highlight_lines", "window_color", "shadow", "scale", "tab_width" }
    local built = assert(snapshot.build(assert(config.validate({ theme = "one-dark-pro" })), {}))
    for _, name in ipairs(names) do
        T.eq(built.settings[name], nil, name .. " absent")
    end
    local given = { highlight_lines = { { 1, 2 } }, window_color = "#102030CC", shadow = { blur = 4 }, scale = 2,
        tab_width = 8 }
    built = assert(snapshot.build(assert(config.validate(vim.tbl_extend("force", given, { theme = "one-dark-pro" }))), {}))
    for _, name in ipairs(names) do
        T.eq(built.settings[name], given[name], name)
    end
end)

T.case("shadow: darker just below the window, the canvas's size kept", function()
    setup({ bg_color = "#FFFFFF" })
    local plain = T.png(picture("no-shadow"))
    setup({ bg_color = "#FFFFFF", shadow = true })
    -- The window of four lines ends at y 684; the shadow falls 8 units (24 pixels) lower.
    local shadowed = T.png(picture("shadow"), { "600,700", "20,20" })
    T.eq({ shadowed.width, shadowed.height }, { plain.width, plain.height })
    T.truthy(rgb(shadowed.probes[1])[1] < 230, "below the window: " .. shadowed.probes[1])
    T.eq(shadowed.probes[2], "255 255 255 255", "far from it")
end)

T.case("tab_width: a tabbed line's first glyph moves by the extra columns", function()
    vim.fn.writefile({ "\tx", "y = 2" }, T.tmp .. "/tab.lua")
    vim.cmd("edit " .. T.tmp .. "/tab.lua")
    -- Columns 2 and 4 of the first row: where "x" starts with 2 and with 4 spaces a tab.
    local function column(n)
        local x = math.floor(483 + n * 27.15)
        return "ink:" .. x .. ",384," .. (x + 20) .. ",444"
    end
    local inked = {}
    for _, width in ipairs({ 2, 4 }) do
        setup({ tab_width = width })
        local png = T.png(picture("tab-" .. width), { column(2), column(4) })
        inked[#inked + 1] = { tonumber(png.probes[1]) > 0, tonumber(png.probes[2]) > 0 }
    end
    T.eq(inked, { { true, false }, { false, true } })
    vim.cmd("bwipeout")
end)

T.case("a bad highlight_lines of the Lua API is named", function()
    setup()
    T.eq(codepix.save({ path = T.tmp .. "/bad.png", highlight_lines = { 0 } }), nil)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.contains(note.message, "highlight_lines")
    T.eq(vim.fn.filereadable(T.tmp .. "/bad.png"), 0)
end)
