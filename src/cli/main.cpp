/*
 * Runs the command line behind a last handler, so that an exception escaping run_cli ends as one
 * printable line on standard error and exit status 1.
 */
#include <exception>
#include <iostream>

#include "cli/cli_app.h"
#include "cli/listing_output.h"
#include "shell/errors.h"
#include "shell/memory.h"

int main(int argc, char** argv)
{
    vintrel::share_one_heap();
    try {
        return vintrel::cli::run_cli(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << vintrel::cli::printable_text(vintrel::describe_error(error)) << "\n";
    } catch (...) {
        std::cerr << "RuntimeError: unexpected failure\n";
    }
    return vintrel::cli::EXIT_FAILURE_STATUS;
}
