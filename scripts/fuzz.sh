#!/usr/bin/env bash
# Runs the libFuzzer targets (clang, ASan+UBSan) for a bounded time each: the tokenizer over
# arbitrary text with real grammars, the tmTheme parser with the style resolver, and the settings
# conversion over Lua values built in a real LuaJIT state.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}

scripts/setup.sh release >/dev/null   # packages, and the npm inputs the grammar data is built from
[ -f build-fuzz/build.ninja ] || cmake --preset fuzz
ninja -C build-fuzz tokenizer_fuzzer theme_fuzzer settings_fuzzer

mkdir -p build-fuzz/corpus/tokenizer build-fuzz/corpus/theme build-fuzz/corpus/settings
# The XML parser is not instrumented, so the theme fuzzer gets no guidance past a parse failure: it
# starts from the project's own theme and mutates valid plists.
cp -n themes/*.tmTheme build-fuzz/corpus/theme/
build-fuzz/tokenizer_fuzzer -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=4096 \
    build-fuzz/corpus/tokenizer
build-fuzz/tests/textmate/theme_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    build-fuzz/corpus/theme
# Short inputs are whole programs for its stack machine; the limits keep each run small.
build-fuzz/tests/lua/settings_fuzzer -max_total_time="$seconds" -max_len=512 -timeout=10 \
    build-fuzz/corpus/settings
