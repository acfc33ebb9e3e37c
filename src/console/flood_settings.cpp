/*
 * Keeps the server's single set of chat flood limits and the two operator commands that show or
 * change it. Both commands take their arguments from the tokenizer, answer through Con_Print and
 * write to flood_settings only after their checks have passed. A refused command therefore leaves
 * the earlier settings in force.
 */
#include "console/flood_settings.h"

#include <cstdio>
#include <cstdlib>

#include "console/command_table.h"
#include "sys/print.h"

flood_settings_t flood_settings = {4, 4, 10, ""};

void SV_ResetFloodSettings()
{
    flood_settings = {4, 4, 10, ""};
}

void SV_Floodprot_f()
{
    if (Cmd_Argc() == 1) {
        if (flood_settings.count != 0) {
            Con_Print("Current floodprot settings: \nAfter %d msgs per %d seconds, silence for %d "
                      "seconds\n",
                      flood_settings.count, flood_settings.period, flood_settings.silence);
            return;
        }
        Con_Print("No floodprots enabled.\n");
    }
    if (Cmd_Argc() != 4) {
        Con_Print("Usage: floodprot <# of messages> <per # of seconds> <seconds to silence>\n");
        Con_Print("Use floodprotmsg to set a custom message to say to the flooder.\n");
        return;
    }
    int count = std::atoi(Cmd_Argv(1));
    int period = std::atoi(Cmd_Argv(2));
    int silence = std::atoi(Cmd_Argv(3));
    // atoi gives 0 for text that is no number, so "floodprot x 4 10" is refused here along with
    // zero and negative values.
    if (count <= 0 || period <= 0 || silence <= 0) {
        Con_Print("All values must be positive numbers\n");
        return;
    }
    if (count > MAX_FLOOD_MESSAGES) {
        Con_Print("Can only track up to 10 messages.\n");
        return;
    }
    flood_settings.count = count;
    flood_settings.period = period;
    flood_settings.silence = silence;
}

void SV_Floodprotmsg_f()
{
    if (Cmd_Argc() == 1) {
        Con_Print("Current msg: %s\n", flood_settings.message);
        return;
    }
    if (Cmd_Argc() != 2) {
        Con_Print("Usage: floodprotmsg \"<message>\"\n");
        return;
    }
    // The text passes through "%s" so that a percent sign typed by the operator is not read as a
    // format.
    std::snprintf(flood_settings.message, sizeof(flood_settings.message), "%s", Cmd_Argv(1));
}
