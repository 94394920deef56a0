// The folder change notes of Windows come with no count that wine keeps
// exactly, so the saves are not counted here.

#include "../save_count.h"

namespace devtest {

std::optional<int> SavesOf(const std::filesystem::path&, const std::string&,
                           const std::function<void()>& work) {
    work();
    return std::nullopt;
}

}  // namespace devtest
