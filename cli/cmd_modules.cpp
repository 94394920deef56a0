// tallow-cli modules: the conversion modules found, and their options.

#include <modhost/host.h>
#include <palmdata/strings.h>
#include <platform/folders.h>
#include <platform/settings_store.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "command.h"

namespace {

// Lists the conversion modules, or sets and shows the options of one of them. RunModules opens the
// settings, prints a stored crash report if there is one, creates the ModuleHost and chooses
// ListModules or Configure by the first argument. Both of these load the default modules
// themselves, and must do so before they ask the host for its modules. Configure writes to the
// store of the chosen module and then reads the options back from it.
void WarnAboutCrash(const platform::SettingsStore& settings) {
    if (auto report = modhost::CrashReport(settings)) std::cerr << "tallow-cli: warning: " << *report << "\n";
}

// True only when the whole text is a decimal number that fits 32 bits: "-5" passes; "", "+5",
// "12x" and "3000000000" do not. On false, value may still have changed ("12x" leaves 12 in it),
// so use it only after true.
bool ParseNumber(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int ListModules(modhost::ModuleHost& host, bool json) {
    // Loading stands on the left of && so that it runs for the plain list too. With --json, an
    // empty result is still valid JSON, but the exit code says nothing was found.
    if (host.LoadDefaultModules() == 0 && json) {
        std::printf("[]\n");
        return cli::kExitNotFound;
    }
    if (json) {
        std::printf("[");
        // Empty before the first module and a comma before each later one, so no comma trails the
        // last.
        const char* sep = "";
        for (const auto& m : host.Modules()) {
            std::printf("%s\n  {\"name\": %s, \"description\": %s, \"version\": %s, \"file\": %s}", sep,
                        Json(host.GetName(*m)).c_str(), Json(host.GetDescription(*m)).c_str(),
                        Json(host.GetVersion(*m)).c_str(), Json(m->File().string()).c_str());
            sep = ",";
        }
        std::printf("\n]\n");
        return cli::kExitOk;
    }
    if (host.Modules().empty()) {
        std::cerr << "tallow-cli modules: no conversion modules found in:";
        for (const auto& f : platform::ModuleFolders()) std::cerr << " " << f.string();
        std::cerr << "\n";
        return cli::kExitNotFound;
    }
    std::printf("%-20s %-36s %-8s %s\n", palm::LoadString(palm::str::kModuleName).c_str(),
                palm::LoadString(palm::str::kModuleDescription).c_str(),
                palm::LoadString(palm::str::kModuleVersion).c_str(), "File");
    for (const auto& m : host.Modules())
        std::printf("%-20s %-36s %-8s %s\n", host.GetName(*m).c_str(), host.GetDescription(*m).c_str(),
                    host.GetVersion(*m).c_str(), m->File().string().c_str());
    return cli::kExitOk;
}

// args still begins with "configure" itself: the name is args[1] and the pairs start at args[2].
int Configure(modhost::ModuleHost& host, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        cli::PrintError("modules", "usage: tallow-cli modules configure NAME [KEY=VALUE...]");
        return cli::kExitUsage;
    }
    host.LoadDefaultModules();
    modhost::ConversionModule* module = host.Find(args[1]);
    if (module == nullptr) {
        cli::PrintError("modules", "no conversion module named \"" + args[1] + "\" (see tallow-cli modules)");
        return cli::kExitNotFound;
    }
    auto store = modhost::OpenModuleSettings(*module);
    // Remembered instead of returned at once, so the current options are still printed before the
    // command ends with kExitFailure.
    bool unsupported = false;
    if (args.size() == 2) {
        // No values given: the module's own options window, where there is one.
        if (host.Configure(*module) < 0) {
            std::cerr << "tallow-cli modules: " << palm::LoadString(palm::str::kNotSupported) << "\n";
            unsupported = true;
        }
    }
    // Pairs are stored one by one in the order given; a malformed one ends the command after those
    // before it have been stored.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            cli::PrintError("modules", "expected KEY=VALUE, got \"" + args[i] + "\"");
            return cli::kExitUsage;
        }
        // Splits at the first "=", so a=b=c sets a to "b=c". An empty value is allowed and is
        // stored as text.
        const std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
        std::int32_t number;
        // The form of the value decides its type: compress=0 is stored as a number, compress=no as
        // text.
        const bool ok = ParseNumber(value, number)
                            ? store->SetNumber(modhost::kModuleOptionsSection, key, number)
                            : store->SetText(modhost::kModuleOptionsSection, key, value);
        if (!ok) {
            cli::PrintError("modules", "cannot write " + store->File().string());
            return cli::kExitFailure;
        }
    }
    // What the module will read now.
    std::printf("%s options (%s):\n", host.GetName(*module).c_str(), store->File().string().c_str());
    for (const auto& key : store->ValueNames(modhost::kModuleOptionsSection)) {
        // "\x01" is the fallback that marks a key without text, which is then read as a number. An
        // empty string could not serve, since it is a value a user can set.
        const std::string text = store->GetText(modhost::kModuleOptionsSection, key, "\x01");
        if (text != "\x01")
            std::printf("  %s=%s\n", key.c_str(), text.c_str());
        else
            std::printf("  %s=%d\n", key.c_str(), store->GetNumber(modhost::kModuleOptionsSection, key, 0));
    }
    return unsupported ? cli::kExitFailure : cli::kExitOk;
}

int RunModules(const std::vector<std::string>& args) {
    platform::SettingsStore settings("orbelan", "Tallowmere");
    WarnAboutCrash(settings);
    modhost::ModuleHost host(settings);
    if (args.empty()) return ListModules(host, false);
    // Accepted only as the sole argument; with anything after it, "--json" ends up as an unknown
    // sub-command.
    if (args.size() == 1 && args[0] == "--json") return ListModules(host, true);
    if (args[0] == "configure") return Configure(host, args);
    cli::PrintError("modules", "unknown sub-command \"" + args[0] + "\"");
    return cli::kExitUsage;
}

}  // namespace

TALLOW_CLI_COMMAND("modules", "[--json] | configure NAME [KEY=VALUE...]",
                   "list the conversion modules, or set a module's options (compress=0, txtonly=0 ...)",
                   RunModules);
