-- The commands' argument: "++hl=LIST" first (highlighted lines, "3,5-7" or "3,5:7"), then the
-- path, which may hold spaces.
local M = {}

-- "3,5-7" or "3,5:7" as { 3, { 5, 7 } }, or nil and what is wrong.
function M.line_list(text)
    local lines = {}
    for entry in (text .. ","):gmatch("(.-),") do
        local first, last = entry:match("^(%d+)[-:](%d+)$")
        first = tonumber(first or entry:match("^(%d+)$"))
        last = tonumber(last) or first
        if not first or first < 1 or last < 1 then
            return nil, "++hl=" .. text .. ": expected line numbers counted from 1, as in ++hl=3,5-7"
        end
        if last < first then
            return nil, "++hl=" .. text .. ": the range " .. entry .. " ends before it starts"
        end
        lines[#lines + 1] = first == last and first or { first, last }
    end
    return lines
end

-- { highlight_lines =, rest = } from a command's argument, or nil and a message.
function M.parse(args)
    local list, rest = args:match("^%s*%+%+hl=(%S*)%s*(.-)$")
    if not list then
        return { rest = args }
    end
    local lines, message = M.line_list(list)
    if not lines then
        return nil, message
    end
    return { highlight_lines = lines, rest = rest }
end

return M
