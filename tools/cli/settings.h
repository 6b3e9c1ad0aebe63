#pragma once

// From the command line to the settings record the module's functions take: the same settings
// table a Lua caller passes, converted by the same code.

#include <optional>
#include <string>

#include "config.h"
#include "options.h"
#include "util/result.h"

namespace generator::textmate {
struct GrammarInfo;
}

namespace codepix {

// What the settings are made from besides the options.
struct SettingsInputs {
    std::string code; // already cut to --lines
    std::string default_themes_folder;
    std::string home; // for the default fonts folder; empty: none
};

// The settings table for the invocation: the defaults, then what the options set. Every key the
// module requires is present.
generator::lua::HostDictionary settings_table(const Invocation& invocation, const SettingsInputs& inputs);

// The record the module's operations take, converted from settings_table by the module's own
// conversion; fails with its message.
generator::Result<generator::config::TakeSnapshotParams, std::string> snapshot_params(
    const Invocation& invocation, const SettingsInputs& inputs);

// An extension of the grammar that makes the module choose it: several grammars may claim one
// extension, and the module takes the one registered last. Nothing when every one goes elsewhere.
std::optional<std::string> extension_choosing(const generator::textmate::GrammarInfo& grammar);

// The file extension that makes the module choose the grammar `language` names: a language name,
// alias or scope of --list-languages (any letter case), or else taken as an extension.
std::string extension_for_language(const std::string& language);

// The extension for code read from standard input without --language: the grammar its first line
// names ("#!/bin/sh"), else plain text.
std::string extension_for_first_line(const std::string& code);

} // namespace codepix
