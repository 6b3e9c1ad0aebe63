// Embeds the compressed grammars in the object file itself, so the module needs no file beside it.
// GENERATOR_GRAMMAR_BLOB is the path of collection_data.bin, set by the build.

#include "grammar_data.h"

#ifndef GENERATOR_GRAMMAR_BLOB
#error "GENERATOR_GRAMMAR_BLOB must name the generated grammar data"
#endif

__asm__(".section .rodata.generator_grammar_blob,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl generator_grammar_blob\n"
        ".hidden generator_grammar_blob\n"
        ".type generator_grammar_blob, @object\n"
        "generator_grammar_blob:\n"
        ".incbin \"" GENERATOR_GRAMMAR_BLOB "\"\n"
        ".byte 0\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const unsigned char generator_grammar_blob[];

namespace generator::textmate::grammar_data {

const unsigned char* blob() { return generator_grammar_blob; }

} // namespace generator::textmate::grammar_data
