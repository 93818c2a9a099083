# The library's include graph: no include cycle, no arrow running back up a layer, every
# source file on a layer (scripts/layers.py draws it).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME structure_layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/layers.py --check)
endif()
