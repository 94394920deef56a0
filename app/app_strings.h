#pragma once
// Texts for the window: the string table as QString, and the conversion of
// handheld texts (8-bit Palm Latin, close to Windows-1252) at the GUI edge.

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

#include "palmdata/strings.h"

// String numbers by symbol: Str(str::kMenuFile).
namespace str = palm::str;

// The table text of string `id` (UTF-8 in the table).
QString Str(int id);
// printf-style formatting of string `id` with typed arguments (texts in UTF-8).
QString FormatStr(int id, std::initializer_list<palm::FormatArg> args);
// The first line of a command's string (the status-bar prompt) and the
// second (the tool tip); the prompt alone when there is no second line.
QString CommandPrompt(int id);
QString CommandTip(int id);
// A menu text with its accelerator part after the tab removed.
QString MenuText(int id);

// Handheld bytes (Palm Latin) to a QString, and back (characters outside the
// code page become '?').
QString PalmText(std::string_view bytes);
std::string PalmBytes(const QString& text);
// A four-character code as text, with non-printable bytes shown as they are.
QString FourCharText(std::uint32_t code);

// The caption of every message box.
QString AppTitle();
