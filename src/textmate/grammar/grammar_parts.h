#pragma once

// The parts of a Grammar that its two source files share: grammar clones, repositories and the
// stand-ins of the lazy compile.

#include <string>
#include <unordered_map>

#include "textmate/grammar/grammar.h"

namespace generator::textmate {

// One clone of a raw grammar inside this root: the root itself, or an embedded grammar. Each clone
// has its own `$self`, `$base` and compiled rules, as each root's rule ids are its own.
struct Grammar::Instance {
    const RawGrammar* raw = nullptr;
    std::string scope; // as included; empty for the root
    enum class Mode : unsigned char { Unknown, OnDemand, Copied } mode = Mode::Unknown; // lazy mode only
    const RawRule* first_entry = nullptr; // to compile before anything else, where the way in matters
    RawRule self_rule; // {patterns, name: scopeName}
    RawRule as_rule; // the whole grammar as an include-only rule, for injection grammars
    const RawRule* base = nullptr;
    const Repo* repo = nullptr;
    std::unordered_map<const RawRule*, Rule*> compiled;
};

// The repository visible to a rule: the grammar's, overlaid by those of enclosing include-only rules.
struct Grammar::Repo {
    const RawRepository* map = nullptr;
    const Repo* parent = nullptr;
    Instance* instance = nullptr;

    const RawRule* find(std::string_view name) const
    {
        if (name == "$self")
            return &instance->self_rule;
        if (name == "$base")
            return instance->base;
        for (const Repo* r = this; r; r = r->parent) {
            if (r->map) {
                if (const RawRule* found = r->map->find(name))
                    return found;
            }
        }
        return nullptr;
    }
};

// A rule of another grammar (or of the root, see local_repo) that a stand-in waits for: the whole grammar
// (empty name) or one of its repository's rules, and the `$base` the grammar gets if this is what first
// reaches it. The rule itself is found when first needed unless it was at hand (reading the grammar only to
// find it costs a first highlight a parse of every grammar its text never enters).
struct DeferredRule {
    std::string scope;
    std::string name;
    const RawRule* desc = nullptr;
    const RawRule* base = nullptr;
    // A rule of the root itself, compiled under this repository (see Grammar::defers_local).
    const Grammar::Repo* local_repo = nullptr;
};

} // namespace generator::textmate
