#pragma once
// DeviceError: why an item of a device command failed, and the one rule
// that turns it into the text of an error box (for the window and the
// command line alike).
//
// Results the handheld gave keep their DLP error texts. Failures on the
// desktop, a lost link, entries the handheld cannot take and files that
// are no database files have texts of their own: they are not the
// handheld's errors, and the DLP table has no fitting text for them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace device {

enum class DeviceErrorKind : std::uint8_t {
    kHandheld,     // a result of a request: DLP or card error, or an install result (3, 10)
    kDesktop,      // a desktop file could not be read or written: errno and the path
    kLinkLost,     // the connection to the handheld broke
    kTooLarge,     // a record or resource exceeds what one request can carry
    kBadFile,      // a file to install is no valid database file: the reader's reason
    kRefusedName,  // the handheld named a file outside the chosen desktop folder: not written
};

struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::kHandheld;
    int code = 0;        // kHandheld: the result; kDesktop: errno; kBadFile: the PalmDbError
    std::string path;    // kDesktop, kBadFile: the desktop file; kRefusedName: the name given
    std::string reason;  // kBadFile: the reader's text
    // kTooLarge: which entry, its size and the limit.
    bool resource = false;
    std::size_t index = 0;  // record index (records)
    palm::FourCharCode type = 0;
    std::uint16_t id = 0;  // resource type and id (resources)
    std::size_t size = 0, limit = 0;

    static DeviceError Handheld(int code);
    static DeviceError Desktop(int error, std::string path);
    static DeviceError LinkLost();
    static DeviceError TooLargeRecord(std::size_t index, std::size_t size, std::size_t limit);
    static DeviceError TooLargeResource(palm::FourCharCode type, std::uint16_t id, std::size_t size,
                                        std::size_t limit);
    // A file the reader refused; one it could not open is a desktop error.
    static DeviceError BadFile(const palm::DbFileError& error, std::string path);
    static DeviceError RefusedName(std::string name);

    // The code an ItemOutcome keeps: the result for kHandheld, else -1.
    int OutcomeCode() const;
};

// The text of the error alone: DlpErrorText (or the install result's text)
// for kHandheld, else the kind's own text.
std::string DeviceErrorText(const DeviceError& error);

// The text of an error box about `subject`. kHandheld: str::kDeviceError
// "%s\n\nError: %s (%d - %x)" with the code's absolute value; the other
// kinds have no handheld number: str::kDeviceErrorWithoutCode.
std::string DeviceErrorMessage(const DeviceError& error, const std::string& subject);

}  // namespace device
