-- Counts the words of a text, most frequent first.
local M = {}

local function words(text)
    local list = {}
    for word in text:gmatch("%a+") do
        list[#list + 1] = word:lower()
    end
    return list
end

function M.count(text)
    local counts = {}
    for _, word in ipairs(words(text)) do
        counts[word] = (counts[word] or 0) + 1
    end
    local order = {}
    for word, n in pairs(counts) do
        order[#order + 1] = { word = word, n = n }
    end
    table.sort(order, function(a, b) return a.n > b.n or (a.n == b.n and a.word < b.word) end)
    return order
end

return M
