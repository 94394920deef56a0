#pragma once
// The two messages of the device side as Qt events posted to the main
// window (same numbers as the window messages they replace).

#include <QEvent>

#include "device/job_runner.h"
#include "device/worker_host.h"

inline constexpr QEvent::Type kHandheldConnectedEvent = QEvent::Type(device::WM_HANDHELD_CONNECTED);
inline constexpr QEvent::Type kWorkerDoneEvent = QEvent::Type(device::WM_WORKER_DONE);

// `generation` tells which connection the event belongs to: events of a
// connection that has been torn down meanwhile are dropped.
class HandheldConnectedEvent : public QEvent {
  public:
    explicit HandheldConnectedEvent(unsigned generation)
        : QEvent(kHandheldConnectedEvent), generation(generation) {}
    unsigned generation;
};

class WorkerDoneEvent : public QEvent {
  public:
    explicit WorkerDoneEvent(const device::JobEnd& end)
        : QEvent(kWorkerDoneEvent), end(end), code(end.code), flag(end.flag), generation(end.generation) {}
    device::JobEnd end;
    int code;
    int flag;
    unsigned generation;
};
