#pragma once

// Gathers a stream's small pieces (a PNG band's chunk header, its data, its CRC) into writes of
// about 256 KiB to an AtomicFile: a few hundred write calls fewer for a 500-line picture, and the
// disk starts writing a 40-line picture before its last band is encoded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/atomic_file.h"
#include "util/result.h"

namespace generator::util {

class GatheredWrites {
public:
    explicit GatheredWrites(AtomicFile& file);

    // Keeps the bytes, writing what was kept first when they would not fit; a piece of
    // kCapacity bytes or more goes to the file at once. The file's error is handed back unchanged.
    Result<void, std::string> write(const uint8_t* bytes, size_t size);
    // Writes what is kept. Called before the file is committed.
    Result<void, std::string> flush();

private:
    static constexpr size_t kCapacity = size_t(1) << 18;
    AtomicFile& m_file;
    std::vector<uint8_t> m_pending;
};

} // namespace generator::util
