#pragma once
// The edited-file watch of the window: the document's watch of the file
// opened on the desktop, and the question asked when that file changed.

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

// Asks whether the watched file `id` is to be taken back: its path, an empty
// line and `question` (an empty question asks the general reload question).
// False for an id that is no longer watched.
bool AskReload(std::uint32_t id, const QString& question, QWidget* parent);

// The box that asks (Yes/No; true for Yes); tests replace it.
using QuestionBox = std::function<bool(QWidget* parent, const QString& text)>;
QuestionBox& ReloadQuestionBox();
