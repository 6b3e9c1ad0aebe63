-- save_snapshot end to end: the PNG written through the Lua entry, decoded by PIL and probed.
local T = ...
package.path = T.test_dir .. "/?.lua;" .. package.path
local settings = require("settings")
local generator = require("generator")
local ffi = require("ffi")
pcall(ffi.cdef, [[
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
char *getenv(const char *name);
char *mkdtemp(char *template);
]])

local root = T.test_dir .. "/../.."
local themes = root .. "/tests/data/pipeline/themes"
local python = "/usr/bin/python3"
local probe_script = T.test_dir .. "/pipeline_png.py"

local tmp = ffi.string(ffi.C.mkdtemp(ffi.new("char[?]", 64, "/tmp/generator-e2e-XXXXXX")))
local function path_in_tmp(name)
    return tmp .. "/" .. name
end

-- The worked example: one line of 12 bytes, numbered from 1, title bar, no path line, no watermark.
local function example(changes)
    local t = settings.with({
        watermark = "",
        code = "let a = 1234",
        code_file_path = "/nonexistent/example.rs",
        extension = "rs",
        themes_folder = themes,
        theme = "pipeline",
        file_path = "src/main.rs",
        breadcrumbs_separator = " > ",
        start_line_number = 1,
        save_path = path_in_tmp("out.png"),
    })
    for key, value in pairs(changes or {}) do
        if value == settings.absent then
            t[key] = nil
        else
            t[key] = value
        end
    end
    return t
end

local function shell_quote(s)
    return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- Decodes the file; returns { width, height, mode, probes = { ... } }.
local function decode(file, probes)
    local command = python .. " " .. shell_quote(probe_script) .. " " .. shell_quote(file)
    for _, probe in ipairs(probes or {}) do
        command = command .. " " .. probe
    end
    local pipe = assert(io.popen(command .. " 2>&1", "r"))
    local first = pipe:read("*l")
    local results = {}
    for line in pipe:lines() do
        results[#results + 1] = line
    end
    pipe:close()
    local w, h, mode = (first or ""):match("^(%d+) (%d+) (%S+)$")
    T.truthy(w, "decoded " .. file .. ": " .. tostring(first))
    return { width = tonumber(w), height = tonumber(h), mode = mode, probes = results }
end

local function rgba(text)
    local r, g, b, a = text:match("^(%d+) (%d+) (%d+) (%d+)$")
    return { tonumber(r), tonumber(g), tonumber(b), tonumber(a) }
end

local function near(text, want, tolerance, what)
    local got = rgba(text)
    for i = 1, 4 do
        local w = want[i] or 255
        if math.abs(got[i] - w) > (i == 4 and 0 or tolerance) then
            error(string.format("%s: got %s, want %d %d %d %d", what, text, want[1], want[2], want[3], want[4] or 255), 2)
        end
    end
end

local function save(changes)
    local t = example(changes)
    generator.save_snapshot(t)
    return t.save_path
end

T.case("worked example: 1234 x 750, and 1234 x 861 with a watermark", function()
    local plain = decode(save())
    T.eq(plain.width, 1234)
    T.eq(plain.height, 750)
    T.eq(plain.mode, "RGBA")
    local marked = decode(save({ watermark = "generator" }))
    T.eq(marked.width, 1234)
    T.eq(marked.height, 861)
end)

T.case("pixel probes: corners, buttons, gradient stops", function()
    local png = decode(save(), { "0,0", "0,749", "1233,0", "1233,749", "617,100", "450,330", "525,330", "600,330" })
    near(png.probes[1], { 0x3A, 0x1C, 0x71 }, 1, "top-left corner")
    near(png.probes[2], { 0x3A, 0x1C, 0x71 }, 1, "bottom-left corner")
    near(png.probes[3], { 0xFF, 0xAF, 0x7B }, 0, "top-right corner")
    near(png.probes[4], { 0xFF, 0xAF, 0x7B }, 0, "bottom-right corner")
    near(png.probes[5], { 0xD7, 0x6D, 0x77 }, 2, "middle stop at half the width")
    near(png.probes[6], { 0xFF, 0x5E, 0x57 }, 0, "red button")
    near(png.probes[7], { 0xFF, 0xBA, 0x2E }, 0, "yellow button")
    near(png.probes[8], { 0x2B, 0xC8, 0x41 }, 0, "green button")
    -- "sea": #12D8FA at 40 % of the width (x = 493.6), exactly #A6FFCB right of 95 %.
    local sea = decode(save({ bg_theme = "sea" }), { "0,5", "494,5", "1180,5", "1180,700" })
    near(sea.probes[1], { 0x1F, 0xA2, 0xFF }, 1, "sea at the left edge")
    near(sea.probes[2], { 0x12, 0xD8, 0xFA }, 2, "sea's middle stop")
    near(sea.probes[3], { 0xA6, 0xFF, 0xCB }, 0, "sea right of its last stop")
    T.eq(sea.probes[4], sea.probes[3], "constant down the column")
end)

T.case("window colour over a known solid background", function()
    local png = decode(save({ bg_color = "#FFFFFF" }), { "0,0", "366,246", "700,480", "400,260" })
    near(png.probes[1], { 255, 255, 255 }, 0, "background")
    near(png.probes[2], { 255, 255, 255 }, 0, "window's corner pixel")
    -- #282C34 x 237/255 + 255 x 18/255
    near(png.probes[3], { 55, 59, 66 }, 1, "window bottom padding")
    near(png.probes[4], { 55, 59, 66 }, 1, "window top-left inside")
end)

T.case("translucent background is written with straight alpha", function()
    local png = decode(save({ bg_color = "#ff000080" }), { "0,0", "1233,749" })
    near(png.probes[1], { 255, 0, 0, 128 }, 0, "half-transparent red, not darkened")
    near(png.probes[2], { 255, 0, 0, 128 }, 0, "other corner")
end)

T.case("watermark ink around the canvas centre", function()
    -- The line's top is 55 units below the window: row 669; one line is 60 px.
    local png = decode(save({ watermark = "W" }), { "ink:567,669,667,729,235", "ink:0,669,500,729,235" })
    T.truthy(tonumber(png.probes[1]) > 20, "ink at the centre: " .. png.probes[1])
    T.eq(png.probes[2], "0", "no ink away from the centre")
end)

T.case("hidden title bar keeps its height", function()
    local png = decode(save({ mac_window_bar = false }), { "450,330", "ink:630,260,815,500,150" })
    T.eq(png.width, 1234)
    T.eq(png.height, 750)
    T.truthy(rgba(png.probes[1])[1] < 100, "no red button: " .. png.probes[1])
    T.truthy(tonumber(png.probes[2]) > 100, "code drawn")
end)

T.case("hidden line numbers keep their margin, hidden breadcrumbs take no room", function()
    local no_numbers = decode(save({ start_line_number = settings.absent }))
    T.eq(no_numbers.width, 1207) -- (411.65 - 9.05) x 3
    T.eq(no_numbers.height, 750)
    local crumbs = decode(save({ has_breadcrumbs = true }))
    T.eq(crumbs.width, 1234)
    T.eq(crumbs.height, 810)
    local hidden = decode(save({ has_breadcrumbs = false, file_path = string.rep("long/", 40) .. "x.rs" }))
    T.eq(hidden.width, 1234)
    T.eq(hidden.height, 750)
end)

T.cases("render errors reach Lua exactly", {
    { name = "unknown background theme", changes = { bg_theme = "Sea" },
        message = "Unable to parse unknown background theme Sea" },
    { name = "short colour", changes = { bg_color = "#12345" }, message = "Invalid hex color #12345" },
    { name = "not hex", changes = { bg_color = "#GG0000" }, message = "Invalid hex color #GG0000" },
    { name = "unknown extension", changes = { extension = "nope" }, message = "No such highlight syntax for nope" },
    { name = "missing file", changes = { extension = settings.absent, code_file_path = "/nonexistent/zzqq" },
        message = "No such file /nonexistent/zzqq" },
    { name = "themes folder missing", changes = { themes_folder = "/nonexistent/themes" },
        message = "Highlight code failed!" },
}, function(row)
    local t = example(row.changes)
    T.eq(T.error_of(generator.save_snapshot, t), settings.pushed .. row.message .. ".")
end)

T.cases("save-path messages", {
    { name = "absent", changes = { save_path = settings.absent, bg_theme = "nope" },
        message = "Cannot find 'save_path' in config" },
    { name = "upper-case extension", changes = { save_path = "/tmp/x.PNG", bg_theme = "nope" },
        message = "The save_path must ends with .png" },
    { name = "missing folder", changes = { save_path = path_in_tmp("missing/x.png") },
        message = "No such file or directory (os error 2)" },
    { name = "a folder", changes = { save_path = path_in_tmp("folder.png") },
        message = "Is a directory (os error 21)" },
    -- Opening a FIFO that nobody reads would hold the editor until SIGKILL.
    { name = "a FIFO", changes = { save_path = path_in_tmp("fifo.png") },
        message = "Cannot write to a FIFO: only a regular file or a new name can be written" },
    { name = "a FIFO as the code file", changes = { extension = settings.absent, code_file_path = path_in_tmp("fifo.png") },
        message = "No such file " .. path_in_tmp("fifo.png") },
}, function(row)
    os.execute("mkdir -p " .. shell_quote(path_in_tmp("folder.png")))
    os.execute("[ -p " .. shell_quote(path_in_tmp("fifo.png")) .. " ] || mkfifo " .. shell_quote(path_in_tmp("fifo.png")))
    T.eq(T.error_of(generator.save_snapshot, example(row.changes)), settings.pushed .. row.message .. ".")
end)

local function with_home(value, run)
    local old = ffi.C.getenv("HOME")
    old = old ~= nil and ffi.string(old) or nil
    if value then
        ffi.C.setenv("HOME", value, 1)
    else
        ffi.C.unsetenv("HOME")
    end
    local ok, err = pcall(run)
    if old then
        ffi.C.setenv("HOME", old, 1)
    else
        ffi.C.unsetenv("HOME")
    end
    if not ok then
        error(err, 0)
    end
end

T.case("HOME: expanded at the start and as $HOME; unset only matters when needed", function()
    os.execute("mkdir -p " .. shell_quote(path_in_tmp("pics")))
    with_home(tmp, function()
        save({ save_path = "~/pics/a~b.png" })
        T.eq(decode(path_in_tmp("pics/a~b.png")).width, 1234)
        save({ save_path = "$HOME/home.png" })
        T.eq(decode(path_in_tmp("home.png")).width, 1234)
    end)
    with_home(nil, function()
        T.eq(T.error_of(generator.save_snapshot, example({ save_path = "~/x.png" })),
            settings.pushed .. "environment variable not found.")
        save({ save_path = path_in_tmp("no-home.png") })
        T.eq(decode(path_in_tmp("no-home.png")).height, 750)
    end)
end)

T.case("a Latin-1 file name is written as given", function()
    save({ save_path = path_in_tmp("caf\233.png") })
    T.eq(decode(path_in_tmp("caf\233.png")).width, 1234)
end)

T.case("saving again replaces the file", function()
    local file = path_in_tmp("again.png")
    save({ save_path = file, watermark = "mark" })
    T.eq(decode(file).height, 861)
    save({ save_path = file })
    T.eq(decode(file).height, 750)
end)

T.case("a 1,000-line file renders past the surface limit", function()
    local lines = {}
    for i = 1, 1000 do
        lines[i] = "let x = " .. i .. ";"
    end
    local file = save({ code = table.concat(lines, "\n") .. "\n", save_path = path_in_tmp("long.png") })
    local png = decode(file, { "ink:560,60324,1000,60384,150" })
    T.eq(png.width, 1343)
    T.eq(png.height, 60750)
    T.truthy(tonumber(png.probes[1]) > 20, "last line drawn: " .. png.probes[1])
end)

T.case("one 100 KB line wraps inside a box at the width cap, its number beside the first row", function()
    -- 100,002 bytes; a row at the cap holds at most 1,111 characters and breaks within the last 7
    -- (at a space), so 91 rows: (19.05 + 10000 + 40 + 244) x 3 wide, (91 x 20 + 230) x 3 high.
    local file = save({ code = string.rep("x = 1; ", 14286), save_path = path_in_tmp("wide.png") })
    local png = decode(file, {
        "ink:483,5784,3000,5844,150", -- the last row drawn
        "ink:483,5844,3000,5904,150", -- nothing below it
        "ink:426,384,480,444,65", -- the number "1" beside the first row
        "ink:426,444,480,5904,65", -- and no other number
    })
    T.eq(png.width, 30909)
    T.eq(png.height, 6150)
    T.truthy(tonumber(png.probes[1]) > 20, "last row drawn: " .. png.probes[1])
    T.eq(png.probes[2], "0", "nothing below the last row")
    T.truthy(tonumber(png.probes[3]) > 10, "number drawn: " .. png.probes[3])
    T.eq(png.probes[4], "0", "no number beside the wrapped rows")
    os.remove(file)
end)

local loops = tonumber(os.getenv("GENERATOR_SNAPSHOT_LOOPS") or "1000")
T.case(loops .. " snapshots in a row keep the resident size flat", function()
    local t = example({ save_path = path_in_tmp("loop.png"), watermark = "loop", has_breadcrumbs = true })
    for _ = 1, 50 do
        generator.save_snapshot(t)
    end
    collectgarbage("collect")
    local before = T.resident_bytes()
    for _ = 1, loops do
        generator.save_snapshot(t)
    end
    collectgarbage("collect")
    local after = T.resident_bytes()
    io.stdout:write(string.format("       resident: %.1f MiB before, %.1f MiB after %d snapshots\n",
        before / 1048576, after / 1048576, loops))
    -- A leak of one canvas (4 MB) per snapshot would add gigabytes; allow allocator noise.
    T.truthy(after - before < 24 * 1048576, string.format("grew by %.1f MiB", (after - before) / 1048576))
end)

T.case("clean up", function()
    os.execute("rm -rf " .. shell_quote(tmp))
end)
