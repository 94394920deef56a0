#pragma once
// WorkList: the ordered texts of one operation (database names, desktop file
// paths, card paths) with a cursor that the worker moves and the progress
// display reads. An item that stands for a row or a volume carries that
// number beside its text, and the bare name or path it is about: workers
// read those, the text is only shown.
//
// Threads: the user-interface thread fills the list before a worker starts;
// while the worker runs only the cursor changes. Cursor() and Current() may be
// called from another thread at any time (the cursor is one atomic word; the
// texts do not change while a worker runs).

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace device {

class WorkList {
  public:
    WorkList() = default;
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;

    // Appends a copy of text; when the list was empty the cursor becomes 0.
    void Add(std::string text);
    // Appends an item that stands for number `number` (a row index, a
    // volume index) about `subject` (a name or path), shown as `text`.
    void Add(std::string text, int number, std::string subject);
    // Appends the item of a row: shown as "[index] name".
    void AddRow(int index, const std::string& name);

    // The text at the cursor, or nothing when the cursor is negative or not
    // below Count() (for example after advancing past the last text).
    std::optional<std::string> Current() const;
    // The number and the subject of the item at the cursor (-1 and the text
    // for an item added without them); -1 and empty when there is none.
    int CurrentNumber() const;
    std::string CurrentSubject() const;

    // The cursor: -1 = none, Count() = one past the last text.
    int Cursor() const { return cursor_.load(std::memory_order_relaxed); }

    // Moves the cursor one on while it is below Count() (so it can stand one
    // past the last text) and returns Count().
    int Advance();

    // Cursor 0 when the list holds texts, else -1.
    void Rewind();

    int Count() const { return static_cast<int>(texts_.size()); }

    // Removes every text and leaves the cursor where it is: Current() then
    // yields nothing until texts are added and the list is rewound.
    void Clear();

    // All texts in order (for display and for the command line).
    const std::vector<std::string>& Texts() const { return texts_; }

  private:
    std::vector<std::string> texts_;
    std::vector<int> numbers_;
    std::vector<std::string> subjects_;
    std::atomic<int> cursor_{-1};
};

}  // namespace device
