/*
 * Picks short or long values from an environment variable read afresh on each call, and writes
 * each scenario's text to files named after it. Both writers get their folder from one helper that
 * creates it on demand, so figures and server output land side by side.
 */
#include "support/soak_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

bool SoakLong()
{
    const char *mode = std::getenv("KORVATH_SOAK");
    return mode != nullptr && std::strcmp(mode, "long") == 0;
}

double SoakChoose(double short_value, double long_value)
{
    return SoakLong() ? long_value : short_value;
}

namespace
{

std::filesystem::path ResultsFolder()
{
    const char *dir = std::getenv("KORVATH_SOAK_RESULTS");
    std::filesystem::path folder = dir != nullptr && dir[0] != '\0' ? dir : "soak-results";
    // Taking an error code keeps create_directories from throwing when the folder cannot be made.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

} // namespace

void SoakKeepServerOutput(const std::string &scenario, const std::string &output)
{
    std::ofstream(ResultsFolder() / (scenario + "-server.txt"), std::ios::trunc) << output;
}

void SoakRecord(const std::string &scenario, const std::string &figures)
{
    const std::filesystem::path folder = ResultsFolder();
    const char *mode = SoakLong() ? "long" : "short";
    std::ofstream out(folder / (scenario + ".txt"), std::ios::trunc);
    out << "scenario " << scenario << " (" << mode << ")\n" << figures;
    // Figures without a final newline get one in the file; empty figures leave the heading alone.
    if (!figures.empty() && figures.back() != '\n') out << '\n';
    std::printf("[soak %s, %s]\n%s\n", scenario.c_str(), mode, figures.c_str());
}
