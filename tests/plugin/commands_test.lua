-- The commands on a real source file: what the pictures hold, where they go, what the user is told.
local T = ...
local codepix = require("codepix")
local snapshot = require("codepix.snapshot")

local sample_lines = vim.fn.readfile(T.test_dir .. "/data/sample.lua")
local sample = T.tmp .. "/sample.lua"
vim.fn.writefile(sample_lines, sample)

-- Canvas size of a picture of `lines`, numbered from `first` (nil: no numbers), with or without
-- the path line: 9.05 units per byte of the longest line (at least 100), 20 per line, the window's
-- and the canvas's padding, 3 pixels per unit.
local function expected_size(lines, first, path_line)
    local longest, indented = 0, true
    for _, line in ipairs(lines) do
        longest = math.max(longest, #line)
        indented = indented and line:match("^ ") ~= nil
    end
    -- Ranges are chosen so that no common indentation is removed, which would shorten the lines.
    assert(not indented, "a range whose lines are all indented")
    local digits = first and #tostring(first + #lines - 1) or 0
    local width = math.max(100, longest * 9.05) + digits * 9.05 + 10 + 40 + 244
    local height = #lines * 20 + 230 + (path_line and 20 or 0)
    return math.floor(width * 3), height * 3
end

local function check_size(file, lines, first, path_line)
    local png = T.png(file)
    local width, height = expected_size(lines, first, path_line)
    T.truthy(math.abs(png.width - width) <= 1, string.format("width %d, expected %d", png.width, width))
    T.eq(png.height, height, "height")
end

local function range(first, last)
    return vim.list_slice(sample_lines, first, last)
end

codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
vim.cmd("edit " .. sample)

T.case("whole buffer: every line, numbered from 1, the path line shown", function()
    local out = T.tmp .. "/whole.png"
    vim.cmd("CodepixSave " .. out)
    local note = T.note()
    T.eq(note.level, vim.log.levels.INFO)
    T.eq(note.message, "codepix: saved lines 1-25 to " .. out)
    check_size(out, sample_lines, 1, true)
end)

T.cases("ranges", {
    { name = ":5,12 is numbered 5-12 (two digits)", command = "5,12", first = 5, last = 12 },
    { name = ":12 is one line", command = "12", first = 12, last = 12 },
    { name = ":20,$ runs to the end", command = "20,$", first = 20, last = 25 },
}, function(row)
    local out = T.tmp .. "/range-" .. row.first .. ".png"
    vim.cmd(row.command .. "CodepixSave " .. out)
    T.contains(T.note().message, "saved line")
    check_size(out, range(row.first, row.last), row.first, true)
end)

T.case("a visual selection through the '<,'> marks", function()
    vim.cmd("normal! 4GV8G\27")
    local out = T.tmp .. "/visual.png"
    vim.cmd("'<,'>CodepixSave " .. out)
    T.eq(T.note().message, "codepix: saved lines 4-8 to " .. out)
    check_size(out, range(4, 8), 4, true)
end)

T.case("line numbers and path line off", function()
    codepix.setup({ relative_to = "cwd", line_numbers = false, breadcrumbs = false })
    local out = T.tmp .. "/plain.png"
    vim.cmd("5,12CodepixSave " .. out)
    T.notes()
    check_size(out, range(5, 12), nil, false)
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.case("the Lua API returns the saved path", function()
    local out = T.tmp .. "/api.png"
    T.eq(codepix.save({ line1 = 2, line2 = 2, path = out }), out)
    T.notes()
    check_size(out, range(2, 2), 2, true)
end)

T.cases("Lua API ranges are put in order and kept inside the buffer", {
    { name = "reversed", line1 = 12, line2 = 5, first = 5, last = 12 },
    { name = "before the first line", line1 = -3, line2 = 2, first = 1, last = 2 },
    { name = "past the last line", line1 = 24, line2 = 99, first = 24, last = 25 },
}, function(row)
    local out = T.tmp .. "/api-" .. row.name:gsub(" ", "-") .. ".png"
    T.eq(codepix.save({ line1 = row.line1, line2 = row.line2, path = out }), out)
    T.eq(T.note().message, "codepix: saved lines " .. row.first .. "-" .. row.last .. " to " .. out)
    check_size(out, range(row.first, row.last), row.first, true)
end)

T.case("the save folder is created; names come from the file name and the time, never twice", function()
    local folder = T.tmp .. "/shots/deeper/still"
    codepix.setup({ relative_to = "cwd", save_folder = folder })
    T.eq(vim.fn.isdirectory(folder), 0)
    local first = codepix.save({ line1 = 1, line2 = 3 })
    local second = codepix.save({ line1 = 1, line2 = 3 })
    T.notes()
    T.truthy(first and first:match("^" .. vim.pesc(folder) .. "/sample%.lua_%d%d%d%d%d%d%d%d%-%d%d%d%d%d%d%.png$"),
        "first name: " .. tostring(first))
    T.truthy(second ~= first and vim.fn.filereadable(first) == 1 and vim.fn.filereadable(second) == 1,
        "two files: " .. tostring(first) .. ", " .. tostring(second))
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.case("a folder as the argument gets a new file in it", function()
    local folder = T.tmp .. "/given/"
    vim.cmd("1,3CodepixSave " .. folder)
    local message = T.note().message
    T.truthy(message:match("saved lines 1%-3 to " .. vim.pesc(folder) .. "sample%.lua_[%d-]+%.png$"), message)
end)

T.case("the default folder: XDG Pictures, else ~/Pictures", function()
    codepix.setup({ relative_to = "cwd" })
    local home = vim.env.HOME
    local dirs = home .. "/.config/user-dirs.dirs"
    -- xdg-user-dir reads the same file and is the reference for what it means.
    T.write_file(dirs, 'XDG_PICTURES_DIR="$HOME/My Shots"\n')
    local reference = vim.trim(T.sh("xdg-user-dir PICTURES"))
    T.eq(reference, home .. "/My Shots")
    local path = codepix.save({ line1 = 1, line2 = 1 })
    T.truthy(path and path:sub(1, #reference + 1) == reference .. "/", "saved to " .. tostring(path))
    -- "$HOME/" itself is how user-dirs.dirs says "not configured".
    T.write_file(dirs, 'XDG_PICTURES_DIR="$HOME/"\n')
    T.eq((vim.trim(T.sh("xdg-user-dir PICTURES")):gsub("/$", "")), home)
    path = codepix.save({ line1 = 1, line2 = 1 })
    T.truthy(path and path:sub(1, #home + 10) == home .. "/Pictures/", "saved to " .. tostring(path))
    os.remove(dirs)
    T.notes()
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.cases("failures are reported at ERROR with the reason", {
    { name = "not a .png", args = T.tmp .. "/x.jpg", message = "codepix: the picture's path must end in .png: "
        .. T.tmp .. "/x.jpg" },
    -- The module's own message, without its dispatcher's wrapper.
    { name = "unwritable", args = "/proc/codepix.png", message = "codepix: No such file or directory (os error 2)." },
}, function(row)
    vim.cmd("CodepixSave " .. row.args)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.eq(note.message, row.message)
end)

T.case("a missing shipped theme names the folder and lists what it has", function()
    codepix.setup({ relative_to = "cwd", theme = "no-such-theme" })
    T.eq(codepix.save({ path = T.tmp .. "/no.png" }), nil)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.contains(note.message, "no theme no-such-theme in ")
    T.contains(note.message, "available: colorscheme, ")
    T.contains(note.message, "one-dark-pro")
    codepix.setup({ relative_to = "cwd", theme = "one-dark-pro" })
    T.truthy(codepix.save({ path = T.tmp .. "/shipped.png" }), "a shipped theme by name")
    T.notes()
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.cases("setup names a wrong option and what it expects", {
    { name = "type", options = { line_numbers = "yes" }, parts = { "line_numbers", "boolean" } },
    { name = "background", options = { bg_theme = "ocean" }, parts = { "bg_theme", "one of default, sea, grape" } },
    { name = "colour", options = { bg_color = "red" }, parts = { "bg_color", "#RRGGBB" } },
    { name = "choice", options = { relative_to = "home" }, parts = { "relative_to", "one of git, cwd" } },
    { name = "empty theme", options = { theme = "" }, parts = { "theme", "non-empty string" } },
    { name = "unknown name", options = { colour = "red" }, parts = { "unknown option colour" } },
    { name = "not a table", options = "dark", parts = { "expected a table of options" } },
}, function(row)
    T.eq(codepix.setup(row.options), false)
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    for _, part in ipairs(row.parts) do
        T.contains(note.message, part)
    end
end)

T.case("a refused setup keeps the options in force", function()
    codepix.setup({ relative_to = "cwd", line_numbers = false })
    codepix.setup({ relative_to = "cwd", line_numbers = "no" })
    T.notes()
    T.eq(require("codepix.config").get().line_numbers, false)
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.case("the path line: relative to the repository's root, or the current directory", function()
    local repo = T.tmp .. "/repo"
    vim.fn.mkdir(repo .. "/.git", "p")
    vim.fn.mkdir(repo .. "/src/deep", "p")
    -- A worktree's .git is a file; the nearer of the two wins.
    vim.fn.mkdir(repo .. "/src/worktree", "p")
    T.write_file(repo .. "/src/worktree/.git", "gitdir: elsewhere\n")
    local paths = require("codepix.paths")
    T.eq(paths.display_path(repo .. "/src/deep/a.lua", "git"), "src/deep/a.lua")
    T.eq(paths.display_path(repo .. "/src/worktree/b.lua", "git"), "b.lua")
    T.eq(paths.display_path(T.tmp .. "/sample.lua", "cwd"), "sample.lua")
    T.eq(paths.display_path("", "git"), "")
end)

local function unnamed(filetype, lines)
    vim.cmd("enew")
    vim.api.nvim_buf_set_lines(0, 0, -1, false, lines)
    vim.bo.filetype = filetype
end

local function colour_of(file, first_char, last_char)
    -- Code starts 483 px from the left with one-digit line numbers; characters are 27.15 px apart.
    local x0 = math.floor(483 + first_char * 27.15)
    local x1 = math.floor(483 + (last_char + 1) * 27.15)
    return T.png(file, { "colour:" .. x0 .. ",384," .. x1 .. ",444" }).probes[1]
end

T.case("unnamed buffers: the grammar from 'filetype', plain text when unknown", function()
    codepix.setup({ relative_to = "cwd", bg_color = "#FFFFFF" })
    vim.cmd("highlight Keyword guifg=#D01070 gui=NONE | highlight Normal guifg=#E0E0E0 guibg=#101010")
    require("codepix.colorscheme").invalidate()
    unnamed("python", { "def f(): pass" })
    local python = T.tmp .. "/python.png"
    T.eq(codepix.save({ path = python }), python)
    unnamed("nosuchfiletype", { "def f(): pass" })
    local plain = T.tmp .. "/plain-text.png"
    T.eq(codepix.save({ path = plain }), plain)
    T.notes()
    -- "def" takes Keyword's colour from Python's grammar, Normal's as plain text.
    T.eq(colour_of(python, 0, 2), "D01070")
    T.eq(colour_of(plain, 0, 2), "E0E0E0")
    check_size(plain, { "def f(): pass" }, 1, false)
    vim.cmd("bwipeout!")
    vim.cmd("bwipeout!")
    codepix.setup({ relative_to = "cwd", save_folder = T.tmp .. "/shots" })
end)

T.case("a named file of no known kind falls back to its filetype, then plain text", function()
    local file = T.tmp .. "/notes.zzq"
    vim.fn.writefile({ "def f(): pass" }, file)
    vim.cmd("edit " .. file)
    vim.bo.filetype = "python"
    T.truthy(codepix.save({ path = T.tmp .. "/zzq-python.png" }), "as Python")
    vim.bo.filetype = ""
    T.truthy(codepix.save({ path = T.tmp .. "/zzq-plain.png" }), "as plain text")
    T.notes()
    vim.cmd("bwipeout!")
end)

T.case("every filetype of the table names an extension the module knows", function()
    local filetypes = require("codepix.filetypes")
    local generator = require("codepix.module").load()
    local buffer = vim.api.nvim_create_buf(false, true)
    vim.api.nvim_buf_set_lines(buffer, 0, -1, false, { "x" })
    local failed = {}
    for filetype, extension in pairs(filetypes.extensions) do
        local built = assert(snapshot.build(require("codepix.config").get(), { buffer = buffer, filetype = filetype }))
        built.settings.save_path = T.tmp .. "/filetype.png"
        built.hints = { extension } -- this extension alone, no fallback
        local ok, message = snapshot.run(generator.save_snapshot, built)
        if not ok then
            failed[#failed + 1] = filetype .. " -> " .. extension .. ": " .. message
        end
    end
    vim.api.nvim_buf_delete(buffer, { force = true })
    table.sort(failed)
    T.eq(table.concat(failed, "\n"), "")
end)

T.case("the module's folder goes in front of package.cpath once, the rest kept", function()
    local module = require("codepix.module")
    local entry = module.folder() .. "/?.so"
    local _, count = package.cpath:gsub(vim.pesc(entry), "")
    T.eq(count, 1)
    T.eq(package.cpath:sub(1, #entry + 1), entry .. ";")
    T.truthy(package.cpath:find(";./?.so", 1, true), "Neovim's own entries kept: " .. package.cpath)
    T.eq(package.loaded.generator, module.load())
end)

if vim.fn.has("nvim-0.11") == 1 then
    T.case("checkhealth vim.deprecated finds nothing after all of the above", function()
        vim.cmd("checkhealth vim.deprecated")
        local text = table.concat(vim.api.nvim_buf_get_lines(0, 0, -1, false), "\n")
        T.contains(text, "No deprecated functions detected")
    end)
end
