/*
 * Holds the process-wide start-up state, zero or false until set.
 */
#include "sys/parameters.h"

host_parameters_t host_parameters;
bool host_initialized;
