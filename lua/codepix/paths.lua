-- Where pictures go and what the path line shows.
local M = {}

local uv = vim.uv or vim.loop -- vim.loop is the old name

local function home()
    return vim.env.HOME or vim.fn.expand("~")
end

-- XDG_PICTURES_DIR from user-dirs.dirs (what xdg-user-dir reads), or nil when it is not set or
-- names the home folder itself, which is how "not configured" reads there.
function M.xdg_pictures()
    local config = vim.env.XDG_CONFIG_HOME
    if not config or config == "" then
        config = home() .. "/.config"
    end
    local dirs = config .. "/user-dirs.dirs"
    -- Only a regular file: opening a FIFO someone left there would wait for a writer.
    local stat = uv.fs_stat(dirs)
    local file = stat and stat.type == "file" and io.open(dirs, "r")
    if not file then
        return nil
    end
    local value
    for line in file:lines() do
        local raw = line:match('^%s*XDG_PICTURES_DIR%s*=%s*"(.*)"%s*$')
        if raw then
            value = raw
        end
    end
    file:close()
    if not value then
        return nil
    end
    value = value:gsub("^%$HOME", home()):gsub("\\(.)", "%1")
    if value:sub(1, 1) ~= "/" then
        return nil
    end
    value = value:gsub("/+$", "")
    if value == home():gsub("/+$", "") then
        return nil
    end
    return value
end

function M.default_save_folder()
    return M.xdg_pictures() or (home() .. "/Pictures")
end

-- An absolute path: "~" at the start and $NAME or ${NAME} of set variables replaced. Not
-- vim.fn.expand, which would read "%" and "#" in a file name as buffer names.
function M.expand(path)
    path = path:gsub("^~/", home() .. "/"):gsub("^~$", home())
    path = path:gsub("%$(%b{})", function(braced)
        return os.getenv(braced:sub(2, -2))
    end):gsub("%$([%w_]+)", function(name)
        return os.getenv(name)
    end)
    return (vim.fn.fnamemodify(path, ":p"):gsub("(.)/$", "%1"))
end

-- A new file name in folder from the buffer's file name and the time; never an existing file's.
function M.new_picture_path(folder, buffer_name, now)
    local base = vim.fn.fnamemodify(buffer_name, ":t")
    if base == "" then
        base = "codepix"
    end
    base = base:gsub("[/%c]", "_")
    local stem = folder .. "/" .. base .. "_" .. os.date("%Y%m%d-%H%M%S", now or os.time())
    local path = stem .. ".png"
    local n = 2
    while uv.fs_stat(path) do
        path = stem .. "-" .. n .. ".png"
        n = n + 1
    end
    return path
end

-- Creates folder and its parents; returns true or nil and a message.
function M.ensure_folder(folder)
    if vim.fn.isdirectory(folder) == 1 then
        return true
    end
    local ok = pcall(vim.fn.mkdir, folder, "p")
    if not ok or vim.fn.isdirectory(folder) == 0 then
        return nil, "cannot create the folder " .. folder
    end
    return true
end

-- The repository's root above path (a .git folder, or a .git file in a worktree), or nil.
function M.git_root(path)
    local start = vim.fn.fnamemodify(path, ":p:h")
    local dir = vim.fn.finddir(".git", start .. ";")
    local file = vim.fn.findfile(".git", start .. ";")
    local best
    for _, found in ipairs({ dir, file }) do
        if found ~= "" then
            local root = vim.fn.fnamemodify(found, ":p"):gsub("/$", ""):gsub("/%.git$", "")
            if not best or #root > #best then
                best = root
            end
        end
    end
    return best
end

-- The path shown in the picture: relative to the repository's root or the current directory.
function M.display_path(full_path, relative_to)
    if full_path == "" then
        return ""
    end
    if relative_to == "git" then
        local root = M.git_root(full_path)
        if root and full_path:sub(1, #root + 1) == root .. "/" then
            return full_path:sub(#root + 2)
        end
    end
    return vim.fn.fnamemodify(full_path, ":~:.")
end

return M
