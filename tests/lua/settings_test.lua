-- Messages of the settings conversion and of the reader, as Lua sees them.
local T = ...
package.path = T.test_dir .. "/?.lua;" .. package.path
local settings = require("settings")
local generator = require("generator")
local absent = settings.absent

local userdata = io.stdout
local thread = coroutine.create(function() end)

local function nested(levels)
    local inner = {}
    local outer = inner
    for _ = 2, levels do
        outer = { inner = outer }
    end
    return outer
end

-- A table that reaches its inner table twice at each of `levels` levels: 2^levels values when read.
local function shared_pairs(levels)
    local t = {}
    for _ = 1, levels do
        t = { t, t }
    end
    return t
end

local conversion_rows = {
    { name = "number", value = 42, message = "invalid type: Integer, expected dictionary" },
    { name = "float", value = 1.5, message = "invalid type: Float, expected dictionary" },
    { name = "string", value = "code", message = "invalid type: String, expected dictionary" },
    { name = "boolean", value = true, message = "invalid type: Boolean, expected dictionary" },
    { name = "function", value = print, message = "invalid type: LuaRef, expected dictionary" },
    { name = "empty table", value = {}, message = "invalid type: Array, expected dictionary" },
    { name = "list", value = { "a", "b" }, message = "invalid type: Array, expected dictionary" },
    {
        name = "list entries before the fields",
        value = (function()
            -- The constructor puts "first" in the array part, which the traversal visits first.
            local t = { "first" }
            for key, value in pairs(settings.required()) do
                t[key] = value
            end
            return t
        end)(),
        message = "invalid type: Array, expected dictionary",
    },
    {
        name = "empty table with a metatable",
        value = setmetatable({}, {}),
        message = "missing field `mac_window_bar`",
    },
    { name = "only mac_window_bar", value = { mac_window_bar = true }, message = "missing field `watermark`" },
    {
        name = "keys are case-sensitive",
        value = settings.with({ code = absent, Code = "x" }),
        message = "missing field `code`",
    },
    {
        name = "last required field",
        value = settings.with({ has_breadcrumbs = absent }),
        message = "missing field `has_breadcrumbs`",
    },
    {
        name = "wrong kind before missing keys",
        value = { code = 42 },
        message = "invalid type: integer `42`, expected a string",
    },
    {
        name = "integer for a boolean",
        value = settings.with({ has_breadcrumbs = 1 }),
        message = "invalid type: integer `1`, expected a boolean",
    },
    {
        name = "string for a boolean",
        value = settings.with({ mac_window_bar = "yes" }),
        message = 'invalid type: string "yes", expected a boolean',
    },
    {
        name = "table for a string",
        value = settings.with({ code = { "line" } }),
        message = "invalid type: sequence, expected a string",
    },
    {
        name = "map for a string",
        value = settings.with({ theme = { name = "dark" } }),
        message = "invalid type: map, expected a string",
    },
    {
        name = "boolean for an optional string",
        value = settings.with({ save_path = false }),
        message = "invalid type: boolean `false`, expected a string",
    },
    {
        name = "function for a string",
        value = settings.with({ code = print }),
        message = "invalid type: function, expected a string",
    },
    {
        name = "function for a boolean",
        value = settings.with({ has_breadcrumbs = function() end }),
        message = "invalid type: function, expected a boolean",
    },
    {
        name = "negative start_line_number",
        value = settings.with({ start_line_number = -1 }),
        message = "invalid value: integer `-1`, expected size_t",
    },
    {
        name = "fractional start_line_number",
        value = settings.with({ start_line_number = 1.5 }),
        message = "invalid type: floating point `1.5`, expected size_t",
    },
    {
        name = "start_line_number past 32 bits",
        value = settings.with({ start_line_number = 2147483648 }),
        message = "invalid type: floating point `2147483648.0`, expected size_t",
    },
    {
        name = "huge start_line_number",
        value = settings.with({ start_line_number = 1e300 }),
        message = "invalid type: floating point `1" .. string.rep("0", 300) .. ".0`, expected size_t",
    },
    {
        name = "infinite start_line_number",
        value = settings.with({ start_line_number = math.huge }),
        message = "invalid type: floating point `inf`, expected size_t",
    },
    {
        name = "NaN start_line_number",
        value = settings.with({ start_line_number = 0 / 0 }),
        message = "invalid type: floating point `NaN`, expected size_t",
    },
    {
        name = "string start_line_number",
        value = settings.with({ start_line_number = "3" }),
        message = 'invalid type: string "3", expected size_t',
    },
    {
        name = "function start_line_number",
        value = settings.with({ start_line_number = print }),
        message = "invalid type: function, expected size_t",
    },
    {
        name = "escaped string",
        value = settings.with({ has_breadcrumbs = 'say "hi"\\\n\t\r\0\1\127' }),
        message = [[invalid type: string "say \"hi\"\\\n\t\r\0\u{1}\u{7f}", expected a boolean]],
    },
    {
        name = "invalid UTF-8 in a string",
        value = settings.with({ has_breadcrumbs = "a\255b\226\130" }),
        message = 'invalid type: string "a\239\191\189b\239\191\189", expected a boolean',
    },
    -- The system would read a path only up to its NUL: "/x.txt\0.png" would pass the ".png" check
    -- and name /x.txt.
    { name = "NUL in save_path", value = settings.with({ save_path = "/tmp/x.txt\0.png" }), message = "save_path contains a NUL byte" },
    { name = "NUL in code_file_path", value = settings.with({ code_file_path = "a\0b" }), message = "code_file_path contains a NUL byte" },
    { name = "NUL in themes_folder", value = settings.with({ themes_folder = "/t\0" }), message = "themes_folder contains a NUL byte" },
    { name = "NUL in fonts_folder", value = settings.with({ fonts_folder = "\0" }), message = "fonts_folder contains a NUL byte" },
}

-- Values the reader cannot take, wherever they sit under a setting's key.
local reader_rows = {
    { name = "userdata argument", value = userdata, message = "unsupported Lua type userdata" },
    { name = "thread argument", value = thread, message = "unsupported Lua type thread" },
    {
        name = "userdata as a setting",
        value = settings.with({ title = userdata }),
        message = "unsupported Lua type userdata",
    },
    {
        name = "thread deep inside",
        value = settings.with({ title = { list = { 1, 2, thread } } }),
        message = "unsupported Lua type thread",
    },
    { name = "cdata value", value = { title = require("ffi").new("int", 1) }, message = "unsupported Lua type cdata" },
    { name = "boolean key", value = { [true] = 1 }, message = "table key of unsupported Lua type boolean" },
    { name = "table key", value = { [{}] = 1 }, message = "table key of unsupported Lua type table" },
    {
        name = "function key inside",
        value = settings.with({ title = { [print] = 1 } }),
        message = "table key of unsupported Lua type function",
    },
    {
        name = "tables nested just too deep",
        -- The settings table is the first level.
        value = settings.with({ title = nested(100) }),
        message = "tables nested more than 100 levels deep",
    },
    {
        name = "a small value that stands for millions",
        value = settings.with({ code = shared_pairs(24) }),
        message = "more than 1000000 values (a table counts each time it is reached)",
    },
    {
        name = "table that contains itself",
        value = (function()
            local t = settings.required()
            t.title = t
            return t
        end)(),
        message = "tables nested more than 100 levels deep",
    },
}

for _, name in ipairs({ "save_snapshot", "copy_into_clipboard" }) do
    T.cases(name .. " conversion", conversion_rows, function(row)
        T.eq(T.error_of(generator[name], row.value), settings.popped .. row.message .. ".")
    end)
    T.cases(name .. " reader", reader_rows, function(row)
        T.eq(T.error_of(generator[name], row.value), settings.unreadable .. row.message .. ".")
    end)
end

-- Settings that must convert: save_snapshot without save_path then fails in the operation only.
local function converts(value)
    local ok, message = pcall(generator.save_snapshot, value)
    if not ok then
        T.truthy(message:sub(1, #settings.pushed) == settings.pushed, "operation error form, got " .. message)
        T.truthy(not message:find("internal error", 1, true), "a failure of the operation, got " .. message)
    end
end

T.cases("accepted", {
    { name = "required keys only", value = settings.required() },
    { name = "integral float is an integer", value = settings.with({ start_line_number = 3.0 }) },
    { name = "start_line_number 0", value = settings.with({ start_line_number = 0 }) },
    { name = "largest start_line_number", value = settings.with({ start_line_number = 2147483647 }) },
    {
        name = "unknown keys with any value",
        value = settings.with({ extra = { 1, { a = print } }, callback = print, [""] = false, weight = 0.5 }),
    },
    -- Their values are ignored, so they are not read at all: none of these fails or costs anything.
    {
        name = "unknown keys with values the reader would refuse",
        value = settings.with({
            extra = userdata,
            worker = thread,
            deep = nested(500),
            huge = shared_pairs(40),
            [{ "key" }] = nil,
        }),
    },
    { name = "invalid UTF-8", value = settings.with({ code = "\192\175\237\160\128", watermark = "\255" }) },
}, function(row)
    converts(row.value)
end)

T.case("nesting at the limit is read", function()
    T.eq(
        T.error_of(generator.save_snapshot, settings.with({ title = nested(99) })),
        settings.popped .. "invalid type: map, expected a string."
    )
end)

T.case("number keys after a string key are read as text, not in place", function()
    -- lua_next goes the same way as next(): keep the tables whose traversal starts with a string.
    local checked = 0
    for i = 1, 200 do
        local extra = {}
        for j = 1, 8 do
            extra["key" .. (i * 10 + j)] = j
            extra[i + j + 0.5] = j
            extra[i * 100 + j] = j
        end
        if type(next(extra)) == "string" then
            checked = checked + 1
            -- Under a setting's key, so that the table is read; the conversion then refuses a map.
            T.eq(
                T.error_of(generator.save_snapshot, settings.with({ title = extra })),
                settings.popped .. "invalid type: map, expected a string."
            )
        end
    end
    T.truthy(checked > 0, "no table started with its string key")
end)
