// The texts of device errors.

#include "device/device_error.h"

#include <system_error>
#include <utility>

#include "palmdata/strings.h"

namespace device {
namespace {

// Install results that are not DLP errors: a text that says what happened
// instead of an empty one.
std::string InstallResultText(int code) {
    // Codes without a case give an empty text, which DeviceErrorMessage still shows together with
    // the number.
    switch (code) {
        case 3:
            return palm::LoadString(palm::str::kHandheldReportedError);
        case 4:
            return palm::LoadString(palm::str::kConnectionLost);
        case 10:
            return palm::LoadString(palm::str::kDatabaseNotCreated);
        default:
            return std::string();
    }
}

// Gives sizes and indexes one signed type before they go into the argument lists of FormatString.
long long Signed(std::size_t n) {
    return static_cast<long long>(n);
}

}  // namespace

// Sets just the code and leaves kind at its initial value, so DeviceErrorText and OutcomeCode
// depend on that initial value being kHandheld.
DeviceError DeviceError::Handheld(int code) {
    DeviceError e;
    e.code = code;
    return e;
}

// The error must be an errno value, because DeviceErrorText looks it up in the generic category.
DeviceError DeviceError::Desktop(int error, std::string path) {
    DeviceError e;
    e.kind = DeviceErrorKind::kDesktop;
    e.code = error;
    e.path = std::move(path);
    return e;
}

DeviceError DeviceError::LinkLost() {
    DeviceError e;
    e.kind = DeviceErrorKind::kLinkLost;
    return e;
}

DeviceError DeviceError::TooLargeRecord(std::size_t index, std::size_t size, std::size_t limit) {
    DeviceError e;
    e.kind = DeviceErrorKind::kTooLarge;
    e.index = index;
    e.size = size;
    e.limit = limit;
    return e;
}

// Builds on the record form for size and limit. The index of 0 is a filler: with resource set, the
// text names type and id instead.
DeviceError DeviceError::TooLargeResource(palm::FourCharCode type, std::uint16_t id, std::size_t size,
                                          std::size_t limit) {
    DeviceError e = TooLargeRecord(0, size, limit);
    e.resource = true;
    e.type = type;
    e.id = id;
    return e;
}

DeviceError DeviceError::BadFile(const palm::DbFileError& error, std::string path) {
    // A file that could not be opened for a known system reason is reported as a desktop error, so
    // the user reads the system's message. With systemError 0 there is no such message, and the
    // error stays a bad file with the parser's reason.
    if (error.code == palm::kDbFileCannotOpen && error.systemError != 0)
        return Desktop(error.systemError, std::move(path));
    DeviceError e;
    e.kind = DeviceErrorKind::kBadFile;
    e.code = error.code;
    e.path = std::move(path);
    // The reason is turned into text now, so the result does not depend on the DbFileError
    // afterwards.
    e.reason = palm::DbFileErrorText(error);
    return e;
}

DeviceError DeviceError::RefusedName(std::string name) {
    DeviceError e;
    e.kind = DeviceErrorKind::kRefusedName;
    // The refused name travels in path, which is where the kRefusedName text takes it from.
    e.path = std::move(name);
    return e;
}

// Errors that did not come from the handheld have no handheld code to pass on, so they collapse to
// -1. The desktop errno in code is not exposed here, as it could be mistaken for a handheld
// result.
int DeviceError::OutcomeCode() const {
    return kind == DeviceErrorKind::kHandheld ? code : -1;
}

std::string DeviceErrorText(const DeviceError& error) {
    switch (error.kind) {
        case DeviceErrorKind::kHandheld:
            // Negative codes are DLP errors and the rest are install results: 4 gives the
            // connection-lost text, while -4 is looked up as a DLP error.
            return error.code < 0 ? palm::DlpErrorText(error.code) : InstallResultText(error.code);
        case DeviceErrorKind::kDesktop:
            return palm::FormatString(palm::str::kDesktopFileError,
                                      {error.path, std::generic_category().message(error.code)});
        case DeviceErrorKind::kLinkLost:
            return palm::LoadString(palm::str::kConnectionLost);
        case DeviceErrorKind::kTooLarge:
            if (error.resource)
                return palm::FormatString(palm::str::kResourceTooLarge,
                                          {palm::FourCharToText(error.type), static_cast<int>(error.id),
                                           Signed(error.size), Signed(error.limit)});
            return palm::FormatString(palm::str::kRecordTooLarge,
                                      {Signed(error.index), Signed(error.size), Signed(error.limit)});
        case DeviceErrorKind::kBadFile:
            return palm::FormatString(palm::str::kBadInstallFile, {error.path, error.reason});
        case DeviceErrorKind::kRefusedName:
            return palm::FormatString(palm::str::kCardFileOutsideFolder, {error.path});
    }
    // Reached when kind holds a value outside the cases above.
    return std::string();
}

// Handheld errors show their code next to the text; the other kinds use a format without one,
// since their code is an errno, a file error or unset.
std::string DeviceErrorMessage(const DeviceError& error, const std::string& subject) {
    if (error.kind != DeviceErrorKind::kHandheld)
        return palm::FormatString(palm::str::kDeviceErrorWithoutCode, {subject, DeviceErrorText(error)});
    // The code is widened before it is negated, because the lowest int has no positive counterpart
    // in int. A code of -5 gives 5, passed once as signed and once as unsigned.
    long long magnitude = error.code < 0 ? -static_cast<long long>(error.code) : error.code;
    return palm::FormatString(palm::str::kDeviceError, {subject, DeviceErrorText(error), magnitude,
                                                        static_cast<unsigned long long>(magnitude)});
}

}  // namespace device
