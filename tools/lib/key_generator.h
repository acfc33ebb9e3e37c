// Fresh key material for verified clients, from libgcrypt's strong random
// generator, and its key file text.
#pragma once

#include <string>

#include "net/key_material.h"

// False when the cipher library cannot be used.
bool Key_Generate(key_material_t *material);
// The key file text of the material (the format of net/key_material.h).
std::string Key_FormatText(const key_material_t &material);
// Writes the text to path with mode 0600, through a temporary file renamed
// into place; on failure *error says why and nothing is left behind.
bool Key_WriteFile(const std::string &path, const key_material_t &material, std::string *error);
