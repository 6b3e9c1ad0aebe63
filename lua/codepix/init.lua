-- codepix: pictures of code from the editor, through the native module `generator`.
local config = require("codepix.config")

local M = {}

local function notify(message, level)
    vim.notify("codepix: " .. message, level)
end

-- Checks and stores the options; a wrong one is reported by name and nothing changes.
-- Returns true when the options were taken.
function M.setup(options)
    local merged, message = config.validate(options)
    if not merged then
        notify(message, vim.log.levels.ERROR)
        return false
    end
    config.set(merged)
    return true
end

local function prepare(request)
    local generator, load_error = require("codepix.module").load()
    if not generator then
        return nil, nil, load_error
    end
    local built, message = require("codepix.snapshot").build(config.get(), request or {})
    if not built then
        return nil, nil, message
    end
    return generator, built
end

local function lines_text(built)
    local count = built.line2 - built.line1 + 1
    return count == 1 and ("line " .. built.line1) or ("lines " .. built.line1 .. "-" .. built.line2)
end

-- Where a picture of the request goes: the path asked for (a folder gets a new file in it), or a
-- new file in the save folder. Returns the path, or nil and a message.
local function target_path(request, built)
    local paths = require("codepix.paths")
    local asked = request.path
    local folder
    if asked and asked ~= "" then
        local path = paths.expand(asked)
        if vim.fn.isdirectory(path) == 0 and not asked:match("/$") then
            if not path:match("%.png$") then
                return nil, "the picture's path must end in .png: " .. path
            end
            local ok, message = paths.ensure_folder(vim.fn.fnamemodify(path, ":h"))
            if not ok then
                return nil, message
            end
            return path
        end
        folder = path
    else
        local save_folder = config.get().save_folder
        folder = save_folder and paths.expand(save_folder) or paths.default_save_folder()
    end
    local ok, message = paths.ensure_folder(folder)
    if not ok then
        return nil, message
    end
    return paths.new_picture_path(folder, vim.api.nvim_buf_get_name(built.buffer))
end

-- Saves a picture of lines line1..line2 (default: all) of buffer (default: current) as a PNG at
-- path (default: a new file in the save folder). Returns the file's path, or nil and a message;
-- either way the user is told.
function M.save(request)
    request = request or {}
    local generator, built, message = prepare(request)
    local path
    if generator then
        path, message = target_path(request, built)
    end
    if path then
        built.settings.save_path = path
        local ok
        ok, message = require("codepix.snapshot").run(generator.save_snapshot, built)
        if ok then
            notify("saved " .. lines_text(built) .. " to " .. path, vim.log.levels.INFO)
            return path
        end
    end
    notify(message, vim.log.levels.ERROR)
    return nil, message
end

-- Copies a picture of lines line1..line2 (default: all) of buffer (default: current) to the
-- clipboard. Returns true, or nil and a message; either way the user is told.
function M.copy(request)
    request = request or {}
    local generator, built, message = prepare(request)
    local display
    if generator then
        display, message = require("codepix.clipboard").display()
        if not display then
            generator, message = nil, "cannot copy: " .. message
        end
    end
    if generator then
        local ok
        ok, message = require("codepix.snapshot").run(generator.copy_into_clipboard, built)
        if ok then
            notify("copied " .. lines_text(built) .. " to the clipboard (" .. display .. ")", vim.log.levels.INFO)
            return true
        end
    end
    notify(message, vim.log.levels.ERROR)
    return nil, message
end

return M
