#include "cli/cli_app.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/listing_output.h"
#include "currency/display_currency.h"
#include "markets/connection_tests.h"
#include "net/http_client.h"
#include "scan/provider_registry.h"
#include "scan/scan_arguments.h"
#include "scan/scanner.h"
#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "shell/number_text.h"
#include "shell/text.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"
#include "storage/user_secret.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vintrel::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int FALLBACK_TERMINAL_COLUMNS = 80;
// As many links as the system itself follows before it gives up.
constexpr int MAX_SYMLINK_HOPS = 40;

// A line on standard error. Error texts carry what the markets wrote, so they are made
// printable first.
void report(const std::string& text)
{
    std::cerr << printable_text(text) << "\n";
}

int terminal_columns()
{
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return FALLBACK_TERMINAL_COLUMNS;
}

// One line on the terminal's standard error, rewritten for every step of the scan.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled)
        : m_enabled(enabled)
    { }
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const ScanProgress& progress)
    {
        if (!m_enabled) {
            return;
        }
        const char* stage = progress.stage == ScanProgress::Stage::market ? "Market" : "Steam";
        const std::string line = std::string(stage) + " " + std::to_string(progress.index) + "/"
            + std::to_string(progress.total) + ": " + printable_text(progress.name);
        // One column short of the width, so that the cursor never wraps to a new line.
        std::cerr << "\r\x1b[K" << truncate_to_width(line, terminal_columns() - 1) << std::flush;
        m_shown = true;
    }

    void clear()
    {
        if (m_shown) {
            std::cerr << "\r\x1b[K" << std::flush;
            m_shown = false;
        }
    }

private:
    bool m_enabled;
    bool m_shown = false;
};

bool is_known_service(const std::string& service)
{
    const auto& names = known_key_services();
    return std::find(names.begin(), names.end(), service) != names.end();
}

int refuse_unknown_service(const std::string& service)
{
    std::cerr << "Unknown service \"" << printable_text(service) << "\". Known services:\n";
    for (const auto& name : known_key_services()) {
        std::cerr << "  " << name << "\n";
    }
    return EXIT_USAGE;
}

// The terminal state to bring back if the program is interrupted at the hidden prompt.
termios g_saved_terminal {};

extern "C" void restore_terminal_and_reraise(int signal_number)
{
    // Both calls are async-signal-safe; the default action then ends the program as
    // the signal would have.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Switches the terminal's echo off while a key is typed, and back on afterwards, also
// when Ctrl-C or a termination signal ends the program at the prompt.
class EchoOff
{
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            g_saved_terminal = m_saved;
            m_previous_interrupt = std::signal(SIGINT, restore_terminal_and_reraise);
            m_previous_terminate = std::signal(SIGTERM, restore_terminal_and_reraise);
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (m_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        }
        if (m_previous_interrupt != SIG_ERR) {
            std::signal(SIGINT, m_previous_interrupt);
        }
        if (m_previous_terminate != SIG_ERR) {
            std::signal(SIGTERM, m_previous_terminate);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved {};
    bool m_active = false;
    void (*m_previous_interrupt)(int) = SIG_ERR;
    void (*m_previous_terminate)(int) = SIG_ERR;
};

// Set by SIGINT or SIGTERM while a scan runs: the scan's cancel flag.
std::atomic<bool> g_stop_requested {false};
// The signal that asked for the stop; 0 while none has.
std::atomic<int> g_stop_signal {0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");
// The default action, ready before any signal comes.
struct sigaction g_default_action
{ };

extern "C" void request_scan_stop(int signal_number)
{
    // Only async-signal-safe steps: the default action back for both signals, so that a
    // second one ends the program at once, and two lock-free stores.
    const int saved_errno = errno;
    ::sigaction(SIGINT, &g_default_action, nullptr);
    ::sigaction(SIGTERM, &g_default_action, nullptr);
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
    g_stop_requested.store(true);
    errno = saved_errno;
}

// While alive, SIGINT and SIGTERM stop the scan instead of killing the program in the
// middle of a write: the first one sets the cancel flag, the next one ends the program.
// A signal this program was started with ignored (a background job of a script) stays
// ignored. The previous actions come back on destruction.
class ScanStopSignals
{
public:
    ScanStopSignals()
    {
        g_stop_requested.store(false);
        g_stop_signal.store(0);
        g_default_action.sa_handler = SIG_DFL;
        sigemptyset(&g_default_action.sa_mask);
        g_default_action.sa_flags = 0;

        struct sigaction stop
        { };
        stop.sa_handler = request_scan_stop;
        sigemptyset(&stop.sa_mask);
        sigaddset(&stop.sa_mask, SIGINT);
        sigaddset(&stop.sa_mask, SIGTERM);
        // Writes and waits carry on; the scan's transfers watch the flag.
        stop.sa_flags = SA_RESTART;
        for (auto& [signal_number, previous, installed] : m_signals) {
            installed = ::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN
                && ::sigaction(signal_number, &stop, nullptr) == 0;
        }
    }
    ~ScanStopSignals()
    {
        for (auto& [signal_number, previous, installed] : m_signals) {
            if (installed) {
                ::sigaction(signal_number, &previous, nullptr);
            }
        }
    }
    ScanStopSignals(const ScanStopSignals&) = delete;
    ScanStopSignals& operator=(const ScanStopSignals&) = delete;

    static const std::atomic<bool>* flag() { return &g_stop_requested; }
    // The signal that asked for the stop, or 0.
    static int received() { return g_stop_signal.load(); }

private:
    struct Handled
    {
        int signal_number;
        struct sigaction previous;
        bool installed;
    };
    Handled m_signals[2] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};
};

// A scan stopped by a signal: its stop line, and the status a shell gives a program
// ended by that signal (130 for SIGINT, 143 for SIGTERM).
int report_stopped(int signal_number)
{
    report(tr(describe_error(RuntimeError(std::string(SCAN_STOPPED_TEXT)))));
    return 128 + signal_number;
}

// The first line of standard input with surrounding white space removed, held in
// memory that is wiped when released.
SecretString read_key_line()
{
    SecretBytes line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        line.push_back(static_cast<char>(c));
    }
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first == SecretBytes::npos) {
        return SecretString();
    }
    const auto last = line.find_last_not_of(" \t\r\f\v");
    return SecretString(std::string_view(line).substr(first, last - first + 1));
}

SecretString prompt_for_key(const std::string& service)
{
    if (!isatty(STDIN_FILENO)) {
        return read_key_line();
    }
    std::cerr << "API key for " << service << " (not shown): " << std::flush;
    SecretString key;
    {
        EchoOff echo_off;
        key = read_key_line();
    }
    std::cerr << "\n";
    return key;
}

// The currency the table shows money in: the stored display currency when its rate
// can be had, otherwise euros (said once on standard error).
std::string table_currency(const SettingsMap& settings)
{
    std::string currency = scan_display_currency(settings);
    if (currency == "EUR") {
        return currency;
    }
    try {
        display_currency_rate(currency);
        return currency;
    } catch (const std::exception& error) {
        // A stopped scan shows no table, so the missing rate is no news.
        if (ScanStopSignals::received() != 0) {
            return "EUR";
        }
        report("No " + currency + " display rate (" + describe_error(error) + "); amounts are shown in euros.");
        return "EUR";
    }
}

ScanControls stored_controls(const SettingsMap& settings)
{
    // The stored controls are euros, whatever the display currency.
    ScanControls controls;
    controls.currency = "EUR";
    controls.minimum_profit = settings.value("minimum_profit", controls.minimum_profit);
    controls.maximum_price = settings.value("maximum_price", controls.maximum_price);
    controls.case_batch_quantity = settings.value("case_batch_quantity", controls.case_batch_quantity);
    controls.case_batch_budget = settings.value("case_batch_budget", controls.case_batch_budget);
    controls.case_batch_require_full = settings.value("case_batch_require_full", controls.case_batch_require_full);
    return controls;
}

// Control characters (C0, DEL, C1) in a key: no HTTP header can carry them, so such a
// key is a paste gone wrong. Read in place, so that no copy of the key is made.
bool has_control_character(std::string_view key)
{
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto byte = static_cast<unsigned char>(key[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < key.size()) {
            const auto next = static_cast<unsigned char>(key[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// A number option's check: a decimal number within [minimum, maximum]. "nan" and
// "inf" are refused, since NaN passes every comparison and would switch a filter off.
CLI::Validator finite_number_in(double minimum, double maximum)
{
    const std::string range = fixed_point_text(minimum, 0) + " to " + fixed_point_text(maximum, 0);
    return CLI::Validator(
        [minimum, maximum, range](std::string& input) -> std::string {
            std::string_view text = input;
            if (text.starts_with('+')) {
                text.remove_prefix(1);
            }
            double value = 0.0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error == std::errc::invalid_argument || end != text.data() + text.size()) {
                return "Value " + input + " is not a number";
            }
            if (error == std::errc::result_out_of_range) {
                return "Value " + input + " is out of range";
            }
            if (!std::isfinite(value)) {
                return "Value " + input + " is not a finite number";
            }
            if (value < minimum || value > maximum) {
                return "Value " + input + " not in range " + range;
            }
            return {};
        },
        "NUMBER in [" + range + "]");
}

// Where --output goes. `replace`: write by temporary file and rename at `path`;
// otherwise write straight through, to `descriptor` when it is one of this process's
// open descriptors (such as /dev/stdout), else to `path` opened for writing.
struct OutputTarget
{
    fs::path path;
    bool replace = true;
    int descriptor = -1;
};

// The descriptor that a link of /proc/<this process>/fd names, or -1.
int own_descriptor(const fs::path& folder, const fs::path& name)
{
    if (folder != fs::path("/proc") / std::to_string(::getpid()) / "fd") {
        return -1;
    }
    const std::string digits = name.string();
    int descriptor = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    return error == std::errc {} && end == digits.data() + digits.size() ? descriptor : -1;
}

// Follows a chain of symbolic links to the file it ends at. Only a regular file or
// nothing at all is replaced by rename; a terminal, a pipe, a device, or an open
// descriptor reached through /proc (/dev/stdout, /dev/fd/N) is written to as it is.
OutputTarget output_target(const fs::path& given)
{
    fs::path path = fs::absolute(given);
    for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
        struct stat info
        { };
        if (::lstat(path.c_str(), &info) != 0) {
            // Nothing there yet, or a folder that cannot be read: the write says which.
            return {path};
        }
        if (!S_ISLNK(info.st_mode)) {
            return {path, S_ISREG(info.st_mode)};
        }
        std::error_code error;
        const fs::path folder = fs::canonical(path.parent_path(), error);
        if (error) {
            return {path, false};
        }
        // The links of /proc are no paths to files but open descriptors; a rename there
        // would fail or, worse, replace the link.
        if (folder == "/proc" || folder.string().starts_with("/proc/")) {
            return {path, false, own_descriptor(folder, path.filename())};
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            return {path, false};
        }
        path = (folder / target).lexically_normal();
    }
    throw SystemError("Не удалось записать файл " + given.string() + ": " + std::strerror(ELOOP));
}

void write_to_descriptor(int descriptor, std::string_view text, const fs::path& shown)
{
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw SystemError("Не удалось записать файл " + shown.string() + ": "
                              + std::strerror(written < 0 ? errno : EIO));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The stored language for the lines a person reads; JSON output keeps the engine's text.
void use_stored_language(const SettingsMap& settings)
{
    set_language(text_setting(settings, "language", "ru"));
}

// A connection check's name as the user typed it, in its own spelling, or nullopt.
std::optional<std::string> check_service_named(std::string_view typed)
{
    const std::string wanted = ascii_lower(trim_white_space(typed));
    for (const auto& service : connection_check_services()) {
        if (ascii_lower(service) == wanted) {
            return service;
        }
    }
    return std::nullopt;
}

// Why a setting cannot be stored as given; the command exits 2 with it.
class RefusedSetting : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether the store keeps what was given: equal values (a number in either form),
// every given member of an object kept as given (the store may add the members it
// always has), every given entry of a list kept (the store may put them in its order).
bool kept_as_given(const Json& given, const Json& stored)
{
    if (given.is_object()) {
        if (!stored.is_object()) {
            return false;
        }
        for (auto entry = given.begin(); entry != given.end(); ++entry) {
            const auto found = stored.find(entry.key());
            if (found == stored.end() || !kept_as_given(entry.value(), *found)) {
                return false;
            }
        }
        return true;
    }
    if (given.is_array()) {
        if (!stored.is_array() || stored.size() != given.size()) {
            return false;
        }
        std::vector<bool> matched(stored.size(), false);
        for (const auto& entry : given) {
            bool found = false;
            for (std::size_t i = 0; i < stored.size() && !found; ++i) {
                if (!matched[i] && kept_as_given(entry, stored[i])) {
                    matched[i] = true;
                    found = true;
                }
            }
            if (!found) {
                return false;
            }
        }
        return true;
    }
    return given == stored;
}

std::string setting_text(const Json& value)
{
    return escape_raw_controls(settings_json_text(value));
}

} // namespace

void write_output(const std::filesystem::path& path, std::string_view text)
{
    const OutputTarget target = output_target(path);
    if (target.replace) {
        write_file_atomically(target.path, text);
        return;
    }
    if (target.descriptor >= 0) {
        std::cout.flush();
        write_to_descriptor(target.descriptor, text, path);
        return;
    }
    const int descriptor = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        throw SystemError("Не удалось записать файл " + path.string() + ": " + std::strerror(errno));
    }
    try {
        write_to_descriptor(descriptor, text, path);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0 && errno != EINTR) {
        throw SystemError("Не удалось записать файл " + path.string() + ": " + std::strerror(errno));
    }
}

const std::vector<std::string>& known_key_services()
{
    static const std::vector<std::string> names = {
        CSFLOAT_API_KEY,   MARKET_CSGO_API_KEY, DMARKET_PUBLIC_API_KEY, DMARKET_SECRET_API_KEY, WAXPEER_API_KEY,
        SHADOWPAY_API_KEY, SKINBARON_API_KEY,   SIH_MARKET_API_KEY,     SKINSTRACK_API_KEY,
    };
    return names;
}

int run_scan(const ScanCommand& command)
{
    const SettingsMap settings = load_settings();
    // The engine's messages are written in Russian; the lines a person reads on standard
    // error follow the language stored for the window. JSON keeps them as the engine gave them.
    use_stored_language(settings);
    ScanControls controls = stored_controls(settings);
    if (command.minimum_profit) {
        controls.minimum_profit = *command.minimum_profit;
    }
    if (command.maximum_price) {
        controls.maximum_price = *command.maximum_price;
    }
    if (command.case_batch_quantity) {
        controls.case_batch_quantity = *command.case_batch_quantity;
    }
    if (command.case_batch_budget) {
        controls.case_batch_budget = *command.case_batch_budget;
    }
    if (command.full_only) {
        controls.case_batch_require_full = true;
    }

    ScanOptions options = build_scan_options(settings, controls);
    ProgressLine progress(!command.quiet && isatty(STDERR_FILENO));
    options.on_progress = [&progress](const ScanProgress& step) { progress.show(step); };

    // From here to the written output, Ctrl-C stops the scan; the display rate of the
    // table is fetched under the same flag.
    const ScanStopSignals stop_signals;
    options.cancel = ScanStopSignals::flag();
    const TransferCancelScope cancel_scope(ScanStopSignals::flag());
    std::vector<MarketListing> listings;
    try {
        listings = scan_market(options);
    } catch (const std::exception& error) {
        progress.clear();
        // Whatever a stopped scan ended with, the stop is the news.
        if (const int signal_number = ScanStopSignals::received()) {
            return report_stopped(signal_number);
        }
        report(tr(describe_error(error)));
        return EXIT_FAILURE_STATUS;
    }
    progress.clear();
    const auto errors = last_provider_errors();
    const auto stats = last_scan_stats();
    for (const auto& error : errors) {
        report(tr(error));
    }

    std::string text;
    if (command.format == "json") {
        text = listings_json(listings, errors, stats);
    } else if (command.format == "csv") {
        text = listings_csv(listings);
    } else {
        text = listings_table(listings, table_currency(settings));
    }
    // A signal after the scan's last look at the flag: still nothing is written.
    if (const int signal_number = ScanStopSignals::received()) {
        return report_stopped(signal_number);
    }
    // Once begun, the output is written whole; a signal meanwhile only sets the status.
    if (command.output) {
        write_output(*command.output, text);
    } else {
        std::cout << text << std::flush;
    }
    if (const int signal_number = ScanStopSignals::received()) {
        return 128 + signal_number;
    }
    return EXIT_OK;
}

int run_keys_list()
{
    const CheckedApiKeys checked = load_api_keys_checked();
    if (checked.problem) {
        report(checked.problem->message());
    }
    for (const auto& service : known_key_services()) {
        const bool stored = checked.keys.find(service) != checked.keys.end();
        std::cout << service << ": "
                  << (stored                ? "stored"
                          : checked.problem ? "unknown (key file unreadable)"
                                            : "not stored")
                  << "\n";
    }
    return checked.problem ? EXIT_FAILURE_STATUS : EXIT_OK;
}

int run_keys_set(const std::string& service)
{
    if (!is_known_service(service)) {
        return refuse_unknown_service(service);
    }
    SecretString key = prompt_for_key(service);
    if (key.empty()) {
        std::cerr << "The key is empty; nothing was stored or removed for " << service << ".\n";
        return EXIT_FAILURE_STATUS;
    }
    if (has_control_character(key.view())) {
        std::cerr << "The key for " << service
                  << " holds control characters (a line break or tab pasted with it?), which no request can carry; "
                     "nothing was stored.\n";
        return EXIT_FAILURE_STATUS;
    }
    // Loaded, changed and saved under the key file's lock, so another run storing a
    // key at the same moment keeps its key too.
    update_api_keys([&](ApiKeys& keys) { keys[service] = std::move(key); });
    std::cout << "Key for " << service << " stored.\n";
    return EXIT_OK;
}

int run_keys_remove(const std::string& service)
{
    if (!is_known_service(service)) {
        return refuse_unknown_service(service);
    }
    bool removed = false;
    update_api_keys([&](ApiKeys& keys) { removed = keys.erase(service) > 0; });
    if (!removed) {
        std::cout << "No key stored for " << service << ".\n";
        return EXIT_OK;
    }
    std::cout << "Key for " << service << " removed.\n";
    return EXIT_OK;
}

int run_settings_show()
{
    std::cout << escape_raw_controls(settings_json_text(load_settings())) << "\n";
    return EXIT_OK;
}

int run_check(const std::vector<std::string>& services)
{
    ConnectionTestInput input;
    for (const auto& typed : services) {
        const auto service = check_service_named(typed);
        if (!service) {
            std::cerr << "Unknown service \"" << printable_text(typed) << "\". Services to check:\n";
            for (const auto& name : connection_check_services()) {
                std::cerr << "  " << name << "\n";
            }
            return EXIT_USAGE;
        }
        input.only.push_back(*service);
    }
    use_stored_language(load_settings());
    // The window checks the keys as typed; here the stored ones are all there is.
    CheckedApiKeys stored = load_api_keys_checked();
    if (stored.problem) {
        report(tr(stored.problem->message()));
    }
    input.keys = std::move(stored.keys);

    bool failed = false;
    for (const auto& check : test_all_apis(input, {})) {
        failed = failed || result_line_failed(check.result_line);
        std::cout << printable_text(translated_result_line(check)) << "\n" << std::flush;
    }
    return failed ? EXIT_FAILURE_STATUS : EXIT_OK;
}

int run_settings_set(const std::string& key, const std::string& value)
{
    const SettingsMap defaults = DEFAULT_SETTINGS();
    if (!defaults.contains(key)) {
        std::cerr << "Unknown setting \"" << printable_text(key) << "\"; `vintrel-cli settings show` lists them.\n";
        return EXIT_USAGE;
    }
    Json given;
    try {
        given = Json::parse(value);
    } catch (const Json::exception&) {
        std::cerr << "The value for " << key
                  << " is no JSON (text needs quotes, e.g. '\"en\"'): " << printable_text(value) << "\n";
        return EXIT_USAGE;
    }
    Json stored;
    try {
        // Loaded, checked and saved under the settings file's lock, so the window saving
        // at the same moment keeps its change too.
        update_settings([&](SettingsMap& settings) {
            SettingsMap changed = settings;
            changed[key] = given;
            const SettingsMap normalized = normalize_settings(changed);
            if (!kept_as_given(given, normalized[key])) {
                throw RefusedSetting("The settings would store " + key + " as " + setting_text(normalized[key])
                                     + ", not as given; nothing was changed.");
            }
            settings[key] = normalized[key];
            stored = normalized[key];
        });
    } catch (const RefusedSetting& refused) {
        std::cerr << printable_text(refused.what()) << "\n";
        return EXIT_USAGE;
    }
    std::cout << setting_text(stored) << "\n";
    return EXIT_OK;
}

int run_settings_get(const std::optional<std::string>& key)
{
    const SettingsMap settings = load_settings();
    if (!key) {
        std::cout << setting_text(settings) << "\n";
        return EXIT_OK;
    }
    const auto found = settings.find(*key);
    if (found == settings.end()) {
        std::cerr << "Unknown setting \"" << printable_text(*key) << "\"; `vintrel-cli settings show` lists them.\n";
        return EXIT_USAGE;
    }
    std::cout << setting_text(*found) << "\n";
    return EXIT_OK;
}

int run_cli(int argc, const char* const* argv)
{
    CLI::App app {"Vintrel CS2 Scanner on the command line: scans the markets with the stored settings."};
    app.name("vintrel-cli");
    app.set_version_flag("--version", std::string("vintrel-cli ") + VINTREL_VERSION);
    app.require_subcommand(1);

    ScanCommand scan;
    auto* scan_command
        = app.add_subcommand("scan", "Run one scan and print its listings; Ctrl-C stops it without printing any");
    scan_command->add_option("--format", scan.format, "Output format")
        ->check(CLI::IsMember({"table", "json", "csv"}))
        ->capture_default_str();
    scan_command->add_option("--output", scan.output, "Write the output to FILE instead of standard output");
    scan_command->add_option("--min-roi", scan.minimum_profit, "Minimum ROI in percent for this run")
        ->check(finite_number_in(-100.0, 100.0));
    scan_command->add_option("--max-price", scan.maximum_price, "Maximum buy price in euros for this run")
        ->check(finite_number_in(0.0, 100000000.0));
    scan_command->add_option("--batch", scan.case_batch_quantity, "Case batch quantity for this run")
        ->check(CLI::Range(1, 10000));
    scan_command->add_option("--budget", scan.case_batch_budget, "Case batch budget in euros (0: none) for this run")
        ->check(finite_number_in(0.0, 1000000.0));
    scan_command->add_flag("--full-only", scan.full_only, "Only complete case batches");
    scan_command->add_flag("--quiet", scan.quiet, "No progress line");

    auto* keys_command = app.add_subcommand("keys", "Show, store or remove API keys");
    keys_command->require_subcommand(1);
    keys_command->add_subcommand("list", "Which services have a key stored (keys are never shown)");
    std::string set_service;
    auto* keys_set = keys_command->add_subcommand("set", "Store the key read from standard input");
    keys_set->add_option("SERVICE", set_service, "Service name")->required();
    std::string remove_service;
    auto* keys_remove = keys_command->add_subcommand("remove", "Remove a stored key");
    keys_remove->add_option("SERVICE", remove_service, "Service name")->required();

    std::vector<std::string> check_services;
    auto* check_command
        = app.add_subcommand("check", "Check the connection to every market and service with the stored keys");
    check_command->add_option("SERVICE", check_services, "Only these services (e.g. \"Market CSGO\" DMarket)");

    auto* settings_command = app.add_subcommand("settings", "Show or change the settings");
    settings_command->require_subcommand(1);
    settings_command->add_subcommand("show", "Print the settings as JSON");
    std::optional<std::string> get_key;
    auto* settings_get = settings_command->add_subcommand("get", "Print one setting (all without KEY) as JSON");
    settings_get->add_option("KEY", get_key, "Setting name");
    std::string set_key;
    std::string set_value;
    auto* settings_set
        = settings_command->add_subcommand("set", "Store one setting, VALUE as JSON, checked as the window checks it");
    settings_set->add_option("KEY", set_key, "Setting name")->required();
    settings_set->add_option("VALUE", set_value, "The value as JSON: 12.5, true, '\"en\"', '[\"Skinport\"]'")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        if (scan_command->parsed()) {
            return run_scan(scan);
        }
        if (keys_set->parsed()) {
            return run_keys_set(set_service);
        }
        if (keys_remove->parsed()) {
            return run_keys_remove(remove_service);
        }
        if (keys_command->parsed()) {
            return run_keys_list();
        }
        if (check_command->parsed()) {
            return run_check(check_services);
        }
        if (settings_get->parsed()) {
            return run_settings_get(get_key);
        }
        if (settings_set->parsed()) {
            return run_settings_set(set_key, set_value);
        }
        return run_settings_show();
    } catch (const std::exception& error) {
        report(describe_error(error));
        return EXIT_FAILURE_STATUS;
    }
}

} // namespace vintrel::cli
