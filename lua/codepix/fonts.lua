-- Font families that exist on this machine, asked of fontconfig once per editor.
local M = {}

M.monospace = {
    "JetBrains Mono",
    "Fira Code",
    "Cascadia Code",
    "Source Code Pro",
    "Hack",
    "DejaVu Sans Mono",
    "Liberation Mono",
    "Noto Sans Mono",
    "Ubuntu Mono",
}
M.sans = { "Inter", "Noto Sans", "DejaVu Sans", "Liberation Sans", "Ubuntu" }

local installed -- family name -> true; nil until asked

local function run(command)
    if vim.fn.executable(command[1]) == 0 then
        return nil
    end
    local output = vim.fn.systemlist(command)
    if vim.v.shell_error ~= 0 then
        return nil
    end
    return output
end

-- The set of installed families, or an empty set when fontconfig's tools are not installed.
function M.installed()
    if not installed then
        installed = {}
        for _, line in ipairs(run({ "fc-list", ":", "family" }) or {}) do
            -- A font lists its family in several languages: "DejaVu Sans,DejaVu Sans Condensed".
            for family in line:gmatch("[^,]+") do
                installed[vim.trim(family)] = true
            end
        end
    end
    return installed
end

function M.is_installed(family)
    return M.installed()[family] == true
end

-- The family fontconfig draws when asked for `family`, or nil when fc-match is missing.
function M.fallback(family)
    local output = run({ "fc-match", "-f", "%{family}", family })
    if not output or not output[1] or output[1] == "" then
        return nil
    end
    return (output[1]:match("^[^,]+"))
end

-- The first installed family of the list; else what fontconfig gives for the generic name.
function M.first_installed(list, generic)
    for _, family in ipairs(list) do
        if M.is_installed(family) then
            return family
        end
    end
    return M.fallback(generic) or generic
end

local chosen = {}

function M.default_code_family()
    chosen.code = chosen.code or M.first_installed(M.monospace, "monospace")
    return chosen.code
end

function M.default_watermark_family()
    chosen.watermark = chosen.watermark or M.first_installed(M.sans, "sans-serif")
    return chosen.watermark
end

return M
