/*
 * Gives the tests temporary files that clean up after themselves, repeatable binary content, and a
 * display that keeps every status text and progress position in the order shown. A test typically
 * makes a ScratchDir, writes PatternBytes into one of its files and compares what arrives
 * elsewhere with the same vector.
 */
#pragma once
// Small helpers of the network tests: a scratch directory, files of known
// bytes, and a display that records what a put showed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "network/tftp_client.h"

namespace nettest {

inline bool IsRoot() { return ::geteuid() == 0; }

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trtq-net-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so it needs a writable string. On failure
        // m_path stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~ScratchDir() {
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Bytes that differ from block to block and within a block, zeros included.
inline std::vector<uint8_t> PatternBytes(std::size_t size, unsigned seed = 1) {
    std::vector<uint8_t> bytes(size);
    // The same seed gives the same bytes. The seed must not equal this constant, because a zero
    // state stays zero under the shifts below.
    uint32_t x = 2463534242u ^ seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RecordingDisplay : TransferDisplay {
    std::vector<std::string> statuses;
    std::vector<int> positions;
    void ShowTransferStatus(const std::string& text) override { statuses.push_back(text); }
    void SetTransferProgress(int position) override { positions.push_back(position); }
};

}  // namespace nettest
