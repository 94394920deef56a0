#pragma once
// The handheld's DLP server: frames the desktop's requests and the answers,
// applies the request faults, and hands each request to its handler
// (handlers/).

#include <sim/handheld.h>
#include <sim/simulator.h>

#include "handlers/handlers.h"
#include "internal.h"

namespace sim {

class Transport;

class DlpServer {
  public:
    DlpServer(Handheld& hh, Simulator::Shared& shared, Transport& transport)
        : hh_(hh),
          shared_(shared),
          transport_(transport),
          options_(shared.options),
          session_(shared.options) {}

    // Serves one request; false when the session ends (end set, or left
    // None for a failed send).
    bool Serve(const Bytes& request, SessionEnd& end);

  private:
    void DelayAnswer();

    Handheld& hh_;
    Simulator::Shared& shared_;
    Transport& transport_;
    const SessionOptions& options_;
    dlp::Session session_;
    int requestNumber_ = 0;
};

}  // namespace sim
