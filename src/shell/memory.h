#pragma once

#include <cstddef>

// How the process takes memory from the system and gives it back. A scan reads lists
// of megabytes on several threads at once; on a virtual machine each fresh page's
// first touch is a trap to the host, so how big blocks are mapped shows in a scan's
// time as much as in its peak.
namespace vintrel {

// Has every thread allocate from one shared heap, and every block of a megabyte or
// more (an answer's body, a parser's buffers) mapped on its own and given back to the
// system when freed. A scan reads several big lists on threads of their own; with
// glibc's default of a heap per thread, each of them takes and touches fresh memory,
// which on a measured scan doubled both the peak and the time spent in the kernel for
// the same result. Within the one heap, glibc's own rule, which raises the size from
// which blocks are mapped to that of the largest block freed, kept the lists' freed
// megabytes in the heap between the holes of smaller blocks: a third of a scan's peak,
// and held after it. Call first thing in main; no effect where the C library has no
// such setting.
void share_one_heap();

// Gives the system back the whole pages of the heap's free blocks. A scan frees tens
// of thousands of small blocks (the last scan's records, listings and offers) among
// blocks that stay; the pages of those holes would otherwise stay resident and the
// next scan, filling them piecemeal, would peak several megabytes higher. No effect
// where the C library has no such call.
void release_free_memory();

// Asks the system to back the whole 2 MiB stretches of [data, data + bytes) with huge
// pages where it can: one fault then maps 2 MiB instead of 4 KiB, which for a list's
// body of megabytes saves thousands of faults. A huge page is resident whole from its
// first touch, so this is for fresh room that is filled from its start (an answer's
// body, a file read whole): it then holds at most the rest of one huge page more than
// small pages would. Never for room that may stay mostly unused, such as records
// reserved for every entry of a list. The stretches at either end that are not whole
// keep small pages; no effect where the system has no such advice or it is off.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

} // namespace vintrel
