// The program assembler: the text form of a game program (see tools/README.md)
// into the program file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program_image.h"

// Assembles `source`. On success *out holds the program file; on the first
// error *error is "file_name:line: message" and *out is left empty.
bool AssembleProgram(const std::string &source, const std::string &file_name,
                     std::vector<uint8_t> *out, std::string *error);

// The same, giving the tables instead of the file bytes.
bool AssembleProgramImage(const std::string &source, const std::string &file_name,
                          ProgramImage *image, std::string *error);

// Text helpers shared with the disassembler, so both sides agree on literals.
std::string ProgramAsm_FloatText(float value);
std::string ProgramAsm_QuoteString(const char *text);
const char *ProgramAsm_TypeName(int type); // nullptr for a code without a name
