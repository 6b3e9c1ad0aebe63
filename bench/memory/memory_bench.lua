-- Resident size of one process over many save_snapshot calls through the Lua entry, for the
-- workloads that once grew without bound: a different 500-line text every call, rotating between
-- more fonts folders than the font-system cache keeps, a fonts folder whose font file is touched
-- before every call, and more themes in turn than the themes cache keeps. Prints the resident size after the first 100 calls and at the end, and their
-- ratio (the target: within 10%), and beside it the heap in use (malloc's live bytes), which shows
-- what the allocator keeps in its free lists apart from what the module holds.
--
--   luajit bench/memory/memory_bench.lua MODULE_DIR THEMES_DIR [CALLS] [SCENARIO...]
--
-- CALLS (default 2000) is the number of calls per scenario; SCENARIO is texts, fonts, touched or
-- themes (default: all four). Each scenario runs in a fresh process so that one does not warm the next.

local module_dir, themes_dir = arg[1], arg[2]
local calls = tonumber(arg[3] or "2000")
local warm_calls = 100
assert(module_dir and themes_dir, "usage: memory_bench.lua MODULE_DIR THEMES_DIR [CALLS] [SCENARIO...]")
package.cpath = module_dir .. "/?.so;" .. package.cpath

local scenarios = {}
for i = 4, #arg do
    scenarios[#scenarios + 1] = arg[i]
end

local function resident_kib()
    local statm = assert(io.open("/proc/self/statm"))
    local _, resident = statm:read("*n", "*n")
    statm:close()
    return resident * 4
end

-- Bytes malloc has handed out and not taken back, over all arenas: what the resident size would be
-- without the allocator's own free lists.
local function heap_in_use_kib()
    local ok, ffi = pcall(require, "ffi")
    if not ok then
        return 0
    end
    pcall(ffi.cdef, [[
        struct generator_mallinfo2 { size_t arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks,
            uordblks, fordblks, keepcost; };
        struct generator_mallinfo2 mallinfo2(void);
    ]])
    local info = ffi.C.mallinfo2()
    return (tonumber(info.uordblks) + tonumber(info.hblkhd)) / 1024
end

local function shell(command)
    local status = os.execute(command)
    assert(status == 0 or status == true, command)
end

local source_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
local work = os.tmpname()
os.remove(work)
shell("mkdir -p " .. work)

local function settings(code, fonts_folder)
    return {
        mac_window_bar = true,
        watermark = "memory bench",
        code_font_family = "DejaVu Sans Mono",
        watermark_font_family = "DejaVu Sans",
        code = code,
        code_file_path = "bench.sh",
        save_path = work .. "/out.png",
        themes_folder = themes_dir,
        fonts_folder = fonts_folder,
        theme = "one-dark-pro",
        bg_theme = "default",
        file_path = "bench/memory/bench.sh",
        breadcrumbs_separator = " > ",
        has_breadcrumbs = true,
        start_line_number = 1,
    }
end

-- 500 lines of shell, different in every call: names, strings and numbers carry the call's number,
-- and every tenth line opens a here-document with a delimiter of its own, so that the grammar
-- resolves new end patterns in every call.
local function text_for(call)
    local lines = {}
    local i = 1
    while i <= 500 do
        if i % 10 == 0 and i + 3 <= 500 then
            local delimiter = string.format("END_%d_%d", call, i)
            lines[i] = string.format("cat > \"$out_%d\" <<%s", i, delimiter)
            lines[i + 1] = string.format("  line %d of call %d", i + 1, call)
            lines[i + 2] = string.format("  value=$((%d * %d))", call, i)
            lines[i + 3] = delimiter
            i = i + 4
        else
            lines[i] = string.format("v%d_%d=\"$(f%d 's%d' %d)\" # %d", call, i, i % 13, call * i, i, call)
            i = i + 1
        end
    end
    return table.concat(lines, "\n") .. "\n"
end

local small_code = "local function hello(name)\n  return \"hello, \" .. name\nend\n"

local function folder_with_font(name)
    local folder = work .. "/" .. name
    shell(string.format("mkdir -p %s && cp %s %s/font.ttf", folder, source_font, folder))
    return folder
end

local runs = {
    texts = {
        what = "a different 500-line text per call",
        setup = function() return nil end,
        call = function(i, generator) generator.save_snapshot(settings(text_for(i), work .. "/no-fonts")) end,
    },
    fonts = {
        what = "6 fonts folders in turn (the cache keeps 4)",
        setup = function()
            local folders = {}
            for k = 1, 6 do
                folders[k] = folder_with_font("fonts" .. k)
            end
            return folders
        end,
        call = function(i, generator, folders)
            generator.save_snapshot(settings(small_code, folders[i % #folders + 1]))
        end,
    },
    touched = {
        what = "one fonts folder, its font touched before each call",
        setup = function() return folder_with_font("touched") end,
        call = function(i, generator, folder)
            -- A distinct modification time each call, without waiting for the clock to move on.
            shell(string.format("touch -d @%d %s/font.ttf", 1000000000 + i, folder))
            generator.save_snapshot(settings(small_code, folder))
        end,
    },
    themes = {
        what = "40 themes in turn (the cache keeps 16)",
        setup = function()
            local folder = work .. "/themes"
            shell("mkdir -p " .. folder)
            for k = 1, 40 do
                shell(string.format("cp %s/one-dark-pro.tmTheme %s/t%d.tmTheme", themes_dir, folder, k))
            end
            -- Files are known by their times only once these are older than the cache's margin.
            shell("sleep 3.5")
            return folder
        end,
        call = function(i, generator, folder)
            local call_settings = settings(small_code, work .. "/no-fonts")
            call_settings.themes_folder = folder
            call_settings.theme = "t" .. (i % 40 + 1)
            generator.save_snapshot(call_settings)
        end,
    },
}
local order = { "texts", "fonts", "touched", "themes" }

if #scenarios == 1 and runs[scenarios[1]] then
    -- The child: one scenario in this process.
    local run = runs[scenarios[1]]
    local generator = require("generator")
    local state = run.setup()
    local started = os.clock()
    local warm, warm_heap
    for i = 1, calls do
        run.call(i, generator, state)
        if i == warm_calls then
            collectgarbage("collect")
            warm, warm_heap = resident_kib(), heap_in_use_kib()
        end
    end
    collectgarbage("collect")
    local final, final_heap = resident_kib(), heap_in_use_kib()
    print(string.format("%-9s %-52s %6d calls  RSS after %d: %7.1f MiB  at end: %7.1f MiB  ratio %.3f  (%.1f s CPU)",
        scenarios[1], run.what, calls, warm_calls, warm / 1024, final / 1024, final / warm, os.clock() - started))
    print(string.format("%-9s %-52s heap in use after %d: %7.1f MiB  at end: %7.1f MiB", "", "", warm_calls,
        warm_heap / 1024, final_heap / 1024))
    shell("rm -rf " .. work)
    return
end

shell("rm -rf " .. work)
if #scenarios == 0 then
    scenarios = order
end
local interpreter = arg[-1] or "luajit"
for _, name in ipairs(scenarios) do
    assert(runs[name], "unknown scenario " .. name)
    shell(string.format("%s %s %s %s %d %s", interpreter, arg[0], module_dir, themes_dir, calls, name))
end
