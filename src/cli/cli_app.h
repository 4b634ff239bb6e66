#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel::cli {

// Exit statuses of vintrel-cli.
inline constexpr int EXIT_OK = 0;
// A failed scan, a file that could not be written, an empty key.
inline constexpr int EXIT_FAILURE_STATUS = 1;
// Wrong options or arguments, an unknown service name.
inline constexpr int EXIT_USAGE = 2;

// The service names under which API keys are stored, in the order they are listed.
const std::vector<std::string>& known_key_services();

// What `scan` was asked for on the command line.
struct ScanCommand
{
    std::string format = "table";
    std::optional<std::string> output;
    // Each replaces the stored control for this run only.
    std::optional<double> minimum_profit;
    std::optional<double> maximum_price;
    std::optional<int> case_batch_quantity;
    std::optional<double> case_batch_budget;
    bool full_only = false;
    bool quiet = false;
};

// One scan with the stored settings and the given overrides; prints the result to
// standard output or the output file, progress and market errors to standard error.
// SIGINT or SIGTERM while it runs stops the scan: the stop line on standard error,
// nothing written, and 128 + the signal's number (130, 143); a second one ends the
// program at once.
int run_scan(const ScanCommand& command);

// Writes the output of a command to `path`. A regular file (or none yet) is written
// to a temporary file beside it and renamed into place; a symbolic link is followed
// to its target; a terminal, a pipe, a device or /dev/stdout is written straight to.
// Throws SystemError when it cannot be written.
void write_output(const std::filesystem::path& path, std::string_view text);

int run_keys_list();
int run_keys_set(const std::string& service);
int run_keys_remove(const std::string& service);
int run_settings_show();

// Runs the connection checks (all, or the named services) with the stored keys and
// prints one result line each in the stored language; 1 when a check failed, 2 for an
// unknown service name.
int run_check(const std::vector<std::string>& services);

// Stores one setting, VALUE given as JSON, after the settings' own validation: a key
// the settings do not have, or a value they would refuse or store differently, is
// refused with the reason (2). Prints the stored value.
int run_settings_set(const std::string& key, const std::string& value);

// Prints one stored setting (all of them without a key) in the settings file's form.
int run_settings_get(const std::optional<std::string>& key);

// The whole command line: parses it and runs the command. Errors of the program's
// own kinds are reported as "{kind}: {text}" on standard error.
int run_cli(int argc, const char* const* argv);

} // namespace vintrel::cli
