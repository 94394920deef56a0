#pragma once
// The container program (a resource database) that every container is a
// copy of; its bytes are generated into container_template.cpp at build time.

#include <cstddef>
#include <cstdint>

namespace container {

extern const std::uint8_t kTemplate[];
extern const std::size_t kTemplateSize;

}  // namespace container
