#pragma once
// Link time-outs for window tests: a silent handheld is given up in
// seconds, not half a minute.

#include "plink/socket.h"

inline void UseShortLinkTimeouts() {
    plink::LinkTimeouts& t = plink::LinkDefaultTimeouts();
    t.defaultRead = 1000;
    t.padpAck = 400;
    t.padpAttempts = 4;
    t.padpReceive = 2000;
    t.padpRead = 2500;
}
