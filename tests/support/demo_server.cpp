/*
 * Copies the built demo content into a temporary base directory, adds key files and runs the
 * server on it. Failures come back as text for the test to show, success as an empty string.
 */
#include "support/demo_server.h"

#include <csignal>
#include <filesystem>

#include "support/key_files.h"

namespace fs = std::filesystem;

std::string DemoServer::Start(const std::vector<std::string> &extra_arguments)
{
    const fs::path game = fs::path(KORVATH_BINARY_DIR) / "game";
    if (!fs::exists(game / "mp/maps/start.bsp")) return "the build writes the demo content";
    base = MakeTempDirectory();
    fs::copy(game, base, fs::copy_options::recursive);
    Test_WriteKeyFile(base + "/keys.txt", Test_FreshKeys());
    Test_WriteKeyFile(base + "/other-keys.txt", Test_FreshKeys());
    port = std::to_string(FreeLoopbackPort());
    std::vector<std::string> arguments = {"-basedir", base, "-port", port};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    if (!process.Start(arguments)) return "the server did not start";
    if (!process.WaitFor("======== Korvath Initialized ========\n")) return process.Output();
    return "";
}

DemoServer::~DemoServer()
{
    process.Signal(SIGKILL);
    // Waits until the killed server is reaped, so that it cannot still be using the directory
    // removed next.
    process.WaitExit(5);
    if (!base.empty()) fs::remove_all(base);
}
