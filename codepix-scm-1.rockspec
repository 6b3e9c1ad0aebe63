-- luarocks make codepix-scm-1.rockspec (from a clone): builds with scripts/build.sh, which installs
-- nothing and needs no network, then installs the native module `generator` into the rocks tree.
-- The shipped themes are the rock's themes/ folder (luarocks show --rock-dir codepix); pass that
-- as themes_folder.
rockspec_format = "3.0"
package = "codepix"
version = "scm-1"
source = {
   url = "git+file:///dev/null", -- built from a clone with `luarocks make`; no download
}
description = {
   summary = "Pictures of code: a native LuaJIT/Neovim module that renders highlighted code to PNG or the clipboard",
   detailed = [[
      The module `generator` turns code into a picture (a background, a window with title-bar
      buttons, syntax-highlighted code with line numbers, a watermark) and saves it as a PNG file
      or serves it on the X11/Wayland clipboard.
   ]],
}
dependencies = {
   "lua == 5.1",
}
build = {
   type = "command",
   build_command = "scripts/build.sh",
   install = {
      lib = { generator = "build/generator.so" },
   },
   copy_directories = { "themes" },
}
