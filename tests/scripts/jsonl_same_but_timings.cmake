# Exit status 0 when the JSON Lines files A and B hold the same lines, byte for byte, once
# each line's "timings_ms" object is taken out; and at least one line.
#   cmake -DA=FILE -DB=FILE -P jsonl_same_but_timings.cmake
cmake_minimum_required(VERSION 3.19)
foreach(which A B)
  file(READ "${${which}}" text)
  string(REGEX REPLACE "\"timings_ms\":{[^}]*}," "" text "${text}")
  set(text_${which} "${text}")
endforeach()
if(text_A STREQUAL "")
  message(FATAL_ERROR "${A} holds no lines")
endif()
if(NOT text_A STREQUAL text_B)
  message(FATAL_ERROR "${A} and ${B} differ beyond their timings")
endif()
string(REGEX MATCHALL "\n" lines "${text_A}")
list(LENGTH lines count)
message(STATUS "${count} lines agree")
