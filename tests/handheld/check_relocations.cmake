# Fails when an object of a handheld program needs an absolute address
# (relocations R_68K_32, R_68K_16, R_68K_8): the code must reach everything
# PC-relative. Run with -DOBJDUMP=... -DDIR=<build>/handheld.
file(GLOB objects ${DIR}/handheld_*/*.o)
if(NOT objects)
  message(FATAL_ERROR "no handheld objects below ${DIR}")
endif()
foreach(o ${objects})
  execute_process(COMMAND ${OBJDUMP} -r ${o} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${o}")
  endif()
  if(out MATCHES "R_68K_(32|16|8)[ \t]")
    message(FATAL_ERROR "${o} needs an absolute address:\n${out}")
  endif()
endforeach()
list(LENGTH objects n)
message(STATUS "${n} objects, all position-independent")
