#pragma once

#include <functional>
#include <string>

namespace vintrel {

// The program's entry, shared by the window and anything else that wants the same
// start-up: the log opened for appending in the data directory with standard output
// and standard error redirected into it (at the descriptor level, so output of C
// libraries lands there too), the start line, the Ed25519 signer check, and then
// `application_start`. Returns the process exit status: the application's own, or 1
// when start-up or the application failed (the failure is reported in the log, or on
// the original standard error when the log cannot be opened).
int run_scanner(const std::function<int()>& application_start);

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

// "[2025-03-07 14:05:09] CS2 Scanner started" for the given Unix time, in local time.
std::string start_line(double unix_seconds);

// Loads libsodium (the program directory's `vendor` folder first) and looks up its
// Ed25519 signing function. Returns the line for the log: "DMarket signer ready: "
// with the library's absolute path, or "DMarket signer startup check failed" followed
// by the failure report.
std::string check_signer();

// The failure report of an error: its kind and message, then the call stack where
// the error was made (errors of the program's own kinds), or a line saying that it is
// not known (anything else).
std::string failure_report(const std::exception& error);

} // namespace vintrel
