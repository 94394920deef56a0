#pragma once
// The desktop's knowledge of handheld files, per user: the MIME types of
// .prc, .pdb and .pqa files, the thumbnailer that shows their application
// icons, the launcher that offers "Install to handheld" for them and the
// "Open with" entry of their property window, and the program's icon.
// Installed below the user's data home where freedesktop file managers
// look for them:
//   mime/packages/tallowmere.xml           (then update-mime-database)
//   thumbnailers/tallowmere.thumbnailer
//   applications/tallowmere.desktop, tallowmere.properties.desktop
//                                          (then update-desktop-database)
//   icons/hicolor/<size>/apps/tallowmere.png, scalable/apps/tallowmere.svg
// `make install` puts the same files below the install prefix.

#include <filesystem>
#include <string>
#include <vector>

namespace shellext {

struct IntegrationSource {
    // The folder of the templates and icons (<data folder>/desktop).
    std::filesystem::path templates;
    // The programs the launcher and the thumbnailer entries run.
    std::filesystem::path program;
    std::filesystem::path thumbnailer;
};

// The program's own: templates in its data folder, the programs next to it.
IntegrationSource ProgramIntegrationSource();

// The data home of this user: $XDG_DATA_HOME (~/.local/share), or below
// TALLOW_HOME like every folder of the program.
std::filesystem::path UserDataHome();

// The files the install writes below a data home (for tests and the
// uninstall).
std::vector<std::filesystem::path> IntegrationFiles();

// Installs the files below `dataHome` and updates the desktop's caches
// there (when the update programs are present). "" when done, else what
// failed (files written up to then stay; an uninstall removes them).
std::string InstallDesktopIntegration(const IntegrationSource& source, const std::filesystem::path& dataHome);
// Removes them again with the caches that only they needed and the
// folders they leave empty; the desktop's caches are updated for what
// remains. "" when done, else what could not be removed.
std::string UninstallDesktopIntegration(const std::filesystem::path& dataHome);

// The switch of the window's menu: on installs, off uninstalls, for this
// user. "" when done, else the error.
std::string SwitchDesktopIntegration(bool on);

}  // namespace shellext
