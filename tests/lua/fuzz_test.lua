-- Random settings through both entries, 1,000 calls from a fixed seed: wrong types, missing and
-- unknown keys, odd strings, real and broken themes and fonts folders. Every call returns nothing
-- or raises a string error, the process survives them all, and its resident size stays flat once
-- warm.
-- GENERATOR_FUZZ_CALLS and GENERATOR_FUZZ_SEED change the size and the seed.
local T = ...
local ffi = require("ffi")
local generator = require("generator")

local calls = tonumber(os.getenv("GENERATOR_FUZZ_CALLS") or "1000")
local seed = tonumber(os.getenv("GENERATOR_FUZZ_SEED") or "20270103")
local warm_calls = 100
-- Allocator pools, the caches (fonts, measuring memo, grammars, each bounded) and, in the sanitized
-- build, the allocator's quarantine settle within this.
local allowed_growth = tonumber(os.getenv("GENERATOR_RSS_ALLOWANCE_MB") or "48") * 1024 * 1024

pcall(ffi.cdef, [[
    int setenv(const char* name, const char* value, int overwrite);
    int unsetenv(const char* name);
    char* mkdtemp(char* template);
]])

local function shell(command)
    local status = os.execute(command)
    assert(status == 0 or status == true, command)
end

-- Everything the calls may write goes below a folder of our own, also HOME (for "~" and "$HOME").
local template = ffi.new("char[?]", 32, "/tmp/generator_fuzz_XXXXXX")
assert(ffi.C.mkdtemp(template) ~= nil, "mkdtemp")
local work = ffi.string(template)
ffi.C.setenv("HOME", work, 1)
-- A copy finds no clipboard: it fails, or its worker gives up on its own.
ffi.C.unsetenv("DISPLAY")
ffi.C.unsetenv("WAYLAND_DISPLAY")

shell(string.format("mkdir -p %s/out %s/garbage_themes/deeper %s/garbage_fonts %s/empty", work, work, work, work))
shell(string.format("printf 'not a plist' > %s/garbage_themes/deeper/broken.tmTheme", work))
shell(string.format("head -c 3000 /dev/urandom > %s/garbage_fonts/noise.ttf", work))
shell(string.format("printf '#!/bin/sh\\necho hi\\n' > %s/script", work))
shell(string.format("printf 'plain file' > %s/plain.txt", work))

local themes_dir = T.module_dir .. "/themes"
local rand = math.random
math.randomseed(seed)

local function pick(list)
    return list[rand(#list)]
end

local odd_strings = {
    "", " ", "\0", "a\0b", "\255\254", "\xC3\x28", "é😀", ("x"):rep(300), "~", "$HOME", "../..", "/",
    "%s%n", "\r\n", "\t\t", "nil", "true", "#", "#zzzzzz", "#fff", "#11223344", "#1122334",
}

local function odd_string()
    if rand() < 0.5 then
        return pick(odd_strings)
    end
    local parts = {}
    for i = 1, rand(0, 12) do
        parts[i] = string.char(rand(0, 255))
    end
    return table.concat(parts)
end

local function wrong_value()
    return pick({
        function() return nil end,
        function() return rand() < 0.5 end,
        function() return rand(-1000, 1000) end,
        function() return rand() * 1e12 - 5e11 end,
        function() return 0 / 0 end,
        function() return 1 / 0 end,
        function() return 2 ^ 63 end,
        function() return odd_string() end,
        function() return {} end,
        function() return { 1, 2, { 3 } } end,
        function() return { a = { b = "c" } } end,
        function() return print end,
        function() return io.stdout end,
        function() return coroutine.create(print) end,
    })()
end

local snippets = {
    "local x = 1\n",
    "fn main() {\n\tprintln!(\"hi\");\n}\n",
    "    indented\n      more\n    back\n",
    "a\r\nb\r\n",
    "",
    "\n\n\n",
    "x = [[\nlong\n]]\n",
    "cat <<EOF\nbody\nEOF\n",
    "é😀 ünïcode\n",
    "\255\254 not utf-8\n",
    "nul\0inside\n",
}

local function random_code()
    if rand() < 0.6 then
        return pick(snippets)
    end
    local lines = {}
    for i = 1, rand(1, 30) do
        local parts = {}
        for k = 1, rand(0, 20) do
            parts[k] = pick({ "if", "x", "=", "(", ")", "{", "}", "\"", "'", "--", "#", "<<", "\t", " ", "é", "42" })
        end
        lines[i] = table.concat(parts, rand() < 0.5 and " " or "")
    end
    return table.concat(lines, "\n")
end

-- The first entries of each list are right; odd() picks from the rest now and then.
local function mostly(list, right)
    if rand() < 0.8 then
        return list[rand(right)]
    end
    return list[rand(right + 1, #list)]
end

local theme_names = { "one-dark-pro", "dracula", "generator-dark", "nord", "broken", "missing", "" }
local code_file_paths = {
    "x.lua", "main.rs", "a.py", "Makefile", "noextension", work .. "/script", work .. "/plain.txt",
    work .. "/missing", work, "", "x.unknownext", ".hidden",
}
local folders = {
    themes = { themes_dir, themes_dir, themes_dir, work .. "/garbage_themes", work .. "/empty", work .. "/missing",
        work .. "/plain.txt", "" },
    fonts = { "/usr/share/fonts/truetype/dejavu", work .. "/garbage_fonts", work .. "/empty", work .. "/missing",
        work .. "/plain.txt", "" },
}
local save_paths = {
    function() return work .. "/out/" .. rand(1, 20) .. ".png" end,
    function() return "~/out/home.png" end,
    function() return "$HOME/out/env.png" end,
    function() return "$HOME/out/env.PNG" end,
    function() return work .. "/out/not-png.txt" end,
    function() return work .. "/missing/dir/x.png" end,
    function() return work .. "/out" end,
    function() return work .. "/out/" .. odd_string() .. ".png" end,
}

-- Settings that are mostly right, so that many calls get past the conversion and draw.
local function random_settings()
    local t = {
        mac_window_bar = rand() < 0.5,
        watermark = rand() < 0.7 and "" or odd_string(),
        code_font_family = mostly({ "DejaVu Sans Mono", "DejaVu Serif", "No Such Font", "" }, 2),
        watermark_font_family = mostly({ "DejaVu Sans", "", "Nope" }, 2),
        code = random_code(),
        code_file_path = mostly(code_file_paths, 4),
        themes_folder = mostly(folders.themes, 3),
        fonts_folder = mostly(folders.fonts, 3),
        theme = mostly(theme_names, 4),
        bg_theme = mostly({ "default", "sea", "grape", "peach", "summer", "dusk", "bamboo", "nope" }, 7),
        file_path = rand() < 0.8 and "src/x.lua" or odd_string(),
        breadcrumbs_separator = rand() < 0.8 and "/" or odd_string(),
        has_breadcrumbs = rand() < 0.5,
        save_path = mostly(save_paths, 3)(),
    }
    if rand() < 0.3 then t.start_line_number = mostly({ 0, 1, 10, 99999, -1, 1.5, 2 ^ 40, 0 / 0 }, 4) end
    if rand() < 0.2 then t.extension = pick({ "rs", "LUA", "py", "", "nope", odd_string() }) end
    if rand() < 0.2 then t.bg_color = pick({ "#112233", "#11223344", odd_string() }) end
    if rand() < 0.1 then t.title = odd_string() end
    -- Now break a few things.
    local keys = {}
    for key in pairs(t) do
        keys[#keys + 1] = key
    end
    table.sort(keys)
    for _ = 1, pick({ 0, 0, 0, 0, 0, 0, 1, 1, 2, 4 }) do
        local key = pick(keys)
        if rand() < 0.3 then
            t[key] = nil
        else
            t[key] = wrong_value()
        end
    end
    if rand() < 0.1 then
        t[pick({ "unknown", 1, true, "Code", "code " })] = wrong_value()
    end
    return t
end

local function random_arguments()
    local r = rand()
    if r < 0.9 then
        return 1, { random_settings() }
    elseif r < 0.95 then
        return 1, { wrong_value() }
    elseif r < 0.98 then
        return 0, {}
    end
    return 2, { random_settings(), wrong_value() }
end

local outcomes = { returned = 0, raised = 0 }

local function call_once(i)
    local fn = rand() < 0.7 and generator.save_snapshot or generator.copy_into_clipboard
    local count, arguments = random_arguments()
    local results = { pcall(fn, unpack(arguments, 1, count)) }
    if results[1] then
        T.truthy(#results == 1 or (#results == 2 and results[2] == nil), "call " .. i .. " returned only nil")
        outcomes.returned = outcomes.returned + 1
    else
        T.eq(type(results[2]), "string", "call " .. i .. ": the error's type")
        T.truthy(#results[2] > 0, "call " .. i .. ": an empty error")
        outcomes.raised = outcomes.raised + 1
    end
end

T.case(calls .. " calls with random settings, seed " .. seed, function()
    local warm = nil
    for i = 1, calls do
        call_once(i)
        if i == warm_calls then
            collectgarbage("collect")
            warm = T.resident_bytes()
        end
    end
    collectgarbage("collect")
    local final = T.resident_bytes()
    io.stdout:write(string.format("       %d returned, %d raised; resident %.1f MiB after %d calls, %.1f MiB at the end\n",
        outcomes.returned, outcomes.raised, (warm or final) / 1048576, warm_calls, final / 1048576))
    -- Both kinds of outcome are reached, or the settings are not random enough to tell anything.
    T.truthy(outcomes.returned > calls / 20, "too few calls got through")
    T.truthy(outcomes.raised > calls / 20, "too few calls failed")
    if warm then
        T.truthy(final - warm < allowed_growth, string.format("grew by %.1f MiB", (final - warm) / 1048576))
    end
    shell("rm -rf " .. work)
end)
