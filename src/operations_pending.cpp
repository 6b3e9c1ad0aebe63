// Stand-in until the clipboard lands, so that the module links and loads. (Saving is in save.cpp.)

namespace generator {

} // namespace generator
