/*
 * Keeps a list of work items in three parallel vectors, with an atomic cursor on the current one.
 * Adding appends to all three, so one index serves text, number and subject alike. The readers
 * check the cursor first and answer with no value, -1 or an empty string when it is out of range.
 * Advancing stops at the count, which is the finished position.
 */
#include "device/work_list.h"

namespace device {

void WorkList::Add(std::string text) {
    std::string subject = text;
    Add(std::move(text), -1, std::move(subject));
}

void WorkList::Add(std::string text, int number, std::string subject) {
    bool wasEmpty = texts_.empty();
    texts_.push_back(std::move(text));
    numbers_.push_back(number);
    subjects_.push_back(std::move(subject));
    // Later items leave the cursor alone: after two finished items it is 2, so a third becomes
    // current at once.
    if (wasEmpty) cursor_.store(0, std::memory_order_relaxed);
}

void WorkList::AddRow(int index, const std::string& name) {
    Add("[" + std::to_string(index) + "] " + name, index, name);
}

std::optional<std::string> WorkList::Current() const {
    int cursor = Cursor();
    if (cursor < 0 || cursor >= Count()) return std::nullopt;
    return texts_[static_cast<std::size_t>(cursor)];
}

int WorkList::CurrentNumber() const {
    int cursor = Cursor();
    if (cursor < 0 || cursor >= Count()) return -1;
    return numbers_[static_cast<std::size_t>(cursor)];
}

std::string WorkList::CurrentSubject() const {
    int cursor = Cursor();
    if (cursor < 0 || cursor >= Count()) return std::string();
    return subjects_[static_cast<std::size_t>(cursor)];
}

int WorkList::Advance() {
    int cursor = Cursor();
    if (cursor < Count()) cursor_.store(cursor + 1, std::memory_order_relaxed);
    return Count();
}

void WorkList::Rewind() {
    cursor_.store(texts_.empty() ? -1 : 0, std::memory_order_relaxed);
}

// The cursor keeps its old value here; the next Add finds the list empty and sets it to 0.
void WorkList::Clear() {
    texts_.clear();
    numbers_.clear();
    subjects_.clear();
}

}  // namespace device
