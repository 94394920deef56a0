#include "device/work_list.h"

namespace device {

void WorkList::Add(std::string text) {
    bool wasEmpty = texts_.empty();
    texts_.push_back(std::move(text));
    if (wasEmpty) cursor_.store(0, std::memory_order_relaxed);
}

std::optional<std::string> WorkList::Current() const {
    int cursor = Cursor();
    if (cursor < 0 || cursor >= Count()) return std::nullopt;
    return texts_[static_cast<std::size_t>(cursor)];
}

int WorkList::Advance() {
    int cursor = Cursor();
    if (cursor < Count()) cursor_.store(cursor + 1, std::memory_order_relaxed);
    return Count();
}

void WorkList::Rewind() {
    cursor_.store(texts_.empty() ? -1 : 0, std::memory_order_relaxed);
}

void WorkList::Clear() {
    texts_.clear();
}

}  // namespace device
