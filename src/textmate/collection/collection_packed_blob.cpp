// Embeds the packed grammars in the object file, as grammars/blob.cpp does the JSON.
// GENERATOR_PACKED_BLOB is the path of the packed data, set by the build.

#include "textmate/collection/collection_packed.h"

#ifndef GENERATOR_PACKED_BLOB
#error "GENERATOR_PACKED_BLOB must name the packed grammar data"
#endif

__asm__(".section .rodata.generator_packed_blob,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl generator_packed_blob\n"
        ".hidden generator_packed_blob\n"
        ".type generator_packed_blob, @object\n"
        "generator_packed_blob:\n"
        ".incbin \"" GENERATOR_PACKED_BLOB "\"\n"
        ".byte 0\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const unsigned char generator_packed_blob[];

namespace generator::textmate::collection_packed {

const unsigned char* blob() { return generator_packed_blob; }

} // namespace generator::textmate::collection_packed
