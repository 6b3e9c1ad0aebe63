#pragma once

// The last guard before a picture's memory is taken: a picture whose canvas and encoding buffers
// would need more than half of the memory available now, or more than a fixed ceiling, is refused
// before anything is allocated. An editor that swaps, or that the OOM killer ends, loses the
// user's unsaved work; a clear error loses nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace generator::canvas {

// However much memory is free, one picture takes at most this.
inline constexpr uint64_t kPictureMemoryCeiling = uint64_t(4) << 30;

// Where the memory available now is learnt: MemAvailable of /proc/meminfo in the process, a fixed
// figure in tests. Nothing when it cannot be told.
using AvailableMemorySource = std::optional<uint64_t> (*)();
std::optional<uint64_t> available_memory_from_meminfo();
// Replaces the source for the whole process; returns the one it replaced.
AvailableMemorySource set_available_memory_source(AvailableMemorySource source);

// Bytes that holding the whole picture takes (the whole-picture accessors of the canvas): 4 bytes a
// pixel, plus what encoding it in memory takes.
uint64_t picture_memory_need(uint32_t width, uint32_t height);

// Bytes that the PNG stream of a picture takes: its band buffers and encoders' working memory
// (stream_bytes, whatever the height) and, when the file is kept in memory (the clipboard), the file,
// reckoned at a sixteenth of a byte a pixel (a snapshot's PNG is 2-4 % of its raw size).
uint64_t stream_memory_need(uint32_t width, uint32_t height, uint64_t stream_bytes, bool file_in_memory);

// Half of `available`, at most the ceiling; the ceiling when `available` is unknown.
uint64_t picture_memory_limit(std::optional<uint64_t> available);

// Fails, when the picture needs more than the limit, with "Cannot create a canvas of W x H pixels:
// drawing and encoding it needs N MiB, more than the limit of L MiB (half of the memory available
// now, at most 4096 MiB)".
Result<void, std::string> check_picture_memory(uint32_t width, uint32_t height);
// The same for a stream's need.
Result<void, std::string> check_memory_need(uint32_t width, uint32_t height, uint64_t need);

} // namespace generator::canvas
