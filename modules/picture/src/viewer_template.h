#pragma once
// The picture viewer program the import copies (a resource database file's
// bytes, the module's "MYVIEWER" 130); generated into viewer_template.cpp
// at build time.

#include <cstddef>
#include <cstdint>

namespace picture {

extern const std::uint8_t kViewerTemplate[];
extern const std::size_t kViewerTemplateSize;

}  // namespace picture
