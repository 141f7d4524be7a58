#pragma once
// Shared pieces of the fuzz targets: a property check that aborts (so the
// fuzzer keeps the input as a crash), and an in-memory file that the code
// under test opens by path like any file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "property violated at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, \
                         what, #cond);                                                         \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// One anonymous memory file per process, rewritten for every input; its
// /proc/self/fd path opens a fresh description positioned at 0.
class MemoryFile {
public:
    MemoryFile() : m_fd(::memfd_create("fuzz-input", 0))
    {
        if (m_fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& Write(std::string_view content)
    {
        // Written over the old content and then cut to length: the pages stay.
        if ((!content.empty() &&
             ::pwrite(m_fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) ||
            ::ftruncate(m_fd, static_cast<off_t>(content.size())) != 0) {
            std::perror("memory file");
            std::abort();
        }
        return m_path;
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

inline bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Two hex digits at `at` as a byte (both must be digits).
inline unsigned HexByte(std::string_view text, size_t at)
{
    return HexValue(text[at]) * 16 + HexValue(text[at + 1]);
}

// Reads a fuzz input front to back, so that a seed can be written by hand:
// fixed fields as bytes (0 once the input is used up), texts up to a line feed.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    uint16_t U16()
    {
        const unsigned hi = Byte();
        return static_cast<uint16_t>((hi << 8) | Byte());
    }
    uint32_t U32()
    {
        const uint32_t hi = U16();
        return (hi << 16) | U16();
    }
    // The text up to the next line feed (which is consumed, not returned), at most `max` characters.
    std::string Line(size_t max)
    {
        std::string text;
        while (!Empty() && text.size() < max) {
            const char c = static_cast<char>(m_data[m_pos++]);
            if (c == '\n') break;
            text.push_back(c);
        }
        return text;
    }
    std::vector<uint8_t> Bytes(size_t n)
    {
        n = n < Left() ? n : Left();
        std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
