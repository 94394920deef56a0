// tallow-cli convert: runs a conversion module on a desktop file without a
// handheld (the device description is empty, as before any connection).

#include <modhost/host.h>
#include <modhost/selector.h>
#include <modhost/terminal_chooser.h>
#include <palmdata/strings.h>
#include <platform/folders.h>
#include <platform/free_name.h>
#include <platform/settings_store.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "command.h"

namespace {

// Runs one conversion module on a single desktop file and prints the path of the result. The
// arguments are checked first, then the input goes through a staging copy, a module is taken by
// name or through the selector, and the file it wrote is moved beside the original. Both routes
// fill the same three values, used, result and written, so the checks that follow them are shared.
int RunConvert(const std::vector<std::string>& args) {
    std::string mode, file, module_name;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // As the last word, --module fails this test and is treated as a plain word: after "import
        // a.txt" it is reported as an unexpected argument. When the option is given twice, the
        // later name wins.
        if (args[i] == "--module" && i + 1 < args.size()) {
            module_name = args[++i];
        } else if (mode.empty()) {
            mode = args[i];
        } else if (file.empty()) {
            file = args[i];
        } else {
            cli::PrintError("convert", "unexpected argument \"" + args[i] + "\"");
            return cli::kExitUsage;
        }
    }
    if ((mode != "import" && mode != "export") || file.empty()) {
        cli::PrintError("convert", "usage: tallow-cli convert import|export FILE [--module NAME]");
        return cli::kExitUsage;
    }
    // With an error code passed in, a failed status query returns false instead of throwing, so it
    // also ends as "no such file".
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        cli::PrintError("convert", "no such file: " + file);
        return cli::kExitNotFound;
    }
    // Modules write next to the input and hand back full paths.
    file = std::filesystem::absolute(file, ec).string();

    platform::SettingsStore settings("orbelan", "Tallowmere");
    if (auto report = modhost::CrashReport(settings)) std::cerr << "tallow-cli: warning: " << *report << "\n";
    modhost::ModuleHost host(settings);
    host.LoadDefaultModules();

    // The module works on a copy in a private folder, where it writes its
    // result; the result then joins the original under a free name, so a
    // file of that name the user already had is never overwritten.
    const std::string original = file;
    auto staging = modhost::ConversionFolder::ForCopyOf(file);
    // Without a staging folder, file keeps its absolute path, the module is given the original
    // itself, and the move near the end is skipped.
    if (staging) file = staging->Input();

    modhost::ConvertRequest request;
    request.file = file;
    request.exportMode = mode == "export";

    std::string written;
    std::int32_t result = 0;
    std::string used;
    if (!module_name.empty()) {
        modhost::ConversionModule* module = host.Find(module_name);
        if (module == nullptr) {
            cli::PrintError("convert",
                            "no conversion module named \"" + module_name + "\" (see tallow-cli modules)");
            return cli::kExitNotFound;
        }
        used = host.GetName(*module);
        const std::int32_t accepts = request.exportMode ? host.TestExport(*module, "", file, 0, 0, 0)
                                                        : host.TestImport(*module, "", file, 0);
        // Only a positive answer counts as acceptance; zero and negative values both stop here,
        // before anything is converted.
        if (accepts <= 0) {
            cli::PrintError("convert", used + " does not " + mode + " " + file);
            return cli::kExitFailure;
        }
        result = request.exportMode ? host.Export(*module, "", file, 0, written)
                                    : host.Import(*module, "", file, 0, written);
    } else {
        modhost::ModuleSelector selector(host, platform::ModuleFolders());
        if (modhost::ChooseModule(selector, request, modhost::InteractiveChooser()) !=
            modhost::ModuleSelector::Outcome::kAccepted) {
            // Two endings meet here and the rows tell them apart: no rows means that no module
            // takes the file, otherwise the choice was not accepted.
            cli::PrintError("convert",
                            selector.Rows().empty() ? "no conversion module takes " + file : "cancelled");
            return selector.Rows().empty() ? cli::kExitNotFound : cli::kExitFailure;
        }
        used = selector.Chosen() ? host.GetName(*selector.Chosen()) : "";
        written = selector.Convert();
        result = selector.LastResult();
    }
    // Only negative codes are failures. Zero and above go on to the next check, which still
    // refuses a conversion that names no written file.
    if (result < 0) {
        cli::PrintError("convert",
                        used + ": " + palm::FormatString(palm::str::kConversionFailed, {file, result}));
        return cli::kExitFailure;
    }
    if (written.empty()) {
        cli::PrintError("convert", used + " wrote nothing for " + file);
        return cli::kExitFailure;
    }
    // A result written outside the staging folder stays where it is and its path is printed
    // unchanged.
    if (staging && staging->Holds(written)) {
        const std::filesystem::path from(written);
        // The name may change on the way, so the printed path must be the one returned here, not
        // the staging path.
        written =
            platform::MoveToFreeName(from, std::filesystem::path(original).parent_path(), from.filename())
                .string();
        if (written.empty()) {
            cli::PrintError("convert", "cannot move the result next to " + original);
            return cli::kExitFailure;
        }
    }
    std::printf("%s\n", written.c_str());
    return cli::kExitOk;
}

}  // namespace

TALLOW_CLI_COMMAND("convert", "import|export FILE [--module NAME]",
                   "convert a desktop file to a handheld database (import) or back (export) with a module",
                   RunConvert);
