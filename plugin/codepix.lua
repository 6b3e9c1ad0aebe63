-- Registers the commands and nothing else: the plugin's code and the native module load when a
-- command first runs, so an editor that never takes a picture pays nothing for it.
if vim.g.loaded_codepix then
    return
end
vim.g.loaded_codepix = true

vim.api.nvim_create_user_command("CodepixSave", function(command)
    require("codepix").save({ line1 = command.line1, line2 = command.line2, path = command.args })
end, {
    range = "%",
    nargs = "?",
    complete = "file",
    desc = "Save a picture of the buffer or the range as a PNG file",
})

vim.api.nvim_create_user_command("CodepixCopy", function(command)
    require("codepix").copy({ line1 = command.line1, line2 = command.line2 })
end, {
    range = "%",
    nargs = 0,
    desc = "Copy a picture of the buffer or the range to the clipboard",
})
