// The server's version, as start-up prints it and status replies carry it.
#pragma once

constexpr float SERVER_VERSION = 2.40f;
