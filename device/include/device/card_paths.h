#pragma once
// Joining card paths to desktop folders safely.
//
// Card paths come from the handheld (folder listings) and from the user. A
// card path is joined to a desktop folder only when every component is an
// ordinary name: not empty, not "." or "..", without a desktop path
// separator or a zero byte. Whatever names a broken or malicious handheld
// reports, a download, backup or copy never writes outside the folder the
// user chose, and never through a symbolic link that leads out of it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// The components of a card path ("/PALM/Launcher/x.prc" or "PALM/x"), or
// nothing when one of them is unsafe for the desktop. A leading "/" is
// allowed; the root alone yields an empty list.
std::optional<std::vector<std::string>> SafeCardComponents(std::string_view cardPath);

// folder / the components of cardPath, or nothing when the card path is
// unsafe or the result would lie outside `folder` (through a symbolic link
// below it). The parent folders are not created.
std::optional<std::filesystem::path> SafeDesktopPath(const std::filesystem::path& folder,
                                                     std::string_view cardPath);

// Creates the parent folders of `path` below `folder` and checks, after
// each one exists, that it still lies inside `folder`. False when it would
// not or a folder cannot be created.
bool CreateParentsInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// A volume label as a desktop folder name: "Card" when empty; separators
// and zero bytes become "_", and "." or ".." becomes "Card".
std::string CardFolderName(const std::string& label);

}  // namespace device
