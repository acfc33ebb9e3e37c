// The console print path every module prints through.
#pragma once

void Con_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Con_DevPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
