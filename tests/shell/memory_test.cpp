#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/memory.h"

#include <sys/mman.h>

namespace vintrel {
namespace {

constexpr std::size_t MIB = std::size_t {1} << 20;

// Whether the system gives huge pages to the blocks that ask for them, and only to
// those.
bool huge_pages_on_advice()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[madvise]") != std::string::npos;
}

// The kibibytes backed by huge pages of the mappings that overlap [data, data + bytes).
// Advice on part of a mapping splits it, so the block may span several.
long huge_kib_of(const void* data, std::size_t bytes)
{
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const auto last = first + bytes;
    std::ifstream maps("/proc/self/smaps");
    bool overlaps = false;
    long kib = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            overlaps = start < last && first < end;
        } else if (overlaps && line.starts_with("AnonHugePages:")) {
            kib += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return kib;
}

class Mapping
{
public:
    explicit Mapping(std::size_t bytes)
        : m_bytes(bytes)
        , m_data(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    { }
    ~Mapping()
    {
        if (m_data != MAP_FAILED) {
            ::munmap(m_data, m_bytes);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    char* data() const { return m_data == MAP_FAILED ? nullptr : static_cast<char*>(m_data); }

private:
    std::size_t m_bytes;
    void* m_data;
};

TEST(AdviseHugePages, WholeHugePagesInsideABlockComeAsHugePagesWhenFilled)
{
    if (!huge_pages_on_advice()) {
        GTEST_SKIP() << "this system gives huge pages never or always, not on advice";
    }
    // A block that starts a few bytes past a page, as a heap block does: only the whole
    // 2 MiB stretches inside it can be huge.
    const Mapping mapping(12 * MIB);
    ASSERT_NE(mapping.data(), nullptr);
    char* block = mapping.data() + 48;
    const std::size_t bytes = 9 * MIB;
    advise_huge_pages(block, bytes);
    for (std::size_t offset = 0; offset < bytes; offset += 4096) {
        block[offset] = 1;
    }
    const long huge_kib = huge_kib_of(block, bytes);
    // At least three whole stretches lie inside 9 MiB wherever it starts, and none
    // reaches past its end.
    EXPECT_GE(huge_kib, 3 * 2048);
    EXPECT_LE(huge_kib, 4 * 2048);
}

TEST(AdviseHugePages, BlocksWithoutAWholeHugePageAreLeftAlone)
{
    if (!huge_pages_on_advice()) {
        GTEST_SKIP() << "this system gives huge pages never or always, not on advice";
    }
    const Mapping mapping(8 * MIB);
    ASSERT_NE(mapping.data(), nullptr);
    // Less than 2 MiB, and 3 MiB across a 2 MiB boundary that holds no whole stretch.
    const auto aligned = (reinterpret_cast<std::uintptr_t>(mapping.data()) + 2 * MIB - 1) & ~(2 * MIB - 1);
    char* across = reinterpret_cast<char*>(aligned) + MIB / 2;
    advise_huge_pages(mapping.data(), MIB);
    advise_huge_pages(across, MIB + MIB / 2);
    advise_huge_pages(nullptr, 0);
    for (std::size_t offset = 0; offset < MIB; offset += 4096) {
        mapping.data()[offset] = 1;
    }
    for (std::size_t offset = 0; offset < MIB + MIB / 2; offset += 4096) {
        across[offset] = 1;
    }
    EXPECT_EQ(huge_kib_of(mapping.data(), 8 * MIB), 0);
}

} // namespace
} // namespace vintrel
