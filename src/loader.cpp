extern "C" __attribute__((visibility("default"))) int luaopen_generator(void*) { return 0; }
