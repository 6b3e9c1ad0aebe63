-- :CodepixCopy under a display server of run.sh's (Xvfb, or headless sway): another program
-- pastes the same picture that :CodepixSave writes.
-- run.sh: --xvfb | --sway
local T = ...
local codepix = require("codepix")

local file = T.tmp .. "/copied.lua"
vim.fn.writefile(vim.fn.readfile(T.test_dir .. "/data/sample.lua"), file)
vim.cmd("edit " .. file)

local wayland = vim.env.WAYLAND_DISPLAY ~= nil
-- The reader runs while the editor waits in system(); the module's worker serves meanwhile. A
-- reader that asks while one owner hands over to the next may wait forever, hence the timeout.
local paste = "timeout 5 "
    .. (wayland and "wl-paste --no-newline --type image/png" or "xclip -selection clipboard -target image/png -out")
local targets = wayland and "wl-paste --list-types" or "xclip -selection clipboard -target TARGETS -out"

-- Pastes into a file until accept(decoded picture) holds: the copy command returns before its
-- worker owns the clipboard. Returns the file, or fails after some tries.
local function paste_until(name, accept)
    local pasted = T.tmp .. "/" .. name .. ".png"
    local last
    for _ = 1, 20 do
        local _, status = T.sh(paste .. " > " .. T.quote(pasted) .. " 2>/dev/null")
        if status == 0 then
            local ok, png = pcall(T.png, pasted)
            if ok and accept(png) then
                return pasted, png
            end
            last = ok and (png.width .. "x" .. png.height) or png
        end
        vim.wait(250)
    end
    error("never pasted the expected picture; last: " .. tostring(last), 2)
end

T.case("the pasted picture is the saved one", function()
    local saved = T.tmp .. "/saved.png"
    vim.cmd("3,9CodepixSave " .. saved)
    T.notes()
    vim.cmd("3,9CodepixCopy")
    local note = T.note()
    T.eq(note.level, vim.log.levels.INFO)
    T.contains(note.message, "codepix: copied lines 3-9 to the clipboard (" .. (wayland and "Wayland" or "X11"))
    local size = T.png(saved)
    local pasted = paste_until("pasted", function(png)
        return png.width == size.width and png.height == size.height
    end)
    T.contains(T.sh(targets), "image/png")
    T.eq(T.png(pasted, { "same:" .. saved }).probes[1], "same")
end)

T.case("a second copy replaces the first", function()
    vim.cmd("1CodepixCopy")
    T.notes()
    -- One line with the path line.
    paste_until("second", function(png)
        return png.height == (20 + 230 + 20) * 3
    end)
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
