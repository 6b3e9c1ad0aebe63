-- Which display the module's clipboard can reach, looked for the way the module does: a Wayland
-- compositor with a data-control manager first, then X11.
local M = {}

local uv = vim.uv or vim.loop -- vim.loop is the old name
local bit = require("bit")

-- The Wayland socket's path, or nil when WAYLAND_DISPLAY is not set.
function M.wayland_socket()
    local name = vim.env.WAYLAND_DISPLAY
    if not name or name == "" then
        return nil
    end
    if name:sub(1, 1) == "/" then
        return name
    end
    local runtime = vim.env.XDG_RUNTIME_DIR
    if not runtime or runtime == "" then
        return nil
    end
    return runtime .. "/" .. name
end

-- The local X11 socket of DISPLAY (":1", ":1.0", "unix:1"), or nil for none or a remote one.
function M.x11_socket()
    local display = vim.env.DISPLAY
    if not display or display == "" then
        return nil
    end
    local number = display:match("^:(%d+)") or display:match("^unix:(%d+)")
    if not number then
        return nil
    end
    return "/tmp/.X11-unix/X" .. number
end

local function is_socket(path)
    local stat = path and uv.fs_stat(path)
    return stat ~= nil and stat.type == "socket"
end

-- Runs `start(pipe, finish)` on a connected pipe and waits up to timeout_ms for finish(result).
local function with_connection(path, timeout_ms, start)
    local pipe = uv.new_pipe(false)
    local result, done = nil, false
    local function finish(value)
        if not done then
            done, result = true, value
        end
    end
    pipe:connect(path, function(err)
        if err then
            finish({ error = err })
        else
            start(pipe, finish)
        end
    end)
    vim.wait(timeout_ms, function()
        return done
    end, 10)
    if not pipe:is_closing() then
        pipe:close()
    end
    return result or { error = "no answer within " .. timeout_ms .. " ms" }
end

local function u32(n)
    return string.char(bit.band(n, 0xFF), bit.band(bit.rshift(n, 8), 0xFF), bit.band(bit.rshift(n, 16), 0xFF),
        bit.band(bit.rshift(n, 24), 0xFF))
end

local function read_u32(data, at)
    local a, b, c, d = data:byte(at, at + 3)
    return a + b * 256 + c * 65536 + d * 16777216
end

-- The globals a Wayland compositor announces: wl_display.get_registry, then wl_display.sync, and
-- every wl_registry.global event until the sync's callback is done. Returns a set of interface
-- names, or nil and a message.
function M.wayland_globals(path, timeout_ms)
    local answer = with_connection(path, timeout_ms or 1000, function(pipe, finish)
        local registry, callback = 2, 3
        -- Requests of object 1 (wl_display): sync is opcode 0, get_registry opcode 1; 12 bytes each.
        pipe:write(u32(1) .. u32(12 * 65536 + 1) .. u32(registry) .. u32(1) .. u32(12 * 65536 + 0) .. u32(callback))
        local buffer, globals = "", {}
        pipe:read_start(function(err, data)
            if err or not data then
                finish({ error = err or "the compositor closed the connection" })
                return
            end
            buffer = buffer .. data
            while #buffer >= 8 do
                local object = read_u32(buffer, 1)
                local word = read_u32(buffer, 5)
                local size, opcode = math.floor(word / 65536), word % 65536
                if size < 8 or #buffer < size then
                    break
                end
                if object == registry and opcode == 0 and size >= 16 then
                    local length = read_u32(buffer, 13)
                    globals[buffer:sub(17, 17 + length - 2)] = true
                elseif object == callback then
                    finish({ globals = globals })
                    return
                elseif object == 1 and opcode == 0 then
                    finish({ error = "the compositor reported a protocol error" })
                    return
                end
                buffer = buffer:sub(size + 1)
            end
        end)
    end)
    if answer.error then
        return nil, tostring(answer.error)
    end
    return answer.globals
end

-- Whether something accepts connections on a Unix socket.
function M.accepts(path, timeout_ms)
    local answer = with_connection(path, timeout_ms or 1000, function(_, finish)
        finish({})
    end)
    return answer.error == nil, answer.error and tostring(answer.error)
end

-- Quick look, for the copy command: a display the module may use, or nil and why not.
function M.display()
    local wayland = M.wayland_socket()
    if is_socket(wayland) then
        return "Wayland " .. vim.env.WAYLAND_DISPLAY
    end
    -- An X server may listen on an abstract socket only, so DISPLAY is taken at its word here;
    -- the health check probes it.
    local x11 = vim.env.DISPLAY
    if x11 and x11 ~= "" then
        return "X11 " .. x11
    end
    if wayland then
        return nil, "the Wayland socket " .. wayland .. " does not exist and DISPLAY is not set"
    end
    return nil, "neither WAYLAND_DISPLAY nor DISPLAY is set"
end

-- Full check, for the health report: list of { level = "ok"|"warn"|"info", text = ... }.
function M.report()
    local lines = {}
    local function add(level, text)
        lines[#lines + 1] = { level = level, text = text }
    end
    local usable = false
    local wayland = M.wayland_socket()
    if wayland then
        local globals, message = M.wayland_globals(wayland)
        if not globals then
            add("warn", "Wayland: cannot reach " .. wayland .. ": " .. message)
        elseif globals.ext_data_control_manager_v1 then
            add("ok", "Wayland " .. wayland .. " with ext-data-control: copying works")
            usable = true
        elseif globals.zwlr_data_control_manager_v1 then
            add("ok", "Wayland " .. wayland .. " with wlr-data-control: copying works")
            usable = true
        else
            add("info", "Wayland " .. wayland .. " offers no data-control manager (as on GNOME or Weston); "
                .. "copying goes through X11 if DISPLAY is set")
        end
    end
    local x11 = vim.env.DISPLAY
    if not usable and x11 and x11 ~= "" then
        local socket = M.x11_socket()
        if not socket then
            add("ok", "X11 display " .. x11 .. " (not a local socket; not probed)")
            usable = true
        else
            local ok, message = M.accepts(socket)
            if ok then
                add("ok", "X11 display " .. x11 .. " is reachable: copying works")
                usable = true
            else
                add("warn", "X11 display " .. x11 .. " is not reachable at " .. socket .. ": " .. message)
            end
        end
    end
    if not usable then
        if not wayland and not (x11 and x11 ~= "") then
            add("warn", "no display: neither WAYLAND_DISPLAY nor DISPLAY is set, so :CodepixCopy cannot "
                .. "copy (:CodepixSave still works)")
        else
            add("warn", "no display the clipboard can use: :CodepixCopy will not copy (:CodepixSave still works)")
        end
    end
    return lines, usable
end

return M
