-- Extensions for buffers without a file name: Neovim's 'filetype' names that differ from an
-- extension the module's grammar collection knows. A filetype not listed here is tried as an
-- extension itself (lua, go, c, json, ...), then as plain text.
local M = {}

M.plain_text = "txt"

M.extensions = {
    apache = "apacheconf",
    asciidoc = "adoc",
    bash = "bash",
    bib = "bib",
    clojure = "clj",
    cobol = "cob",
    crystal = "cr",
    cs = "cs",
    dockerfile = "dockerfile",
    dosbatch = "bat",
    dosini = "ini",
    editorconfig = "ini",
    elixir = "ex",
    erlang = "erl",
    eruby = "erb",
    fennel = "fnl",
    fortran = "f90",
    fsharp = "fs",
    gdscript = "gd",
    gitcommit = "COMMIT_EDITMSG",
    gitconfig = "ini",
    handlebars = "hbs",
    haskell = "hs",
    help = "txt",
    htmldjango = "jinja",
    javascript = "js",
    javascriptreact = "jsx",
    julia = "jl",
    kotlin = "kt",
    make = "mk",
    man = "txt",
    markdown = "md",
    objcpp = "mm",
    ocaml = "ml",
    pascal = "pas",
    perl = "pl",
    plaintex = "tex",
    purescript = "purs",
    python = "py",
    racket = "rkt",
    ruby = "rb",
    rust = "rs",
    scheme = "scm",
    sh = "sh",
    solidity = "sol",
    sshconfig = "ssh_config",
    stylus = "styl",
    systemverilog = "sv",
    terraform = "tf",
    text = "txt",
    typescript = "ts",
    typescriptreact = "tsx",
    typst = "typ",
    verilog = "v",
    vim = "vim",
    yaml = "yaml",
    zsh = "zsh",
}

-- The extensions to try for a buffer of this filetype, best first; always ends with plain text.
function M.candidates(filetype)
    local list, seen = {}, { [M.plain_text] = true }
    local function add(extension)
        if extension and extension ~= "" and not seen[extension] then
            seen[extension] = true
            list[#list + 1] = extension
        end
    end
    -- A compound filetype ("javascript.jsx") is named by its first part.
    local main = (filetype or ""):match("^[^.]*")
    local mapped = M.extensions[main]
    add(mapped)
    -- A filetype mapped to plain text is plain text, not an extension of the same name.
    if mapped ~= M.plain_text then
        add(main)
    end
    list[#list + 1] = M.plain_text
    return list
end

return M
