#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "demo/demo_market.h"

// Serves the demo markets until SIGINT or SIGTERM. Prints "ready <port>" once it
// listens, so that a script can wait for that line.
int main(int argc, char** argv)
{
    int port = 0;
    std::string endpoints_file;
    CLI::App app {"Offline demo of the markets, Steam, SkinsTrack, the ECB and Coinbase"};
    app.add_option("--port", port, "port on 127.0.0.1 (0: a free one)")->check(CLI::Range(0, 65535));
    app.add_option("--endpoints-file", endpoints_file, "write a VINTREL_ENDPOINTS file here");
    CLI11_PARSE(app, argc, argv);

    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        vintrel::demo::DemoMarket market(port);
        if (!endpoints_file.empty()) {
            market.write_endpoints_file(endpoints_file);
        }
        std::printf("ready %d\n", market.port());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vintrel_demo_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
