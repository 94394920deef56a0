#include "modhost/selector.h"
#include "modhost/session.h"

#include <palmdata/palm_db_file.h>
#include <palmdata/strings.h>

#include <system_error>

namespace modhost {

ModuleSelector::ModuleSelector(ModuleHost& host, std::vector<std::filesystem::path> folders)
    : host_(host), folders_(std::move(folders)) {}

ModuleSelector::Outcome ModuleSelector::Open(const ConvertRequest& request) {
    request_ = request;
    rows_.clear();
    selected_ = -1;
    chosen_ = nullptr;
    host_.LoadModules(folders_);
    if (request_.offerNone)
        rows_.push_back(ModuleRow{nullptr, palm::LoadString(61248), palm::LoadString(61249), ""});
    for (const auto& m : host_.Modules()) {
        const std::int32_t accepts =
            request_.exportMode ? host_.TestExport(*m, request_.device, request_.file, 0, 0, request_.card)
                                : host_.TestImport(*m, request_.device, request_.file, request_.card);
        if (accepts > 0)
            rows_.push_back(ModuleRow{m.get(), host_.GetName(*m), host_.GetDescription(*m), host_.GetVersion(*m)});
    }
    if (haveRemembered_) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].module == remembered_) selected_ = static_cast<int>(i);
    }
    lastResult_ = 0;

    if (rows_.empty()) return Outcome::kCancelled;
    if (rows_.size() == 1) {
        selected_ = 0;
        return Accept();
    }
    if (selected_ < 0) {
        selected_ = 0;
        return Outcome::kAsk;
    }
    if (forAllFollowing_) return Accept();
    return Outcome::kAsk;
}

void ModuleSelector::SelectRow(int row) {
    selected_ = (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) ? row : -1;
}

ModuleSelector::Outcome ModuleSelector::Accept() {
    chosen_ = nullptr;
    if (selected_ >= 0) {
        chosen_ = rows_[static_cast<std::size_t>(selected_)].module;
        remembered_ = chosen_;
        haveRemembered_ = true;
    }
    return Outcome::kAccepted;
}

ModuleSelector::Outcome ModuleSelector::Cancel() {
    chosen_ = nullptr;
    return Outcome::kCancelled;
}

std::string ModuleSelector::Convert() {
    if (chosen_ == nullptr) return {};
    std::string output;
    lastResult_ = request_.exportMode ? host_.Export(*chosen_, request_.device, request_.file, request_.card, output)
                                      : host_.Import(*chosen_, request_.device, request_.file, request_.card, output);
    if (lastResult_ == 0) output.clear();
    return output;
}

ModuleSelector::Outcome ChooseModule(ModuleSelector& selector, const ConvertRequest& request,
                                     const ModuleChooser& ask) {
    auto outcome = selector.Open(request);
    if (outcome == ModuleSelector::Outcome::kAsk)
        outcome = ask ? ask(selector) : selector.Accept();
    if (outcome == ModuleSelector::Outcome::kAsk) outcome = selector.Cancel();
    return outcome;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    if (ea || eb) return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
    return ca == cb;
}

InstallPlan PlanInstall(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask) {
    InstallPlan plan;
    if (ChooseModule(selector, request, ask) == ModuleSelector::Outcome::kAccepted) {
        const std::string converted = selector.Convert();
        // A module naming the input file itself as its output must not get
        // the user's file deleted after the install.
        if (!converted.empty() && !SameFile(converted, request.file)) {
            plan.action = InstallPlan::Action::kInstallConverted;
            plan.file = converted;
        } else {
            plan.action = InstallPlan::Action::kInstallUnchanged;
            plan.file = request.file;
        }
        return plan;
    }
    return PlanInstallUnchanged(request.file);
}

InstallPlan PlanInstallUnchanged(const std::string& file) {
    InstallPlan plan;
    palm::PalmDbFile db;
    if (db.Open(file) == 1) {
        plan.action = InstallPlan::Action::kInstallUnchanged;
        plan.file = file;
    } else {
        plan.action = InstallPlan::Action::kSkip;
        plan.message = palm::FormatString(61340, {file});
    }
    return plan;
}

DownloadOutcome FinishDownload(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask) {
    DownloadOutcome out;
    out.kept = request.file;
    if (ChooseModule(selector, request, ask) != ModuleSelector::Outcome::kAccepted) return out;
    const std::string converted = selector.Convert();
    if (!converted.empty()) {
        out.kept = converted;
        out.converted = true;
        if (!SameFile(converted, request.file)) {
            std::error_code ec;
            std::filesystem::remove(request.file, ec);
        }
    } else if (selector.LastResult() < 0) {
        out.message = palm::FormatString(61261, {request.file, selector.LastResult()});
    }
    return out;
}

TemporaryFiles::~TemporaryFiles() { RemoveAll(); }

void TemporaryFiles::Add(const std::string& path) {
    if (!path.empty()) paths_.insert(path);
}

void TemporaryFiles::RemoveAll() {
    for (const auto& p : paths_) {
        std::error_code ec;
        std::filesystem::remove(p, ec);
    }
    paths_.clear();
}

}  // namespace modhost
