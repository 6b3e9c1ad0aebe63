-- The module table and the calling convention of its functions.
local T = ...
package.path = T.test_dir .. "/?.lua;" .. package.path
local settings = require("settings")
local generator = require("generator")

T.case("require gives a table with exactly the two functions", function()
    T.eq(type(generator), "table")
    local keys = {}
    for key, value in pairs(generator) do
        T.eq(type(value), "function", "value of " .. tostring(key))
        keys[#keys + 1] = key
    end
    table.sort(keys)
    T.eq(table.concat(keys, ","), "copy_into_clipboard,save_snapshot")
    T.eq(require("generator"), generator, "the loader's table is cached")
end)

for _, name in ipairs({ "save_snapshot", "copy_into_clipboard" }) do
    local fn = generator[name]

    T.case(name .. ": no argument says the settings table is missing", function()
        T.eq(T.error_of(fn), settings.popped .. "the settings table is missing.")
    end)

    T.case(name .. ": nil is read as Nil", function()
        T.eq(T.error_of(fn, nil), settings.popped .. "invalid type: Nil, expected dictionary.")
    end)

    T.case(name .. ": a method-style call takes the settings, not the module table", function()
        local bad = settings.with({ code = 42 })
        local expected = settings.popped .. "invalid type: integer `42`, expected a string."
        T.eq(T.error_of(fn, bad), expected)
        T.eq(T.error_of(generator[name], generator, bad), expected)
        T.eq(T.error_of(function()
            return generator[name](generator, bad)
        end), expected)
    end)

    T.case(name .. ": only the topmost value is the argument", function()
        T.eq(T.error_of(fn, settings.required(), 1), settings.popped .. "invalid type: Integer, expected dictionary.")
        T.eq(T.error_of(fn, 1, nil), settings.popped .. "invalid type: Nil, expected dictionary.")
    end)

    T.case(name .. ": calls keep failing the same way", function()
        for _ = 1, 3 do
            T.eq(T.error_of(fn, {}), settings.popped .. "invalid type: Array, expected dictionary.")
        end
    end)
end

T.case("save_snapshot: converted settings reach the operation", function()
    -- No save_path: the operation itself must refuse, so its message has the pushed form.
    local ok, message = pcall(generator.save_snapshot, settings.required())
    T.eq(ok, false)
    T.truthy(message:sub(1, #settings.pushed) == settings.pushed, "operation error form, got " .. message)
    T.eq(message:sub(-1), ".")
end)

T.case("save_snapshot: a successful call returns exactly one value, nil", function()
    local placeholder = os.tmpname()
    local path = placeholder .. ".png"
    local function count(...)
        return select("#", ...), ...
    end
    local n, ok, result = count(pcall(generator.save_snapshot, settings.with({
        code = "let a = 1",
        extension = "rs",
        themes_folder = T.test_dir .. "/../data/pipeline/themes",
        theme = "pipeline",
        save_path = path,
    })))
    os.remove(placeholder)
    local written = io.open(path, "rb")
    if written then
        written:close()
        os.remove(path)
    end
    T.eq(ok, true, "call succeeded (" .. tostring(result) .. ")")
    T.eq(n, 2, "pcall's status and one result")
    T.eq(result, nil)
    T.truthy(written, "the file was written")
end)
