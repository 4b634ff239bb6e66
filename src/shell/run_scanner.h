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
