-- Finds and loads the native module (build/generator.so beside the plugin's own files).
local M = {}

-- The checkout's root: this file is <root>/lua/codepix/module.lua. The path is kept as the
-- runtimepath gave it, so a root reached through a symbolic link stays that root.
function M.root()
    local source = debug.getinfo(1, "S").source:gsub("^@", "")
    local absolute = vim.fn.fnamemodify(source, ":p")
    return (absolute:gsub("/lua/codepix/module%.lua$", ""))
end

function M.folder()
    return M.root() .. "/build"
end

function M.path()
    return M.folder() .. "/generator.so"
end

-- What to run to build the module, for messages.
function M.build_hint()
    local root = M.root()
    if vim.fn.filereadable(root .. "/scripts/build.sh") == 1 then
        return "cd " .. root .. " && scripts/build.sh"
    end
    return "cd " .. root .. " && scripts/setup.sh release"
end

local added = false

-- Puts build/ in front of package.cpath once; the other entries stay as they are.
local function add_to_cpath()
    if added then
        return
    end
    local entry = M.folder() .. "/?.so"
    local present = false
    for item in package.cpath:gmatch("[^;]+") do
        if item == entry then
            present = true
            break
        end
    end
    if not present then
        package.cpath = entry .. ";" .. package.cpath
    end
    added = true
end

-- Where the loaded module came from, for the health check.
M.loaded_from = nil

-- Returns the module, or nil and a message that says what to run. Without build/generator.so, a
-- module installed elsewhere on package.cpath (luarocks) serves.
function M.load()
    if package.loaded.generator then
        return package.loaded.generator
    end
    if vim.fn.filereadable(M.path()) == 0 then
        local installed = package.searchpath and package.searchpath("generator", package.cpath)
        if installed then
            local ok, module = pcall(require, "generator")
            if ok then
                M.loaded_from = installed
                return module
            end
        end
        return nil, "the native module " .. M.path() .. " is missing; build it with: " .. M.build_hint()
    end
    add_to_cpath()
    local ok, module = pcall(require, "generator")
    if not ok then
        return nil, "cannot load " .. M.path() .. " (" .. tostring(module) .. "); rebuild it with: " .. M.build_hint()
    end
    M.loaded_from = M.path()
    return module
end

return M
