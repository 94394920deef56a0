/*
 * Runs the conversions of one command, either through the selector or, when the options name a
 * module, by calling that module directly without a question. Both ways work on a copy in a
 * ConversionFolder and share the functions that judge the result. PrepareInstall stores the
 * folders of converted files in temporaries_, so InstallFinished may run only after the install
 * has read them; the destructor calls it as well.
 */
#include "modhost/session.h"

#include <palmdata/strings.h>
#include <platform/folders.h>

#include <system_error>

namespace modhost {

// options_ is declared before selector_, so its folders can be read here; `options` itself has
// already been moved from. The body fills in the same default for the direct LoadModules calls.
ConversionSession::ConversionSession(ModuleHost& host, SessionOptions options)
    : host_(host),
      options_(std::move(options)),
      selector_(host, options_.folders.empty() ? platform::ModuleFolders() : options_.folders) {
    if (options_.folders.empty()) options_.folders = platform::ModuleFolders();
}

ConversionSession::~ConversionSession() {
    InstallFinished();
}

ConvertRequest ConversionSession::Request(const std::string& file, bool exportMode) const {
    ConvertRequest r;
    r.file = file;
    r.device = options_.device;
    r.exportMode = exportMode;
    r.card = options_.card;
    r.offerNone = options_.offerNone;
    return r;
}

std::string ConversionSession::OptionsError() {
    if (!options_.convert || options_.module.empty()) return {};
    host_.LoadModules(options_.folders);
    if (host_.Find(options_.module) == nullptr)
        return "no conversion module named \"" + options_.module + "\"";
    return {};
}

InstallPlan ConversionSession::PrepareInstall(const std::string& file) {
    if (!options_.convert) return PlanInstallUnchanged(file);
    InstallPlan plan;
    if (options_.module.empty()) {
        plan = PlanInstall(selector_, Request(file, false), options_.ask);
    } else {
        // The named module only: when it does not take the file, the file
        // goes as it is (if it is a database at all).
        host_.LoadModules(options_.folders);
        ConversionModule* m = host_.Find(options_.module);
        if (m == nullptr || host_.TestImport(*m, options_.device, file, options_.card) <= 0)
            return PlanInstallUnchanged(file);
        auto folder = ConversionFolder::ForCopyOf(file);
        if (!folder) return PlanInstallUnchanged(file);
        std::string out;
        const std::int32_t result = host_.Import(*m, options_.device, folder->Input(), options_.card, out);
        plan = PlanForImport(file, folder, result != 0 ? out : std::string());
    }
    // Only the conversion's own folder is removed after the install.
    if (plan.action == InstallPlan::Action::kInstallConverted) temporaries_.Keep(plan.folder);
    return plan;
}

void ConversionSession::InstallFinished() {
    temporaries_.RemoveAll();
}

DownloadOutcome ConversionSession::FinishDownload(const std::string& file) {
    DownloadOutcome got;
    got.kept = file;
    if (!options_.convert) return got;
    // The qualifier is needed, since the member of the same name hides the free function.
    if (options_.module.empty()) return modhost::FinishDownload(selector_, Request(file, true), options_.ask);
    host_.LoadModules(options_.folders);
    ConversionModule* m = host_.Find(options_.module);
    // With a named module nothing is asked: if it is not loaded or refuses the file, the download
    // stays as it is, without a message.
    if (m == nullptr || host_.TestExport(*m, options_.device, file, 0, 0, options_.card) <= 0) return got;
    auto folder = ConversionFolder::ForCopyOf(file);
    if (!folder) return got;
    std::string out;
    const std::int32_t result = host_.Export(*m, options_.device, folder->Input(), options_.card, out);
    return OutcomeOfExport(file, *folder, result != 0 ? out : std::string(), result);
}

}  // namespace modhost
