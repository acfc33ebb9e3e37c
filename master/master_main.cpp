// korvath-master: the directory that servers announce themselves to and
// that browsers ask for the list of servers.
#include <cstdio>
#include <string>

#include "master_loop.h"

int main(int argc, char **argv)
{
    ms_loop_options_t options;
    std::string error;
    if (!MS_ParseCommandLine(argc, argv, &options, &error)) {
        if (!error.empty()) fprintf(stderr, "%s\n", error.c_str());
        fputs(MS_Usage(), error.empty() ? stdout : stderr);
        return error.empty() ? 0 : 2;
    }
    return MS_Run(options);
}
