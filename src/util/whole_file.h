#pragma once

// Reading files the user names without being held up by them: every open is non-blocking (a FIFO
// with no writer would stop open(2) until one comes, beyond SIGTERM), only regular files are read,
// and a file is read in a few system calls into a buffer of its size, never past a given bound
// (std::istreambuf_iterator went a byte at a time: 1.6 ms for the 21 shipped themes, 588 kB,
// against 0.2 ms this way).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "util/result.h"
#include "util/unique_fd.h"

namespace generator::util {

struct FileReadError {
    enum class Kind { System, NotRegular, TooLarge };
    Kind kind = Kind::System;
    int system_error = 0; // errno, for Kind::System

    // "<system text> (os error N)", "not a regular file" or "larger than N bytes" (N the bound).
    std::string text(size_t max_bytes = 0) const;
};

// The regular file at `path` opened for reading, blocking reads restored; its size at the open.
struct RegularFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Opens with O_NONBLOCK (then clears it) and keeps the file only when it is a regular one: a FIFO,
// a device or a folder is NotRegular without a read.
Result<RegularFile, FileReadError> open_regular_file(const char* path);

// The bytes of the regular file at `path`: TooLarge without a read when its size is over
// `max_bytes`, or when it grows past that while being read.
Result<std::string, FileReadError> read_regular_file(
    const char* path, size_t max_bytes = std::numeric_limits<size_t>::max());

// At most `max_bytes` from the start of the regular file, ending after the first `stop` byte when
// one comes before.
Result<std::string, FileReadError> read_file_start(const char* path, size_t max_bytes, char stop);

// The file's bytes; nothing when it cannot be opened or read or is not a regular file.
std::optional<std::string> read_whole_file(const char* path);

} // namespace generator::util
