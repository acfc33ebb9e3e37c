// Chat flood protection settings: server-wide, set by the operator commands
// "floodprot" and "floodprotmsg", read by the chat handlers.
#pragma once

constexpr int MAX_FLOOD_MESSAGES = 10; // the chat history of a client holds ten times
// The custom message is cut to 127 characters.
constexpr int MAX_FLOOD_TEXT = 128;

struct flood_settings_t {
    int count;                    // messages allowed per period; 0 switches the protection off
    int period;                   // seconds
    int silence;                  // seconds a flooder may not talk
    char message[MAX_FLOOD_TEXT]; // said to the flooder; empty: the standard text
};

extern flood_settings_t flood_settings;

// Back to the defaults: 4 messages per 4 seconds, 10 seconds of silence, no text.
void SV_ResetFloodSettings();

void SV_Floodprot_f();
void SV_Floodprotmsg_f();
