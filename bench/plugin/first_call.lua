-- One timed first call in a fresh editor, for run.sh. CODEPIX_BENCH_MODE:
--   prepare: writes the settings the plugin builds for the file's lines 1..40 to CODEPIX_BENCH_SETTINGS
--   module:  loads the module and calls save_snapshot with those settings, as a caller of its own would
--   command: runs :1,40CodepixSave with the plugin freshly loaded
-- Prints the milliseconds of the timed part.
local uv = vim.uv or vim.loop
local mode = os.getenv("CODEPIX_BENCH_MODE")
local settings_file = os.getenv("CODEPIX_BENCH_SETTINGS")
local out = os.getenv("CODEPIX_BENCH_OUT")

local function finish(ms)
    io.stdout:write(string.format("%.2f\n", ms))
    vim.cmd("qa!")
end

if mode == "prepare" then
    local built = assert(require("codepix.snapshot").build(require("codepix.config").get(), { line1 = 1, line2 = 40 }))
    local file = assert(io.open(settings_file, "w"))
    file:write("return " .. vim.inspect(built.settings))
    file:close()
    vim.cmd("qa!")
elseif mode == "module" then
    local settings = dofile(settings_file)
    settings.save_path = out
    local root = os.getenv("CODEPIX_BENCH_ROOT")
    local start = uv.hrtime()
    package.cpath = root .. "/build/?.so;" .. package.cpath
    require("generator").save_snapshot(settings)
    finish((uv.hrtime() - start) / 1e6)
elseif mode == "command" then
    local notified
    vim.notify = function(message, level)
        notified = level
    end
    local start = uv.hrtime()
    vim.cmd("1,40CodepixSave " .. out)
    local ms = (uv.hrtime() - start) / 1e6
    assert(notified == vim.log.levels.INFO, "the command failed")
    finish(ms)
end
