# vantra-seg run as a user runs it, on the generated demo scene and models, and on bad
# input. Each test runs tests/scripts/seg_tool_check.cmake, which starts the tool (through
# the emulator in a cross build) and checks its exit status, its output and its files.
# The demo models are replay models, so these need the host NPU runtime.

# test_seg_tool checks pieces of the tools' library without starting a program.
target_link_libraries(test_seg_tool PRIVATE vantra_tools)

if(TARGET vantra-seg AND TARGET vantra_demo AND TARGET vantra_hostnpu)
  set(SEG_TOOL_TMP ${CMAKE_CURRENT_BINARY_DIR}/tmp/seg_tool)
  set(SEG_TOOL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/seg_tool_check.cmake)
  set(SEG_TOOL_DEMO ${VANTRA_DEMO_DIR})

  # seg_tool_case(NAME EXIT_CODE STDERR_REGEX ARG...): the tool's arguments, joined with
  # "|" on the way to the script. An empty STDERR_REGEX means: standard error stays empty.
  function(seg_tool_case name exit_code stderr_regex)
    string(JOIN "|" args ${ARGN})
    add_test(NAME seg_tool_${name}
             COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:vantra-seg>"
                     "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DARGS=${args}"
                     "-DEXIT_CODE=${exit_code}" "-DSTDERR_REGEX=${stderr_regex}"
                     "-DWORK=${SEG_TOOL_TMP}/${name}" ${SEG_TOOL_EXTRA_${name}}
                     -P ${SEG_TOOL_SCRIPT})
  endfunction()

  # The demo, as scripts/demo.sh runs it: three objects whose boxes are the shapes'
  # bounding boxes in vantra-demo-gen (circle centre 176,176 radius 96; rectangle
  # 352..576 x 64..224; triangle 320..608 x 256..448), and masks whose areas are within 4 %
  # of the shapes' areas (pi 96^2 = 28953, 224 x 160 = 35840, 288 x 192 / 2 = 27648).
  set(SEG_TOOL_EXPECTED
      "-DEXPECT_JSON=0:80,80,192,192:28953|1:352,64,224,160:35840|2:320,256,288,192:27648")
  set(SEG_TOOL_EXTRA_demo_two_output ${SEG_TOOL_EXPECTED} "-DEXPECT_LABELS=circle|rectangle|triangle"
      "-DSTDOUT_REGEX=3 objects\n.*  0      0  circle     +0\\.900  80, 80, 192, 192 ")
  seg_tool_case(demo_two_output 0 ""
                --model ${SEG_TOOL_DEMO}/demo-two-output.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.png
                --labels ${SEG_TOOL_DEMO}/demo-labels.txt
                --out @WORK@/overlay.png --json @WORK@/result.json)
  # Without a label file the labels are the library's class_N; JPEG input; repeated runs.
  set(SEG_TOOL_EXTRA_demo_thirteen_output ${SEG_TOOL_EXPECTED} "-DEXPECT_LABELS=class_0|class_1|class_2"
      "-DSTDOUT_REGEX=  2      2  class_2  +0\\.800  320, 256, 288, 192 .*timings over 2 runs")
  seg_tool_case(demo_thirteen_output 0 ""
                --model ${SEG_TOOL_DEMO}/demo-thirteen-output.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.jpg
                --repeat 2 --json @WORK@/result.json --out=@WORK@/overlay.png)
  # A confidence threshold above every score: no objects, and an empty detection list.
  set(SEG_TOOL_EXTRA_no_objects "-DEXPECT_JSON=" "-DSTDOUT_REGEX=\n0 objects\n")
  seg_tool_case(no_objects 0 ""
                --model ${SEG_TOOL_DEMO}/demo-two-output.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.png
                --conf 0.95 --json @WORK@/result.json)

  # --check: both mask paths of the library agree on the demo scene, for both layouts.
  foreach(layout two-output thirteen-output)
    set(SEG_TOOL_EXTRA_check_${layout}
        "-DSTDOUT_REGEX=check: the fast and the reference mask paths agree \\(3 objects, every field and mask byte\\)")
    seg_tool_case(check_${layout} 0 ""
                  --model ${SEG_TOOL_DEMO}/demo-${layout}.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.png --check)
  endforeach()

  # --quiet: the library's lines are gone, the tool's table stays. The line the library
  # prints when it is loaded goes too, through the tool starting itself again with the
  # switch set; under user-mode emulation that restart is impossible (the emulator cannot
  # execute a foreign program), so there that one line may stay.
  set(quiet_load_line "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(quiet_load_line "(failed to open /dev/dri/card0\n)?")
  endif()
  set(SEG_TOOL_EXTRA_quiet "-DSTDOUT_REGEX=^${quiet_load_line}\nvantra-seg: model .*3 objects\n")
  seg_tool_case(quiet 0 ""
                --model ${SEG_TOOL_DEMO}/demo-two-output.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.png --quiet)

  set(SEG_TOOL_EXTRA_help "-DSTDOUT_REGEX=usage: vantra-seg --model FILE --image FILE.*--repeat N")
  seg_tool_case(help 0 "" --help)

  # Every bad input: exit status 1 (files, model, inference) or 2 (command line) and one
  # line on standard error.
  set(model ${SEG_TOOL_DEMO}/demo-two-output.vnpu)
  set(scene ${SEG_TOOL_DEMO}/demo-scene.png)
  seg_tool_case(missing_model 1 "^vantra-seg: cannot read model '.*/missing\\.vnpu': No such file or directory$"
                --model @WORK@/missing.vnpu --image ${scene})
  seg_tool_case(rejected_model 1 "^vantra-seg: the runtime did not accept model '.*README\\.md' \\(vantra_create returned -2\\)$"
                --model ${CMAKE_SOURCE_DIR}/README.md --image ${scene})
  seg_tool_case(missing_image 1 "^vantra-seg: cannot read image '.*/missing\\.png': No such file or directory$"
                --model ${model} --image @WORK@/missing.png)
  seg_tool_case(image_is_directory 1 "^vantra-seg: cannot read image '.*': is a directory$"
                --model ${model} --image ${SEG_TOOL_DEMO})
  seg_tool_case(undecodable_image 1 "^vantra-seg: cannot decode image '.*README\\.md': not a JPEG or PNG file the library can read$"
                --model ${model} --image ${CMAKE_SOURCE_DIR}/README.md)
  seg_tool_case(missing_labels 1 "^vantra-seg: cannot read label file '.*/missing\\.txt': No such file or directory$"
                --model ${model} --image ${scene} --labels @WORK@/missing.txt)
  seg_tool_case(unwritable_overlay 1 "^vantra-seg: cannot write overlay '.*/no/such/folder/o\\.png'$"
                --model ${model} --image ${scene} --out @WORK@/no/such/folder/o.png)
  seg_tool_case(unwritable_json 1 "^vantra-seg: cannot write JSON file '.*/no/such/folder/r\\.json'$"
                --model ${model} --image ${scene} --json @WORK@/no/such/folder/r.json)
  seg_tool_case(bad_threshold 2 "^vantra-seg: option --nms needs a number from 0 to 1, not '1\\.5'$"
                --model ${model} --image ${scene} --nms 1.5)
  seg_tool_case(unknown_option 2 "^vantra-seg: unknown option '--colour' \\(see --help\\)$"
                --model ${model} --image ${scene} --colour)
  seg_tool_case(missing_value 2 "^vantra-seg: option --repeat needs a value$"
                --model ${model} --image ${scene} --repeat)
  set_tests_properties(seg_tool_demo_two_output seg_tool_demo_thirteen_output PROPERTIES TIMEOUT 600)
endif()
