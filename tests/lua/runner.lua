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

    local cases = {}
    local T = {
        host = in_nvim and "nvim" or "luajit",
        module_dir = module_dir,
        -- Folder of the test files, for fixtures next to them.
        test_dir = test_path:match("^(.*)/[^/]*$") or ".",
    }

    -- Registers a case; `run` fails by raising an error.
    function T.case(name, run)
        cases[#cases + 1] = { name = name, run = run }
    end

    -- Registers one case per row; each row needs a `name`.
    function T.cases(prefix, rows, run)
        for _, row in ipairs(rows) do
            T.case(prefix .. ": " .. row.name, function()
                run(row)
            end)
        end
    end

    local function show(value)
        if type(value) == "string" then
            return string.format("%q", value)
        end
        return tostring(value)
    end

    function T.eq(actual, expected, what)
        if actual ~= expected then
            error(string.format("%sexpected %s\n     got %s", what and (what .. ": ") or "", show(expected),
                show(actual)), 2)
        end
    end

    function T.truthy(value, what)
        if not value then
            error((what or "expected a true value") .. ", got " .. show(value), 2)
        end
    end

    -- Calls fn and returns the message it raised; fails if it raised none or a non-string.
    function T.error_of(fn, ...)
        local ok, message = pcall(fn, ...)
        if ok then
            error("expected the call to fail, it succeeded", 2)
        end
        if type(message) ~= "string" then
            error("expected a string error, got " .. show(message), 2)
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

    local passed, failed = 0, 0
    for _, case in ipairs(cases) do
        local ok, message = xpcall(case.run, debug.traceback)
        if ok then
            passed = passed + 1
            io.stdout:write("ok     ", case.name, "\n")
        else
            failed = failed + 1
            io.stdout:write("FAILED ", case.name, "\n       ", (tostring(message):gsub("\n", "\n       ")), "\n")
        end
    end
    io.stdout:write(string.format("%d passed, %d failed\n", passed, failed))
    return failed == 0 and 0 or 1
end

local ok, status = xpcall(main, debug.traceback)
if not ok then
    io.stderr:write("runner: ", tostring(status), "\n")
    status = 2
end
finish(status)
