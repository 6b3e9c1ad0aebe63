-- What both test runners give a test file (the module's, under LuaJIT or Neovim, and the plugin's,
-- in Neovim): registering cases and tables of cases, the common assertions, and running the cases
-- with one line each and a closing count.
--
--   local T = dofile(".../tests/lua/cases.lua").new(fields, { show = f, same = f })
--
-- `fields` become the table's own fields; `show` prints a value in a failure (default: strings
-- quoted, others by tostring) and `same` decides T.eq (default: ==).

local M = {}

local function quoted_or_tostring(value)
    if type(value) == "string" then
        return string.format("%q", value)
    end
    return tostring(value)
end

function M.new(fields, options)
    options = options or {}
    local show = options.show or quoted_or_tostring
    local same = options.same or function(a, b)
        return a == b
    end
    local T = fields or {}
    local cases = {}
    T.show = show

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

    function T.eq(actual, expected, what)
        if not same(actual, expected) then
            error(string.format("%sexpected %s\n     got %s", what and (what .. ": ") or "", show(expected),
                show(actual)), 2)
        end
    end

    function T.truthy(value, what)
        if not value then
            error((what or "expected a true value") .. ", got " .. show(value), 2)
        end
    end

    -- Runs the registered cases in order, printing one line each and then "N passed, N failed"
    -- followed by `suffix`; 0 when every case passed, else 1.
    function T.run_cases(suffix)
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
            io.stdout:flush()
        end
        io.stdout:write(string.format("%d passed, %d failed%s\n", passed, failed, suffix or ""))
        return failed == 0 and 0 or 1
    end

    return T
end

return M
