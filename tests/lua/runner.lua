-- Runs one test file against the built module, under plain LuaJIT or inside Neovim.
--
--   luajit runner.lua <module dir> <test file>
--   GENERATOR_MODULE_DIR=<module dir> GENERATOR_LUA_TEST=<test file> \
--     nvim --headless --clean -u NONE -c "luafile runner.lua" -c "cquit 3"
--
-- Prints one line per case and closes with "N passed, N failed"; the exit status is 0 only when
-- every case passed. Under Neovim the trailing "cquit 3" only runs if the runner itself broke.

local in_nvim = type(vim) == "table" and vim.cmd ~= nil

local function finish(status)
    io.stdout:flush()
    if in_nvim then
        vim.cmd("cquit " .. status)
    else
        os.exit(status)
    end
end

local function main()
    local module_dir = (arg and arg[1]) or os.getenv("GENERATOR_MODULE_DIR")
    local test_path = (arg and arg[2]) or os.getenv("GENERATOR_LUA_TEST")
    if not module_dir or not test_path then
        io.stderr:write("usage: runner.lua <module dir> <test file>\n")
        return 2
    end
    package.cpath = module_dir .. "/?.so;" .. package.cpath

    local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
    local T = dofile(here .. "/cases.lua").new({
        host = in_nvim and "nvim" or "luajit",
        module_dir = module_dir,
        -- Folder of the test files, for fixtures next to them.
        test_dir = test_path:match("^(.*)/[^/]*$") or ".",
    })

    -- Calls fn and returns the message it raised; fails if it raised none or a non-string.
    function T.error_of(fn, ...)
        local ok, message = pcall(fn, ...)
        if ok then
            error("expected the call to fail, it succeeded", 2)
        end
        if type(message) ~= "string" then
            error("expected a string error, got " .. T.show(message), 2)
        end
        return message
    end

    -- Number of resident bytes of this process.
    function T.resident_bytes()
        local file = assert(io.open("/proc/self/statm", "r"))
        local text = file:read("*l")
        file:close()
        local pages = tonumber(text:match("^%d+%s+(%d+)"))
        local ffi = require("ffi")
        pcall(ffi.cdef, "long sysconf(int name);")
        local page_size = tonumber(ffi.C.sysconf(30)) -- _SC_PAGESIZE
        return pages * page_size
    end

    local chunk = assert(loadfile(test_path))
    chunk(T)

    return T.run_cases()
end

local ok, status = xpcall(main, debug.traceback)
if not ok then
    io.stderr:write("runner: ", tostring(status), "\n")
    status = 2
end
finish(status)
