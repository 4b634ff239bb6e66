/*
 * Hands the whole Qt start to run_scanner as a callback.
 */
#include "app/application_start.h"
#include "shell/run_scanner.h"

int main(int argc, char** argv)
{
    return vintrel::run_scanner([&] { return vintrel::application_start(argc, argv); });
}
