# cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=name.h -DNAMESPACE=ns -DSYMBOL=kName -P embed_bytes.cmake
# Writes the bytes of INPUT as the definitions of ns::kName[] and
# ns::kNameSize, which HEADER declares (the handheld programs the modules
# copy).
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
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "const std::uint8_t ${SYMBOL}[] = {\n    ${_bytes}\n};\n"
  "const std::size_t ${SYMBOL}Size = ${_size};\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
