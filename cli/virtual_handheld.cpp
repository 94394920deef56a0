// The virtual handheld's content and state; the line to it is in
// posix/ and win32/ (virtual_line.cpp).

#include "virtual_handheld.h"

#include "command.h"
#include "device_session.h"
#include "sim/simulator.h"
#include "virtual_line.h"

namespace cli {

bool KnownProfile(const std::string& name, std::string* known) {
    if (sim::FindProfile(name)) return true;
    known->clear();
    for (const auto& n : sim::ProfileNames()) *known += (known->empty() ? "" : ", ") + n;
    return false;
}

std::unique_ptr<VirtualHandheld> VirtualHandheld::Start(const std::string& command, DeviceOptions& options,
                                                        std::string* error) {
    // A state folder remembers the profile it was made with: without a
    // --profile of its own the run takes that one.
    if (options.profile == "default" && !options.simState.empty())
        if (auto saved = sim::Handheld::SavedProfile(options.simState); saved && sim::FindProfile(*saved))
            options.profile = *saved;
    const sim::Profile profile = *sim::FindProfile(options.profile);
    // The ROM and the default content come with the profile; a saved state
    // replaces the RAM databases, the user and the card labels.
    std::shared_ptr<sim::Handheld> handheld = sim::Handheld::WithDefaultContent(profile);
    if (!options.simState.empty()) {
        // The cards live in the state folder too, as palmsim keeps them.
        if (!sim::Handheld::CheckStateProfile(options.simState, options.profile, error)) {
            *error = "virtual handheld state: " + *error;
            return nullptr;
        }
        handheld->BindVolumes(options.simState);
        std::string loadError;
        handheld->LoadState(options.simState, &loadError);
        // Files of the folder that are not databases are skipped.
        if (!loadError.empty()) PrintError(command, "virtual handheld state: " + loadError);
        handheld->SetStateFolder(options.simState);
    }
    sim::SessionOptions session;
    session.sessions = 1;
    session.wakeupInterval = std::chrono::milliseconds(200);
    session.pauseBetweenSessions = std::chrono::milliseconds(0);
    return StartVirtualLine(std::move(handheld), session, options, error);
}

}  // namespace cli
