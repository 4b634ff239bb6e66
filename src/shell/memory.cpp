#include "shell/memory.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>

namespace vintrel {

void share_one_heap()
{
#if defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, 1);
#endif
#if defined(M_MMAP_THRESHOLD)
    // A fixed threshold also turns glibc's raising of it off.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t {2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto start = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (bytes >= HUGE_PAGE && end > start) {
        // Only advice: where it is refused, the pages come as small ones.
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace vintrel
