// Key files for tests: fresh material written where a test wants it.
#pragma once

#include <string>

#include "net/key_material.h"

// Fresh key material (from the key generator of the tools).
key_material_t Test_FreshKeys();
// Writes the material as a key file at path with the given mode.
void Test_WriteKeyFile(const std::string &path, const key_material_t &material, int mode = 0600);
// Writes text as a file at path with the given mode.
void Test_WriteTextFile(const std::string &path, const std::string &text, int mode = 0600);
