-- The settings of the identity table: pictures without the optional picture settings, which must
-- come out as the build before them drew them. `differs` marks rows whose pictures were mended on
-- purpose (display-column widths, spaces beside CJK, a missing code font).
local function lines_of(n, width)
    local out = {}
    for i = 1, n do
        local line = string.format("local value_%d = compute(%d, \"text\") -- note %d", i, i * 7, i)
        out[#out + 1] = width and line:rep(width) or line
    end
    return table.concat(out, "\n")
end

local rust = "fn main() {\n    let a = 1234;\n    println!(\"{}\", a);\n}\n"
local python = "def f(x):\n\tif x:\n\t\treturn [i * 2 for i in range(x)]\n\treturn None\n"

local rows = {
    { name = "minimal", settings = {} },
    { name = "numbers-from-1", settings = { start_line_number = 1, code = lines_of(12) } },
    { name = "numbers-from-998", settings = { start_line_number = 998, code = lines_of(5) } },
    { name = "forty-lines", settings = { start_line_number = 1, code = lines_of(40), has_breadcrumbs = true } },
    { name = "no-title-bar", settings = { mac_window_bar = false, code = rust, extension = "rs" } },
    { name = "breadcrumbs", settings = { has_breadcrumbs = true, file_path = "/home/u/project/src/main.rs",
        breadcrumbs_separator = " / " } },
    { name = "no-watermark", settings = { watermark = "", code = python, extension = "py" } },
    { name = "tabs-python", settings = { code = python, extension = "py", start_line_number = 3 } },
    { name = "crlf", settings = { code = "a = 1\r\nb = 2\r\n", extension = "py" } },
    { name = "empty-code", settings = { code = "" } },
    { name = "trailing-newline", settings = { code = "x = 1\n", start_line_number = 1 } },
    { name = "long-line-wraps", settings = { code = lines_of(3, 60), start_line_number = 1 } },
    { name = "solid-background", settings = { bg_color = "#FFFFFF", code = rust, extension = "rs" } },
    { name = "translucent-background", settings = { bg_color = "#ff000080" } },
    { name = "sea", settings = { bg_theme = "sea", code = rust, extension = "rs" } },
    { name = "github-light", settings = { theme = "github-light", code = rust, extension = "rs" } },
    { name = "solarized-light", settings = { theme = "solarized-light", code = python, extension = "py" } },
    { name = "dracula", settings = { theme = "dracula", code = lines_of(8), start_line_number = 1 } },
    { name = "generator-dark", settings = { theme = "generator-dark", code = rust, extension = "rs" } },
    { name = "proportional-code-font", settings = { code_font_family = "DejaVu Sans", code = rust, extension = "rs" } },
    { name = "serif-watermark", settings = { watermark_font_family = "DejaVu Serif", watermark = "made with care" } },
    { name = "unknown-extension", settings = { extension = "nope" } },
    { name = "wide-indent", settings = { code = "        a\n            b\n        c", start_line_number = 1 } },
    -- Mended on purpose: these differ from the build before.
    { name = "accented-line", differs = true, settings = { code = string.rep("\195\169", 20) } },
    { name = "cjk-line", differs = true, settings = { code = "x = \"\228\184\173 \230\150\135\" -- ok" } },
    { name = "arrow-separator", differs = true, settings = { has_breadcrumbs = true, file_path = "a/b/c/d/e/f/g/h/i/j/k/l/m/n",
        breadcrumbs_separator = "\226\128\186" } },
    { name = "missing-code-font", differs = true, settings = { code_font_family = "No Such Mono", code = rust,
        extension = "rs" } },
}
return rows
