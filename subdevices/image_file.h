#pragma once
// The image file of an FPGA or decoder step, read whole from the path as the
// header line wrote it before anything is asked of the device. Only a regular,
// non-empty file of bounded size is an image: a folder, a FIFO, an empty or
// vanished file would otherwise erase the device and program nothing, and
// what goes out is exactly the file's bytes, however the file changes later.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/outside_file.h"
#include "updatefiles/paths.h"

class ImageBytes {
public:
    explicit ImageBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Length() const { return m_bytes.size(); }
    // Up to `count` bytes from the read position on; fewer at the end.
    size_t Read(uint8_t* into, size_t count)
    {
        const size_t n = std::min(count, m_bytes.size() - m_position);
        std::memcpy(into, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    // The next byte, or -1 at the end.
    int GetByte() { return m_position < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_position++]) : -1; }
    uint64_t Tell() const { return m_position; }
    bool Seek(uint64_t position)
    {
        if (position > m_bytes.size()) {
            return false;
        }
        m_position = static_cast<size_t>(position);
        return true;
    }

private:
    std::string m_bytes;
    size_t m_position = 0;
};
using ImageFile = std::unique_ptr<ImageBytes>;

// The image, or null when it is no readable, non-empty regular file of at
// most kMaxImageFileBytes bytes.
inline ImageFile OpenImageFile(const std::string& path)
{
    OutsideFileRead read = ReadOutsideFile(ResolvePath(path), kMaxImageFileBytes);
    if (!read || read.bytes.empty()) {
        return nullptr;
    }
    return std::make_unique<ImageBytes>(std::move(read.bytes));
}

inline uint64_t ImageFileLength(const ImageBytes* image) { return image->Length(); }

// Progress after `pieces` pieces when the image counts `divisor` of them (at
// least 1), kept within the bar.
inline int PieceProgress(uint64_t pieces, uint64_t divisor)
{
    const uint64_t position = 100 * pieces / (divisor == 0 ? 1 : divisor);
    return static_cast<int>(position > 100 ? 100 : position);
}
