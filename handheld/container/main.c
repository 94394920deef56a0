#include "palm/palm_api.h"

UInt32 PilotMain(UInt16 cmd, void* cmdPBP, UInt16 launchFlags) {
    (void)cmd;
    (void)cmdPBP;
    (void)launchFlags;
    return 0;
}
