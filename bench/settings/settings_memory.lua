-- What reading a settings table costs, for values that are small in Lua and large when read: a
-- table reached twice at each of `levels` levels (2^levels values), under a key that names no
-- setting and under one that does, beside plain settings. Prints seconds and the growth of the
-- process's peak RSS for each, each case in a process of its own; the conversion then fails on a
-- missing field, so nothing is drawn.
-- Usage: luajit settings_memory.lua <folder of generator.so> [skip-unbounded]
--   (skip-unbounded leaves out the 2^40 case, which a module that reads every value never ends)
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local generator = require("generator")

local function peak_kib()
    for line in io.lines("/proc/self/status") do
        local kib = line:match("^VmHWM:%s+(%d+)")
        if kib then return tonumber(kib) end
    end
end

local function reset_peak()
    local clear = io.open("/proc/self/clear_refs", "w")
    if clear then
        clear:write("5")
        clear:close()
    end
end

local function shared_pairs(levels)
    local t = {}
    for _ = 1, levels do
        t = { t, t }
    end
    return t
end

-- Every required key but mac_window_bar: the reader reads, the conversion stops.
local function settings(extra)
    local t = {
        watermark = "", code_font_family = "Mono", watermark_font_family = "Sans", code = "x",
        code_file_path = "x.rs", themes_folder = "/nonexistent", fonts_folder = "", theme = "t",
        bg_theme = "default", file_path = "", breadcrumbs_separator = "/", has_breadcrumbs = false,
    }
    for k, v in pairs(extra) do
        t[k] = v
    end
    return t
end

local cases = {
    { "plain settings", settings({}) },
    { "2^24 values under an unknown key", settings({ extra = shared_pairs(24) }) },
    { "2^40 values under an unknown key", settings({ extra = shared_pairs(40) }) },
    { "2^24 values under title", settings({ title = shared_pairs(24) }) },
    { "1,000 strings of 1 MiB under title", (function()
        local s, list = string.rep("x", 1048576), {}
        for i = 1, 1000 do list[i] = s end
        return settings({ title = list })
    end)() },
}

local case_index = tonumber(arg[3] or "")
if case_index then
    local case = cases[case_index]
    collectgarbage()
    reset_peak()
    local before = peak_kib()
    local start = os.clock()
    local ok, message = pcall(generator.save_snapshot, case[2])
    local seconds = os.clock() - start
    local grown = (peak_kib() - before) / 1024
    print(string.format("%-36s %10.4f %12.1f  %s", case[1], seconds, grown, ok and "ok" or message:sub(-60)))
    return
end

print(string.format("%-36s %10s %12s  %s", "argument", "seconds", "peak +MiB", "result"))
for index, case in ipairs(cases) do
    if not (arg[2] == "skip-unbounded" and case[1]:find("2^40", 1, true)) then
        local run = io.popen(string.format("%q %q %q - %d", arg[-1], arg[0], arg[1], index))
        io.write(run:read("*a"))
        run:close()
    end
end
