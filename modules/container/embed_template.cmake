# cmake -DINPUT=file.PRC -DOUTPUT=file.cpp -P embed_template.cmake
# Writes the bytes of INPUT as the definition of container::kTemplate.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
if(_size EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes a line keeps the file readable in a diff of the build tree.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"container_template.h\"\n\n"
  "namespace container {\n\n"
  "const std::uint8_t kTemplate[] = {\n    ${_bytes}\n};\n"
  "const std::size_t kTemplateSize = ${_size};\n\n"
  "}  // namespace container\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
