-- :CodepixCopy under a display server of run.sh's (Xvfb, or headless sway): another program
-- pastes the same picture that :CodepixSave writes.
local T = ...
local codepix = require("codepix")

local file = T.tmp .. "/copied.lua"
vim.fn.writefile(vim.fn.readfile(T.test_dir .. "/data/sample.lua"), file)
vim.cmd("edit " .. file)

local wayland = vim.env.WAYLAND_DISPLAY ~= nil
-- The reader runs while the editor waits in system(); the module's worker serves meanwhile.
local paste = wayland and "wl-paste --no-newline --type image/png" or "xclip -selection clipboard -target image/png -out"
local targets = wayland and "wl-paste --list-types" or "xclip -selection clipboard -target TARGETS -out"

T.case("the pasted picture is the saved one", function()
    local saved = T.tmp .. "/saved.png"
    vim.cmd("3,9CodepixSave " .. saved)
    T.notes()
    vim.cmd("3,9CodepixCopy")
    local note = T.note()
    T.eq(note.level, vim.log.levels.INFO)
    T.contains(note.message, "codepix: copied lines 3-9 to the clipboard (" .. (wayland and "Wayland" or "X11"))
    T.contains(T.sh(targets), "image/png")
    local pasted = T.tmp .. "/pasted.png"
    local _, status = T.sh(paste .. " > " .. T.quote(pasted))
    T.eq(status, 0, "paste")
    local png = T.png(pasted, { "same:" .. saved })
    T.eq(png.probes[1], "same")
end)

T.case("a second copy replaces the first", function()
    vim.cmd("1CodepixCopy")
    T.notes()
    local pasted = T.tmp .. "/second.png"
    T.sh(paste .. " > " .. T.quote(pasted))
    local one_line = T.png(pasted)
    T.eq(one_line.height, (20 + 230 + 20) * 3)
end)

T.case("without a display: an error, nothing started", function()
    local display, socket = vim.env.DISPLAY, vim.env.WAYLAND_DISPLAY
    vim.env.DISPLAY, vim.env.WAYLAND_DISPLAY = nil, nil
    T.eq(codepix.copy(), nil)
    vim.env.DISPLAY, vim.env.WAYLAND_DISPLAY = display, socket
    local note = T.note()
    T.eq(note.level, vim.log.levels.ERROR)
    T.eq(note.message, "codepix: cannot copy: neither WAYLAND_DISPLAY nor DISPLAY is set")
end)

if wayland then
    T.case("the health report names the compositor's data-control manager, as wayland-info lists it", function()
        local listing = T.sh("wayland-info")
        local manager = listing:find("ext_data_control_manager_v1", 1, true) and "ext%-data%-control"
            or "wlr%-data%-control"
        local lines = require("codepix.clipboard").report()
        T.truthy(lines[1].level == "ok" and lines[1].text:find("^Wayland .* with " .. manager .. ": copying works"),
            vim.inspect(lines))
    end)
end
