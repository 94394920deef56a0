#pragma once
// The edited-file watch of the window: the document's watch of the file
// opened on the desktop, and the question asked when that file changed.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

// Asks whether the watched file `id` is to be taken back: its path, an empty
// line and `question` (an empty question asks the general reload question).
// False for an id that is no longer watched.
bool AskReload(std::uint32_t id, const QString& question, QWidget* parent);

// Renames the database in the database file `file` (a module's output of
// the edited file) to `name`: false, the file unchanged, when it is no
// database file or cannot be rewritten.
bool RenameConvertedDatabase(const std::string& file, const std::string& name);

// The box that asks (Yes/No; true for Yes); tests replace it.
using QuestionBox = std::function<bool(QWidget* parent, const QString& text)>;
QuestionBox& ReloadQuestionBox();
