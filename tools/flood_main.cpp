// korvath-flood --port PORT [--rate N] [--seconds S] [--addresses N] [--first N] [--sockets N]
// [--kinds LIST]: out-of-band requests at a server as a hostile sender would,
// for the reliability scenarios and benchmarks; prints what it sent and got.
#include <cstdio>

#include "request_flood.h"

int main(int argc, char **argv)
{
    return Flood_Main(argc, argv, stdout, stderr);
}
