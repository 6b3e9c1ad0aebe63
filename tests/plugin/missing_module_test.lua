-- A plugin whose build/ holds no module yet: the commands and the health
-- check say what to run, nothing is raised; a module installed on package.cpath then serves.
-- run.sh: --no-module
local T = ...
local codepix = require("codepix")
local module = require("codepix.module")

local hint = "cd " .. module.root() .. " && scripts/" .. (vim.fn.filereadable(module.root() .. "/scripts/build.sh") == 1
    and "build.sh" or "setup.sh release")

T.cases("each command reports the missing module and the build command", {
    { name = "save", command = "CodepixSave " .. T.tmp .. "/x.png" },
    { name = "copy", command = "CodepixCopy" },
}, function(row)
    vim.cmd(row.command)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.eq(note.message, "codepix: the native module " .. module.path() .. " is missing; build it with: " .. hint)
    T.eq(package.loaded.generator, nil)
end)

T.case("the health check reports it as an error", function()
    vim.cmd("checkhealth codepix")
    local text = table.concat(vim.api.nvim_buf_get_lines(0, 0, -1, false), "\n")
    T.contains(text, "ERROR")
    T.contains(text, "the native module " .. module.path() .. " is missing; build it with: " .. hint)
end)

T.case("nothing was written", function()
    T.eq(vim.fn.filereadable(T.tmp .. "/x.png"), 0)
end)

T.case("a module installed elsewhere on package.cpath serves instead", function()
    local installed = os.getenv("CODEPIX_BUILD") .. "/generator.so"
    package.cpath = os.getenv("CODEPIX_BUILD") .. "/?.so;" .. package.cpath
    local out = T.tmp .. "/installed.png"
    T.eq(codepix.save({ path = out }), out)
    T.notes()
    T.eq(module.loaded_from, installed)
    vim.cmd("checkhealth codepix")
    T.contains(table.concat(vim.api.nvim_buf_get_lines(0, 0, -1, false), "\n"), "native module loaded: " .. installed)
end)
