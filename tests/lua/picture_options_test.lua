-- The optional picture settings end to end: each alone and together, decoded by PIL and probed.
local T = ...
package.path = T.test_dir .. "/?.lua;" .. package.path
local settings = require("settings")
local generator = require("generator")
local ffi = require("ffi")
pcall(ffi.cdef, [[char *mkdtemp(char *template);]])

local root = T.test_dir .. "/../.."
local themes = root .. "/tests/data/options/themes"
local probe_script = T.test_dir .. "/pipeline_png.py"
local tmp = ffi.string(ffi.C.mkdtemp(ffi.new("char[?]", 64, "/tmp/generator-options-XXXXXX")))

-- The worked example (one line, numbered, title bar, no path line, no watermark) on white, with the
-- "plain-dark" theme: code and highlighted numbers #D0D0D0, no lineHighlight of its own.
local function picture(changes, name)
    local t = settings.with({
        watermark = "",
        code = "let a = 1234",
        code_file_path = "/nonexistent/example.rs",
        extension = "rs",
        themes_folder = themes,
        theme = "plain-dark",
        file_path = "src/main.rs",
        start_line_number = 1,
        bg_color = "#FFFFFF",
        save_path = tmp .. "/" .. (name or "out") .. ".png",
    })
    for key, value in pairs(changes or {}) do
        t[key] = value ~= settings.absent and value or nil
    end
    generator.save_snapshot(t)
    return t.save_path
end

local function decode(file, probes)
    local command = "/usr/bin/python3 '" .. probe_script .. "' '" .. file .. "'"
    for _, probe in ipairs(probes or {}) do
        command = command .. " " .. probe
    end
    local pipe = assert(io.popen(command .. " 2>&1", "r"))
    local w, h = (pipe:read("*l") or ""):match("^(%d+) (%d+)")
    local results = {}
    for line in pipe:lines() do
        results[#results + 1] = line
    end
    pipe:close()
    T.truthy(w, "decoded " .. file)
    return { width = tonumber(w), height = tonumber(h), probes = results }
end

local function channels(text)
    local r, g, b, a = text:match("^(%d+) (%d+) (%d+) (%d+)$")
    return { tonumber(r), tonumber(g), tonumber(b), tonumber(a) }
end

local function near(text, want, tolerance, what)
    local got = channels(text)
    for i = 1, 3 do
        if math.abs(got[i] - want[i]) > tolerance then
            error(string.format("%s: got %s, want %d %d %d", what, text, want[1], want[2], want[3]), 2)
        end
    end
end

-- The picture's size and pixels: the file's bytes also follow how many threads the encoder could use.
local function pixels_of(path)
    local png = decode(path, { "digest" })
    return png.width .. "x" .. png.height .. " " .. png.probes[1]
end

-- Colour c at alpha a (0..255) over white, as the window is composited.
local function over_white(c, a)
    local out = {}
    for i = 1, 3 do
        out[i] = c[i] * a / 255 + 255 * (255 - a) / 255
    end
    return out
end
local dark_window = over_white({ 0x28, 0x2C, 0x34 }, 237)

-- Rows of the code: line k (from 1) spans pixels 384 + 60 (k - 1) .. 444 + 60 (k - 1); the
-- numbers stand in x 426..453, the code box to its right.
local function row_y(k)
    return 414 + 60 * (k - 1)
end

T.case("highlighted lines: a band behind their rows, their numbers in the foreground", function()
    local code = "a\nb\nc\nd"
    local png = decode(picture({ code = code, highlight_lines = { 2, { 4, 4 } } }, "bands"), {
        "700," .. row_y(1), "700," .. row_y(2), "700," .. row_y(3), "700," .. row_y(4),
        "ink:426,384,453,444,150", "ink:426,444,453,504,150", "ink:426,504,453,564,150", "ink:426,564,453,624,150",
        "380," .. row_y(2), -- in the window's padding, left of the block
    })
    -- White at 20/255 over the dark window.
    local band = {}
    for i = 1, 3 do
        band[i] = dark_window[i] + (255 - dark_window[i]) * 20 / 255
    end
    near(png.probes[1], dark_window, 1, "line 1, not highlighted")
    near(png.probes[2], band, 1, "line 2's band")
    near(png.probes[3], dark_window, 1, "line 3, not highlighted")
    near(png.probes[4], band, 1, "line 4's band")
    T.eq(png.probes[5], "0", "line 1's number stays dim")
    T.truthy(tonumber(png.probes[6]) > 10, "line 2's number bright: " .. png.probes[6])
    T.eq(png.probes[7], "0", "line 3's number stays dim")
    T.truthy(tonumber(png.probes[8]) > 10, "line 4's number bright: " .. png.probes[8])
    near(png.probes[9], dark_window, 1, "the band stays inside the code block")
    -- Counted from start_line_number: lines 11 and 12 are the second and third rows.
    local numbered = decode(picture({ code = code, start_line_number = 10, highlight_lines = { { 11, 12 } } }, "from10"),
        { "700," .. row_y(1), "700," .. row_y(2), "700," .. row_y(3), "700," .. row_y(4) })
    near(numbered.probes[1], dark_window, 1, "line 10")
    near(numbered.probes[2], band, 1, "line 11")
    near(numbered.probes[3], band, 1, "line 12")
    near(numbered.probes[4], dark_window, 1, "line 13")
    -- The theme's own lineHighlight (#FFE08080) where it has one.
    local themed = decode(picture({ code = code, theme = "light", highlight_lines = { 1 } }, "themed"), { "700," .. row_y(1) })
    local expected = {}
    local line_highlight = { 0xFF, 0xE0, 0x80 }
    for i = 1, 3 do
        expected[i] = line_highlight[i] * 128 / 255 + dark_window[i] * 127 / 255
    end
    near(themed.probes[1], expected, 1, "lineHighlight")
    T.eq(T.error_of(generator.save_snapshot, settings.with({ code = code, highlight_lines = { 5 } })),
        settings.popped .. "invalid value: line `5` of highlight_lines, expected a line of the code, 1 to 4.")
end)

T.case("window colour: explicit, with alpha, and the theme's background", function()
    local probe = { "800,290", "0,0" }
    local explicit = decode(picture({ window_color = "#336699" }, "explicit"), probe)
    near(explicit.probes[1], over_white({ 0x33, 0x66, 0x99 }, 237), 1, "#336699 at the window's alpha")
    near(explicit.probes[2], { 255, 255, 255 }, 0, "background unchanged")
    local translucent = decode(picture({ window_color = "#33669980" }, "alpha"), probe)
    near(translucent.probes[1], over_white({ 0x33, 0x66, 0x99 }, 128), 1, "#33669980")
    -- plain-dark's background is #101820C0: its own alpha.
    local themed = decode(picture({ window_color = "theme" }, "theme"), probe)
    near(themed.probes[1], over_white({ 0x10, 0x18, 0x20 }, 0xC0), 1, "theme background")
    -- light's background #F8F8F0 has none: the window's 237.
    local light = decode(picture({ window_color = "theme", theme = "light" }, "light"), probe)
    near(light.probes[1], over_white({ 0xF8, 0xF8, 0xF0 }, 237), 1, "light theme background")
    T.eq(T.error_of(generator.save_snapshot, settings.with({ window_color = "#12345", themes_folder = themes,
        theme = "light", extension = "rs", save_path = tmp .. "/bad.png" })),
        settings.pushed .. "Invalid hex color #12345.")
end)

T.case("shadow: darker just below the window than farther down, nothing beyond its reach", function()
    -- The window's bottom edge is row 504; the shadow lies 24 pixels lower and reaches 91 beyond.
    local probes = { "617,510", "617,540", "617,570", "617,700", "20,400", "800,290" }
    local plain = decode(picture({}, "unshadowed"), probes)
    local png = decode(picture({ shadow = true }, "shadowed"), probes)
    T.eq(png.width, plain.width, "canvas width unchanged")
    T.eq(png.height, plain.height, "canvas height unchanged")
    local red = function(i)
        return channels(png.probes[i])[1]
    end
    T.truthy(red(1) < red(2) and red(2) < red(3) and red(3) < 255,
        "fading out below the window: " .. png.probes[1] .. " / " .. png.probes[2] .. " / " .. png.probes[3])
    T.eq(png.probes[4], plain.probes[4], "below the shadow's reach")
    T.eq(png.probes[5], plain.probes[5], "left of the shadow's reach")
    T.eq(png.probes[6], plain.probes[6], "the window itself")
    local custom = decode(picture({ shadow = { blur = 0, offset_y = 20, color = "#FF0000FF" } }, "hard"),
        { "617,520", "617,570" })
    near(custom.probes[1], { 255, 0, 0 }, 0, "an unblurred red shadow 60 pixels deep")
    near(custom.probes[2], { 255, 255, 255 }, 0, "and no farther")
    T.eq(T.error_of(generator.save_snapshot, settings.with({ shadow = { color = "red" }, themes_folder = themes,
        theme = "light", extension = "rs", save_path = tmp .. "/bad.png" })),
        settings.pushed .. "Invalid hex color red.")
end)

T.case("scale: the layout's 411.65 x 250 units at 1, 2, 3 and 4 pixels a unit", function()
    for _, row in ipairs({ { 1, 411, 250 }, { 2, 823, 500 }, { 3, 1234, 750 }, { 4, 1646, 1000 } }) do
        local png = decode(picture({ scale = row[1] }, "scale"))
        T.eq(png.width, row[2], "width at " .. row[1])
        T.eq(png.height, row[3], "height at " .. row[1])
    end
    T.eq(pixels_of(picture({ scale = 3 }, "three")), pixels_of(picture({}, "default")), "scale 3 is the default picture")
    -- At 2 pixels a unit the window starts at (244, 164) and a button centre is at (300, 220).
    local half = decode(picture({ scale = 2 }, "scale2"), { "243,300", "244,300", "300,220" })
    near(half.probes[1], { 255, 255, 255 }, 0, "left of the window")
    near(half.probes[2], dark_window, 1, "the window's left edge")
    near(half.probes[3], { 0xFF, 0x5E, 0x57 }, 0, "red button")
end)

T.case("tab_width: a tab is that many columns", function()
    -- DejaVu Sans Mono advances 27 pixels a column at scale 3.
    local lefts = {}
    for _, width in ipairs({ 1, 2, 4, 16 }) do
        local png = decode(picture({ code = "yz\n\tyz", tab_width = width }, "tabs"),
            { "left:480,384,3000,444,150", "left:480,444,3000,504,150" })
        lefts[width] = tonumber(png.probes[2]) - tonumber(png.probes[1])
    end
    T.eq(lefts[1], 27)
    T.eq(lefts[2], 54)
    T.eq(lefts[4], 108)
    T.eq(lefts[16], 432)
    T.eq(pixels_of(picture({ code = "yz\n\tyz", tab_width = 2 }, "two")),
        pixels_of(picture({ code = "yz\n\tyz" }, "none")), "two is the default")
end)

T.case("line widths in display columns: 20 accented letters 20 columns, 20 ideographs 40", function()
    -- Canvas width = (244 + 40 + 19.05 + columns x 9.05) x 3.
    local accented = decode(picture({ code = string.rep("\195\169", 20) }, "accented"))
    T.eq(accented.width, 1452)
    local wide = decode(picture({ code = string.rep("\228\184\173", 20) }, "wide"))
    T.eq(wide.width, 1995)
    local combining = decode(picture({ code = string.rep("e\204\129", 20) }, "combining"))
    T.eq(combining.width, 1452)
end)

T.case("all together", function()
    local png = decode(picture({
        code = "a\n\tb\nc",
        highlight_lines = { 2 },
        window_color = "theme",
        shadow = { blur = 10 },
        scale = 2,
        tab_width = 4,
        theme = "light",
    }, "together"), { "466,316", "466,276" })
    -- The longest line is 5 columns, under the floor of 100: 244 + 40 + 19.05 + 100 = 403.05 units;
    -- three lines of 20 make it 40 taller than the one-line example.
    T.eq(png.width, 806)
    T.eq(png.height, 580)
    local window = over_white({ 0xF8, 0xF8, 0xF0 }, 237)
    near(png.probes[2], window, 1, "line 1 on the theme's window")
    local band = {}
    for i, c in ipairs({ 0xFF, 0xE0, 0x80 }) do
        band[i] = c * 128 / 255 + window[i] * 127 / 255
    end
    near(png.probes[1], band, 1, "line 2's band")
end)
