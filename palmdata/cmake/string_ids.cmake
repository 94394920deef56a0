# Makes include/palmdata/string_ids.h in the build folder from the lines of
# the string table (src/strings/*.inc): every
#   TALLOW_STRING(61240, DeviceError, "English", "German", "French")
# becomes the enumerator str::kDeviceError = 61240, so a number is written
# once, next to its texts. Runs at configure time; a change of a table file
# configures again. The header is rewritten only when its text changes.
function(palmdata_string_ids out_dir)
  file(GLOB tables CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/strings/*.inc)
  list(SORT tables)
  set(enumerators "")
  foreach(table IN LISTS tables)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
    file(READ ${table} text)
    get_filename_component(layer ${table} NAME_WE)
    string(APPEND enumerators "    // ${layer}.inc\n")
    # Only the number and the symbol are matched, so texts with list
    # separators or brackets cannot disturb CMake's list handling.
    string(REGEX MATCHALL "TALLOW_STRING\\([0-9]+, [A-Za-z0-9_]+," lines "${text}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "TALLOW_STRING\\(([0-9]+), ([A-Za-z0-9_]+)," _ "${line}")
      string(APPEND enumerators "    k${CMAKE_MATCH_2} = ${CMAKE_MATCH_1},\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${out_dir}/palmdata/string_ids.h CONTENT [=[
#pragma once
// Generated from palmdata/src/strings/*.inc at configure time; edit those.
//
// The symbols of the string table's numbers. A plain enum, so a symbol
// passes wherever a string number is taken and a run of texts can be
// walked from its first one (kColumnName + column).

namespace palm::str {

enum StringId : int {
@enumerators@};

}  // namespace palm::str
]=] @ONLY)
endfunction()
