#pragma once

namespace generator::canvas {

// Whether a font system for a fonts folder may come from the process-wide cache.
enum class FontCache {
    Shared, // reuse the process's font system for an unchanged folder
    Fresh, // build a new one and keep it only for the caller
};

} // namespace generator::canvas
