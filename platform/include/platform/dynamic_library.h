#pragma once
// A loaded shared object; unloaded when the object goes.

#include <filesystem>
#include <string>

namespace platform {

// The file name extension of loadable libraries here (".so", ".dll").
extern const char kModuleExtension[];

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library; on failure returns false and sets `error`.
    bool Load(const std::filesystem::path& file, std::string* error = nullptr);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    template <typename F>
    F Function(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    const std::filesystem::path& File() const { return file_; }

  private:
    void* handle_ = nullptr;
    std::filesystem::path file_;
};

}  // namespace platform
