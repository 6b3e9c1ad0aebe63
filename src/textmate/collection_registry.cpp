#include "textmate/collection/collection.h"
#include "textmate/registry.h"

namespace generator::textmate {

Registry& builtin_registry()
{
    // Never destroyed: compiled grammars live for the process, and a module unloaded at exit must
    // not run their destructors after Oniguruma is gone.
    static Registry* registry = new Registry(builtin_grammar_source());
    return *registry;
}

} // namespace generator::textmate
