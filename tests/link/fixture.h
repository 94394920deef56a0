#pragma once
// Shared set-up of the link tests: short time-outs and socket helpers.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "fast_timeouts.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"
#include "plink/socket.h"

namespace linktest {

// A PADP socket bound to one end of a socket pair; the other end is the peer's.
struct PairedSocket {
    int sd = -1;
    int peerFd = -1;
    PairedSocket() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        sd = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, 0);
        plink::LinkBindFd(sd, fds[0], "pair");
        peerFd = fds[1];
    }
    ~PairedSocket() {
        // No end-of-connection request.
        if (plink::LinkMarkEnded(sd) == 0) plink::link_close(sd);
        if (peerFd >= 0) ::close(peerFd);
    }
    plink::LinkSocket* socket() const { return plink::link_find(sd); }
    // Marks the socket connected as an accept would.
    void Connect(std::uint8_t transactionId = 0xFF) {
        plink::LinkTestConnect(sd);
        plink::LinkTestSetTransactionId(sd, transactionId);
    }
};

}  // namespace linktest
