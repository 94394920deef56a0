#pragma once
// Short link time-outs for the tests, restored when the test ends.

#include "plink/socket.h"

namespace linktest {

// Time-outs small enough that every fault test ends in well under a second.
class FastTimeouts {
  public:
    FastTimeouts() : saved_(plink::LinkDefaultTimeouts()) {
        plink::LinkTimeouts& t = plink::LinkDefaultTimeouts();
        // Long enough that a loaded machine (sanitizers, two cores) does not
        // make the scripted peer look silent.
        t.defaultRead = 600;
        t.padpAck = 400;
        t.padpAttempts = 3;
        t.padpReceive = 800;
        t.padpRead = 800;
        t.netReceive = 800;
        t.netHandshake = 800;
        t.speedSettle = 0;
    }
    ~FastTimeouts() { plink::LinkDefaultTimeouts() = saved_; }

  private:
    plink::LinkTimeouts saved_;
};

}  // namespace linktest
