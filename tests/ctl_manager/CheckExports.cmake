# The library shows exactly the functions its header declares for export (NAMES), under their C++
# names, each in the library's own version node XQK_GAMEPAD_CTL_<major>. PROBE is an object file
# that takes the address of each: it names every function as the declaration makes its symbol.
# Run: cmake -DLIBRARY=libXQK_Gamepad_ctl.so -DPROBE=ExportProbe.o -DNAMES="SPP_A;SPP_B" -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)

function(symbol_lines file out)
  execute_process(COMMAND nm -C ${ARGN} ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# What the header declares.
symbol_lines("${PROBE}" probe_lines --undefined-only)
set(expected)
foreach(line IN LISTS probe_lines)
  if(line MATCHES "^ *U ([A-Za-z_][A-Za-z0-9_]*)(\\(.*)$" AND CMAKE_MATCH_1 IN_LIST NAMES)
    list(APPEND expected "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(name IN LISTS NAMES)
  if(NOT expected MATCHES "(^|;)${name}\\(")
    message(FATAL_ERROR "${name}, declared for export, is no C++ function the probe refers to")
  endif()
endforeach()

# What the library shows.
symbol_lines("${LIBRARY}" library_lines -D --defined-only)
set(found)
set(unversioned)
foreach(line IN LISTS library_lines)
  # "<address> <type> <name>[@@<version node>]"; the node itself shows as an absolute symbol, and
  # the loader's own section markers are not exports.
  if(line MATCHES "^[0-9a-fA-F]+ A XQK_GAMEPAD_CTL_[0-9]+$")
    continue()
  endif()
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(.*)@@XQK_GAMEPAD_CTL_[0-9]+$")
      list(APPEND found "${CMAKE_MATCH_1}")
    elseif(NOT name MATCHES "^_(init|fini|edata|end|__bss_start)(@@.*)?$")
      list(APPEND unversioned "${name}")
    endif()
  endif()
endforeach()
if(unversioned)
  string(REPLACE ";" "\n  " u "${unversioned}")
  message(FATAL_ERROR "exports outside the version node XQK_GAMEPAD_CTL_<major>:\n  ${u}")
endif()

set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(extra ${found})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  string(REPLACE ";" "\n  " m "${missing}")
  string(REPLACE ";" "\n  " e "${extra}")
  message(FATAL_ERROR "exports differ from the header's declarations\nmissing:\n  ${m}\nnot declared:\n  ${e}")
endif()
