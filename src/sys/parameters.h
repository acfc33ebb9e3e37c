// What the process was started with, and whether start-up has finished.
#pragma once

#include <cstdint>

struct host_parameters_t {
    const char *base_directory;
    const char *cache_directory;
    int32_t argc;
    const char **argv;
    void *memory_base;
    int32_t memory_size;
};

extern host_parameters_t host_parameters;
// Set once start-up has run the first commands; commands can no longer be added.
extern bool host_initialized;
