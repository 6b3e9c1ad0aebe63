-- Many failing calls in a row: no crash, and the process does not grow.
local T = ...
package.path = T.test_dir .. "/?.lua;" .. package.path
local settings = require("settings")
local generator = require("generator")

local calls = 20000
-- Each converted call copies the 16 KiB code a few times: a leak of it would add hundreds of MiB.
-- The allowance covers allocator noise and, in the sanitized build, the allocator's quarantine.
local allowed_growth = tonumber(os.getenv("GENERATOR_RSS_ALLOWANCE_MB") or "24") * 1024 * 1024

local code = string.rep("local value = 'x'\n", 910)
local failing = {
    -- Converted in full, then a required key is missing.
    settings.with({ code = code, has_breadcrumbs = settings.absent }),
    -- Refused at the last field read, with the long code in the message.
    settings.with({ code = code, has_breadcrumbs = code }),
    -- The reader fails halfway through a nested table.
    settings.with({ code = code, extra = { a = { 1, 2, { io.stdout } } } }),
    -- Converted, then the operation fails (no save_path).
    settings.with({ code = code, start_line_number = 10 }),
    {},
    "not a table",
}

local function run(count)
    for i = 1, count do
        local settings_table = failing[i % #failing + 1]
        local fn = i % 2 == 0 and generator.save_snapshot or generator.copy_into_clipboard
        if fn == generator.copy_into_clipboard and settings_table == failing[4] then
            fn = generator.save_snapshot -- only the file operation is sure to fail on converted settings
        end
        local ok = pcall(fn, settings_table)
        if ok then
            error("call " .. i .. " succeeded")
        end
        if i % 5 == 0 then
            T.truthy(not pcall(fn), "call without argument failed")
        end
    end
    collectgarbage("collect")
    collectgarbage("collect")
end

T.case(calls .. " failing calls keep the resident size flat", function()
    -- Warm up first: allocator pools and the Lua heap settle.
    run(2000)
    local before = T.resident_bytes()
    run(calls)
    local after = T.resident_bytes()
    io.stdout:write(string.format("       resident: %.1f MiB before, %.1f MiB after %d calls\n",
        before / 1048576, after / 1048576, calls))
    T.truthy(after - before < allowed_growth,
        string.format("grew by %.1f MiB", (after - before) / 1048576))
end)
