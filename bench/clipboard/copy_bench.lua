-- copy_into_clipboard as the editor calls it: how long the call holds the caller, how long until
-- another program can paste the picture, and the resident size while it is served.
--   luajit copy_bench.lua MODULE_DIR THEMES_DIR [RUNS]
-- DISPLAY must name an X server; xclip reads the picture back.
local module_dir, themes, runs = arg[1], arg[2], tonumber(arg[3] or "9")
package.cpath = module_dir .. "/?.so;" .. package.cpath
local ffi = require("ffi")
ffi.cdef([[
typedef struct { long tv_sec; long tv_nsec; } timespec;
int clock_gettime(int clock, timespec* time);
]])
local function now_ms()
    local t = ffi.new("timespec")
    ffi.C.clock_gettime(1, t)
    return tonumber(t.tv_sec) * 1e3 + tonumber(t.tv_nsec) / 1e6
end
local function resident_mib()
    for line in io.lines("/proc/self/status") do
        local kib = line:match("^VmRSS:%s+(%d+)")
        if kib then
            return tonumber(kib) / 1024
        end
    end
end
local function pasted_bytes()
    local reader = io.popen("timeout 10 xclip -selection clipboard -t image/png -o 2>/dev/null | wc -c")
    local bytes = tonumber(reader:read("*a")) or 0
    reader:close()
    return bytes
end
local function median(values)
    table.sort(values)
    return values[math.ceil(#values / 2)]
end

local generator = require("generator")
local function settings(lines, salt)
    local code = {}
    for i = 1, lines do
        code[i] = string.format("    total_%d = compute(value_%d, %d)  # line %d of %d", i, i, i * salt, i, lines)
    end
    return {
        mac_window_bar = true, watermark = "generator", code_font_family = "DejaVu Sans Mono",
        watermark_font_family = "DejaVu Sans", code = table.concat(code, "\n"), code_file_path = "x.py",
        extension = "py", themes_folder = themes, fonts_folder = "/nonexistent", theme = "pipeline",
        bg_theme = "default", file_path = "x.py", breadcrumbs_separator = "/", has_breadcrumbs = true,
        start_line_number = 1,
    }
end

for _, lines in ipairs({ 40, 500 }) do
    local calls, pastes, png = {}, {}, 0
    for run = 0, runs do
        local copy = settings(lines, run + 1) -- a new picture each time
        local started = now_ms()
        local ok, message = pcall(generator.copy_into_clipboard, copy)
        local returned = now_ms()
        assert(ok, message)
        repeat
            png = pasted_bytes()
        until png > 0
        local pasted = now_ms()
        if run > 0 then -- the first call warms the caches
            calls[#calls + 1] = returned - started
            pastes[#pastes + 1] = pasted - started
        end
    end
    collectgarbage("collect")
    io.write(string.format("%4d lines: call %7.1f ms  until pasted %7.1f ms  PNG %6.0f KiB  RSS while served %6.1f MiB\n",
        lines, median(calls), median(pastes), png / 1024, resident_mib()))
end
