// Length of the reliability scenarios in tests/soak/. `make test` runs them
// short; `make soak` sets KORVATH_SOAK=long and runs them at full length.
// Each scenario writes its figures with SoakRecord, so that RELIABILITY.md
// can be filled in from the last run.
#pragma once

#include <string>

// True when KORVATH_SOAK is "long".
bool SoakLong();
// `short_value` in a normal test run, `long_value` under `make soak`.
double SoakChoose(double short_value, double long_value);
// Writes the scenario's figures to KORVATH_SOAK_RESULTS/<scenario>.txt
// (default soak-results/ in the working directory), replacing the last run's,
// and prints them on standard output.
void SoakRecord(const std::string &scenario, const std::string &figures);
// Writes a failed scenario's server output to
// KORVATH_SOAK_RESULTS/<scenario>-server.txt, for reading what the server
// said about the clients that went wrong.
void SoakKeepServerOutput(const std::string &scenario, const std::string &output);
