-- Runs one plugin test file inside headless Neovim, with the plugin on the runtimepath as a
-- plugin manager puts it (see run.sh):
--
--   CODEPIX_TEST=<test file> CODEPIX_TMP=<scratch folder> \
--     nvim --headless --clean --cmd "set rtp^=<plugin root>" -c "luafile runner.lua" -c "cquit 3"
--
-- Prints one line per case and closes with "N passed, N failed"; exits 0 only when every case
-- passed. The trailing "cquit 3" only runs if the runner itself broke.

local function finish(status)
    io.stdout:flush()
    vim.cmd("cquit " .. status)
end

local function main()
    local test_path = os.getenv("CODEPIX_TEST")
    local tmp = os.getenv("CODEPIX_TMP")
    if not test_path or not tmp then
        io.stderr:write("runner.lua needs CODEPIX_TEST and CODEPIX_TMP\n")
        return 2
    end
    local test_dir = test_path:match("^(.*)/[^/]*$") or "."

    -- Every notification, for the cases to look at; deprecation warnings arrive this way too.
    local notes = {}
    vim.notify = function(message, level)
        notes[#notes + 1] = { message = tostring(message), level = level or vim.log.levels.INFO }
    end

    local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
    local T = dofile(here .. "/../lua/cases.lua").new({
        tmp = tmp,
        test_dir = test_dir,
        python = "/usr/bin/python3",
        version = vim.version(),
    }, {
        show = function(value)
            if type(value) == "string" then
                return string.format("%q", value)
            end
            return vim.inspect(value)
        end,
        same = function(actual, expected)
            if type(actual) == "table" and type(expected) == "table" then
                return vim.deep_equal(actual, expected)
            end
            return actual == expected
        end,
    })
    local show = T.show

    function T.contains(text, part, what)
        if type(text) ~= "string" or not text:find(part, 1, true) then
            error(string.format("%sexpected %s in\n     %s", what and (what .. ": ") or "", show(part), show(text)), 2)
        end
    end

    -- Notifications since the last call.
    local seen = 0
    function T.notes()
        local list = {}
        for i = seen + 1, #notes do
            list[#list + 1] = notes[i]
        end
        seen = #notes
        return list
    end

    -- The one notification since the last call; fails unless there was exactly one.
    function T.note()
        local list = T.notes()
        if #list ~= 1 then
            error("expected one notification, got " .. show(list), 2)
        end
        return list[1]
    end

    function T.quote(text)
        return "'" .. text:gsub("'", "'\\''") .. "'"
    end

    -- Output of a shell command and its exit status.
    function T.sh(command)
        local output = vim.fn.system(command)
        return output, vim.v.shell_error
    end

    -- Decodes a PNG with PIL; see png_probe.py for the probes.
    function T.png(file, probes)
        local command = T.python .. " " .. T.quote(test_dir .. "/png_probe.py") .. " " .. T.quote(file)
        for _, probe in ipairs(probes or {}) do
            command = command .. " " .. probe
        end
        local lines = vim.fn.systemlist(command)
        local w, h = (lines[1] or ""):match("^(%d+) (%d+)$")
        if vim.v.shell_error ~= 0 or not w then
            error("cannot decode " .. file .. ": " .. table.concat(lines, "\n"), 2)
        end
        local result = { width = tonumber(w), height = tonumber(h), probes = {} }
        for i = 2, #lines do
            result.probes[#result.probes + 1] = lines[i]
        end
        return result
    end

    function T.hex(color)
        return string.format("%02X%02X%02X", math.floor(color / 65536) % 256, math.floor(color / 256) % 256, color % 256)
    end

    function T.write_file(path, text)
        vim.fn.mkdir(vim.fn.fnamemodify(path, ":h"), "p")
        local file = assert(io.open(path, "wb"))
        file:write(text)
        file:close()
    end

    function T.read_file(path)
        local file = io.open(path, "rb")
        if not file then
            return nil
        end
        local text = file:read("*a")
        file:close()
        return text
    end

    local chunk = assert(loadfile(test_path))
    chunk(T)

    -- Last: nothing the plugin called is deprecated on this Neovim.
    T.case("no deprecation warnings", function()
        local messages = vim.api.nvim_exec("messages", true)
        for _, note in ipairs(notes) do
            messages = messages .. "\n" .. note.message
        end
        T.eq(messages:lower():find("deprecat", 1, true), nil, "a deprecation warning in:\n" .. messages)
    end)

    local version = T.version
    return T.run_cases(string.format(" (Neovim %d.%d.%d)", version.major, version.minor, version.patch))
end

local ok, status = xpcall(main, debug.traceback)
if not ok then
    io.stderr:write("runner: ", tostring(status), "\n")
    status = 2
end
finish(status)
