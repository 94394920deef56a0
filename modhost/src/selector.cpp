/*
 * Decides whether and by which module a file is converted, runs the module on a copy and says what
 * to install or keep. ChooseModule opens the selector, which asks the loaded modules whether they
 * take the file, and lets the chooser settle what is open. PlanInstall and FinishDownload then
 * convert a copy in a ConversionFolder and judge the path the module gave back. The selector
 * remembers the last accepted row across files. A ConversionFolder is deleted with its last owner
 * at the latest, and the converted files in it go too.
 */
#include "modhost/selector.h"

#include <palmdata/palm_db_file.h>
#include <palmdata/strings.h>
#include <platform/folders.h>
#include <platform/free_name.h>
#include <platform/utf8_path.h>

#include <cstdio>
#include <random>
#include <system_error>

#include "modhost/session.h"

namespace modhost {

ModuleSelector::ModuleSelector(ModuleHost& host, std::vector<std::filesystem::path> folders)
    : host_(host), folders_(std::move(folders)) {}

// Starts afresh for each file except for the remembered choice and the for-all flag. No row
// cancels, a single row is accepted without a question, and several rows ask unless the flag is
// set and the remembered module is among them.
ModuleSelector::Outcome ModuleSelector::Open(const ConvertRequest& request) {
    request_ = request;
    rows_.clear();
    selected_ = -1;
    chosen_ = nullptr;
    host_.LoadModules(folders_);
    if (request_.offerNone)
        rows_.push_back(ModuleRow{nullptr, palm::LoadString(palm::str::kModuleNone),
                                  palm::LoadString(palm::str::kNoConversion), ""});
    for (const auto& m : host_.Modules()) {
        const std::int32_t accepts =
            request_.exportMode ? host_.TestExport(*m, request_.device, request_.file, 0, 0, request_.card)
                                : host_.TestImport(*m, request_.device, request_.file, request_.card);
        if (accepts > 0)
            rows_.push_back(
                ModuleRow{m.get(), host_.GetName(*m), host_.GetDescription(*m), host_.GetVersion(*m)});
    }
    // A separate flag is needed because remembered_ may be null on purpose: the "None" row has no
    // module and can be remembered too.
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
    // Nothing is remembered yet, or the remembered module does not take this file: ask even when
    // the for-all flag is set, with the first row preselected.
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

// With no row selected this still returns kAccepted with a null choice, which callers treat like
// "None"; the remembered choice is then left as it was.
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
    return Convert(request_.file);
}

// `input` may be a copy of the request's file; device, card and direction still come from the
// request.
std::string ModuleSelector::Convert(const std::string& input) {
    if (chosen_ == nullptr) return {};
    std::string output;
    lastResult_ = request_.exportMode ? host_.Export(*chosen_, request_.device, input, request_.card, output)
                                      : host_.Import(*chosen_, request_.device, input, request_.card, output);
    if (lastResult_ == 0) output.clear();
    return output;
}

// An empty `ask` takes the preselected row. A chooser that hands back kAsk has not decided, which
// counts as a cancel.
ModuleSelector::Outcome ChooseModule(ModuleSelector& selector, const ConvertRequest& request,
                                     const ModuleChooser& ask) {
    auto outcome = selector.Open(request);
    if (outcome == ModuleSelector::Outcome::kAsk) outcome = ask ? ask(selector) : selector.Accept();
    if (outcome == ModuleSelector::Outcome::kAsk) outcome = selector.Cancel();
    return outcome;
}

// equivalent() sees through links but finds no match when a file is missing; then the resolved
// paths are compared, and if resolving fails the normalized text, where "a/../b.pdb" equals
// "b.pdb".
bool SameFile(const std::string& a, const std::string& b) {
    const std::filesystem::path pa = platform::PathFromUtf8(a), pb = platform::PathFromUtf8(b);
    std::error_code ec;
    if (std::filesystem::equivalent(pa, pb, ec)) return true;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(pa, ea);
    const auto cb = std::filesystem::weakly_canonical(pb, eb);
    if (ea || eb) return pa.lexically_normal() == pb.lexically_normal();
    return ca == cb;
}

// A cancel, which includes no module taking the file, installs only a valid database file.
// Choosing "None" skips that check and passes the file on whatever it is.
InstallPlan PlanInstall(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask) {
    if (ChooseModule(selector, request, ask) != ModuleSelector::Outcome::kAccepted)
        return PlanInstallUnchanged(request.file);
    if (selector.Chosen() == nullptr) return PlanForImport(request.file, nullptr, {});
    auto folder = ConversionFolder::ForCopyOf(request.file);
    if (!folder) return PlanInstallUnchanged(request.file);
    return PlanForImport(request.file, folder, selector.Convert(folder->Input()));
}

InstallPlan PlanForImport(const std::string& file, const std::shared_ptr<ConversionFolder>& folder,
                          const std::string& converted) {
    InstallPlan plan;
    plan.action = InstallPlan::Action::kInstallUnchanged;
    plan.file = file;
    // A module naming its input as its output wrote nothing new.
    if (converted.empty() || SameFile(converted, file) || (folder && SameFile(converted, folder->Input())))
        return plan;
    plan.action = InstallPlan::Action::kInstallConverted;
    plan.file = converted;
    // Sharing the folder keeps it on disk while the plan is held. For a result written elsewhere
    // it is not attached and goes away with the caller's pointer.
    if (folder && folder->Holds(converted)) plan.folder = folder;
    return plan;
}

InstallPlan PlanInstallUnchanged(const std::string& file) {
    InstallPlan plan;
    palm::PalmDbFile db;
    if (db.Open(file) == 1) {
        plan.action = InstallPlan::Action::kInstallUnchanged;
        plan.file = file;
    } else {
        plan.action = InstallPlan::Action::kSkip;
        plan.message = palm::FormatString(palm::str::kCannotInstall, {file});
    }
    return plan;
}

DownloadOutcome FinishDownload(ModuleSelector& selector, const ConvertRequest& request,
                               const ModuleChooser& ask) {
    DownloadOutcome out;
    out.kept = request.file;
    if (ChooseModule(selector, request, ask) != ModuleSelector::Outcome::kAccepted) return out;
    if (selector.Chosen() == nullptr) return out;
    auto folder = ConversionFolder::ForCopyOf(request.file);
    if (!folder) return out;
    const std::string converted = selector.Convert(folder->Input());
    // The folder is deleted when this function returns, so OutcomeOfExport has to move the result
    // out before then.
    return OutcomeOfExport(request.file, *folder, converted, selector.LastResult());
}

// No path: the download stays, with a message only for a negative result. A path naming the input:
// the download itself is the result. Otherwise the new file is kept and the download removed.
DownloadOutcome OutcomeOfExport(const std::string& file, const ConversionFolder& folder,
                                const std::string& converted, std::int32_t result) {
    DownloadOutcome out;
    out.kept = file;
    if (converted.empty()) {
        if (result < 0) out.message = palm::FormatString(palm::str::kConversionFailed, {file, result});
        return out;
    }
    out.converted = true;
    // A module naming its input as its output: the downloaded file is the result.
    if (SameFile(converted, folder.Input()) || SameFile(converted, file)) return out;
    std::error_code ec;
    if (folder.Holds(converted)) {
        const std::filesystem::path from = platform::PathFromUtf8(converted);
        const std::filesystem::path target =
            platform::MoveToFreeName(from, platform::PathFromUtf8(file).parent_path(), from.filename());
        if (target.empty()) {
            out.converted = false;
            return out;
        }
        out.kept = platform::Utf8FromPath(target);
    } else {
        // Written somewhere else by the module itself.
        out.kept = converted;
    }
    // Removed last, once the result has its final place, so a failed move does not cost the
    // download.
    std::filesystem::remove(platform::PathFromUtf8(file), ec);
    return out;
}

std::shared_ptr<ConversionFolder> ConversionFolder::ForCopyOf(const std::string& file) {
    const std::filesystem::path base = platform::PathFromUtf8(platform::GetTempFolder());
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::error_code ec;
    for (int attempt = 0; attempt < 32; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tallow-convert-%08llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
        const std::filesystem::path folder = base / name;
        // create_directory is false when the name is taken: never reuse a folder.
        if (!std::filesystem::create_directory(folder, ec)) {
            // A real error, such as a missing temp folder, would likely meet the next name too, so
            // only a taken name is tried again.
            if (ec) return nullptr;
            continue;
        }
        // Owned before the copy starts, so a failed copy removes the folder on return.
        std::shared_ptr<ConversionFolder> made(new ConversionFolder(folder));
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
        const std::filesystem::path source = platform::PathFromUtf8(file);
        // The copy keeps the file's name because a module may derive its output name from it; a
        // result written beside the copy lands in this folder.
        const std::filesystem::path copy = folder / source.filename();
        if (!std::filesystem::copy_file(source, copy, std::filesystem::copy_options::none, ec) || ec)
            return nullptr;
        made->input_ = platform::Utf8FromPath(copy);
        return made;
    }
    return nullptr;
}

ConversionFolder::~ConversionFolder() {
    Remove();
}

// The flag lets RemoveAll and later the destructor both call this. Errors are ignored and not
// retried.
void ConversionFolder::Remove() {
    if (removed_ || folder_.empty()) return;
    removed_ = true;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// Both paths are resolved first, as the temp folder may be reached through a link. For the folder
// /tmp/c, /tmp/c/a.prc gives "a.prc" and is inside; /tmp/d/a.prc gives "../d/a.prc" and the folder
// itself ".", both not inside.
bool ConversionFolder::Holds(const std::string& path) const {
    std::error_code ec;
    const auto inside = std::filesystem::weakly_canonical(platform::PathFromUtf8(path), ec);
    if (ec) return false;
    const auto root = std::filesystem::weakly_canonical(folder_, ec);
    if (ec) return false;
    const auto rel = inside.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

TemporaryFiles::~TemporaryFiles() {
    RemoveAll();
}

void TemporaryFiles::Add(const std::string& path) {
    if (!path.empty()) paths_.insert(path);
}

void TemporaryFiles::Keep(std::shared_ptr<ConversionFolder> folder) {
    if (folder) folders_.push_back(std::move(folder));
}

// Deletes the folders even while an InstallPlan still shares them, so the files of those plans
// must no longer be needed. Clearing the lists makes a second call do nothing.
void TemporaryFiles::RemoveAll() {
    for (const auto& p : paths_) {
        std::error_code ec;
        std::filesystem::remove(platform::PathFromUtf8(p), ec);
    }
    paths_.clear();
    for (const auto& f : folders_) f->Remove();
    folders_.clear();
}

}  // namespace modhost
