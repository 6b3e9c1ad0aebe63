// Serves a file as "image/png" on the desktop clipboard (from WAYLAND_DISPLAY / DISPLAY) until
// another program replaces it. Prints the backend once serving; exits 0 when replaced, 1 on error.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "clipboard/clipboard.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    using namespace generator::clipboard;
    ServeOptions options;
    options.on_serving = [](Backend backend) {
        std::printf("serving on %s\n", backend_name(backend));
        std::fflush(stdout);
    };
    auto served = serve_png_until_replaced(std::move(bytes), Displays::from_environment(), options);
    if (!served) {
        std::fprintf(stderr, "%s\n", served.error().c_str());
        return 1;
    }
    return 0;
}
