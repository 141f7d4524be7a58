#pragma once
// The image file of an FPGA or decoder step: opened read-only in byte mode
// from the path as the header line wrote it, closed on every way out.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "updatefiles/paths.h"

struct ImageFileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using ImageFile = std::unique_ptr<std::FILE, ImageFileCloser>;

inline ImageFile OpenImageFile(const std::string& path)
{
    return ImageFile(std::fopen(ResolvePath(path).c_str(), "rb"));
}

// Length of the open image in bytes (0 when it cannot be told); the file is
// left at its start.
inline uint64_t ImageFileLength(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long length = std::ftell(file);
    std::rewind(file);
    return length > 0 ? static_cast<uint64_t>(length) : 0;
}

// Progress after `pieces` pieces when the image counts `divisor` of them (at
// least 1), kept within the bar.
inline int PieceProgress(uint64_t pieces, uint64_t divisor)
{
    const uint64_t position = 100 * pieces / (divisor == 0 ? 1 : divisor);
    return static_cast<int>(position > 100 ? 100 : position);
}
