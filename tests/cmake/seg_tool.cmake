# vantra-seg run as a user runs it, on the generated demo scene and models, on folders,
# globs and videos made from it, and on bad input. Each test runs
# tests/scripts/seg_tool_check.cmake, which starts the tool (through the emulator in a cross
# build) and checks its exit status, its output and its files. The demo models are replay
# models, so these need the host NPU runtime. Two helpers of tests/seg_tool/ make input
# files (seg_tool_fixture) and read COCO results back (seg_tool_coco_check).

# test_seg_tool checks pieces of the tools' library without starting a program.
target_link_libraries(test_seg_tool PRIVATE vantra_tools)

if(TARGET vantra-seg AND TARGET vantra_demo AND TARGET vantra_hostnpu)
  set(SEG_TOOL_TMP ${CMAKE_CURRENT_BINARY_DIR}/tmp/seg_tool)
  set(SEG_TOOL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/seg_tool_check.cmake)
  set(SEG_TOOL_DEMO ${VANTRA_DEMO_DIR})

  set(SEG_TOOL_HELPERS ${CMAKE_CURRENT_LIST_DIR}/../seg_tool)
  add_executable(seg_tool_fixture ${SEG_TOOL_HELPERS}/seg_tool_fixture.cpp)
  target_link_libraries(seg_tool_fixture PRIVATE vantra_static)
  if(VANTRA_TOOLS_VIDEO)
    target_compile_definitions(seg_tool_fixture PRIVATE VANTRA_TOOLS_VIDEO=1)
    target_link_libraries(seg_tool_fixture PRIVATE ${OPENCV_VIDEOIO_LIB})
  endif()
  target_include_directories(seg_tool_fixture SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR})
  if(VANTRA_HAVE_IMGCODECS)
    target_compile_definitions(seg_tool_fixture PRIVATE VANTRA_HAVE_IMGCODECS=1)
  endif()
  add_executable(seg_tool_label_check ${SEG_TOOL_HELPERS}/label_check.cpp)
  target_include_directories(seg_tool_label_check SYSTEM PRIVATE ${NLOHMANN_JSON_INCLUDE_DIR})
  target_link_libraries(seg_tool_label_check PRIVATE vantra_opencv)
  string(JOIN "|" SEG_TOOL_LABEL_CHECK ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:seg_tool_label_check>)
  add_executable(seg_tool_coco_check ${SEG_TOOL_HELPERS}/coco_check.cpp)
  target_include_directories(seg_tool_coco_check PRIVATE ${SEG_TOOL_HELPERS}/..)
  target_include_directories(seg_tool_coco_check SYSTEM PRIVATE ${NLOHMANN_JSON_INCLUDE_DIR})
  # Commands for FIXTURE_n and AFTER_n, arguments joined with "|".
  string(JOIN "|" SEG_TOOL_FIXTURE ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:seg_tool_fixture>)
  string(JOIN "|" SEG_TOOL_COCO_CHECK ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:seg_tool_coco_check>)

  # seg_tool_case(NAME EXIT_CODE STDERR_REGEX ARG...): the tool's arguments, joined with
  # "|" on the way to the script. An empty STDERR_REGEX means: standard error stays empty.
  # SEG_TOOL_EXTRA_<NAME> adds settings for the script, SEG_TOOL_PROGRAM_<NAME> runs
  # another program than vantra-seg.
  function(seg_tool_case name exit_code stderr_regex)
    string(JOIN "|" args ${ARGN})
    set(program $<TARGET_FILE:vantra-seg>)
    if(DEFINED SEG_TOOL_PROGRAM_${name})
      set(program ${SEG_TOOL_PROGRAM_${name}})
    endif()
    add_test(NAME seg_tool_${name}
             COMMAND ${CMAKE_COMMAND} "-DTOOL=${program}"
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
  # Without a label file an 80-class model's labels are the COCO names; JPEG input;
  # repeated runs.
  set(SEG_TOOL_EXTRA_demo_thirteen_output ${SEG_TOOL_EXPECTED} "-DEXPECT_LABELS=person|bicycle|car"
      "-DSTDOUT_REGEX=  2      2  car  +0\\.800  320, 256, 288, 192 .*timings over 2 runs")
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

  # --quiet: the library's lines are gone, the one printed while it is loaded too; the
  # tool's table stays.
  set(SEG_TOOL_EXTRA_quiet "-DSTDOUT_REGEX=^\nvantra-seg: model .*3 objects\n")
  seg_tool_case(quiet 0 ""
                --model ${SEG_TOOL_DEMO}/demo-two-output.vnpu --image ${SEG_TOOL_DEMO}/demo-scene.png --quiet)

  set(SEG_TOOL_EXTRA_help "-DSTDOUT_REGEX=usage: vantra-seg --model FILE \\[options\\] INPUT.*--repeat N")
  seg_tool_case(help 0 "" --help)
  set(SEG_TOOL_EXTRA_version "-DSTDOUT_REGEX=^vantra-seg ${PROJECT_VERSION}\n$")
  seg_tool_case(version 0 "" --version --quiet)
  set(SEG_TOOL_PROGRAM_info_version $<TARGET_FILE:vantra-info>)
  # (vantra-info has no --quiet: the library's line at load may come first.)
  set(SEG_TOOL_EXTRA_info_version "-DSTDOUT_REGEX=(^|\n)vantra-info ${PROJECT_VERSION}\n$")
  seg_tool_case(info_version 0 "" --version)
  # vantra-info on a model: the library's lines at load, then what the model takes and gives.
  set(SEG_TOOL_PROGRAM_info_thirteen_output $<TARGET_FILE:vantra-info>)
  set(SEG_TOOL_EXTRA_info_thirteen_output
      "-DSTDOUT_REGEX=model input height=640, width=640, channel=3\nmodel: input 640 x 640 x 3, thirteen-output layout, 80 classes, prototypes 32 x 160 x 160, quantized outputs\n$")
  seg_tool_case(info_thirteen_output 0 "" ${SEG_TOOL_DEMO}/demo-thirteen-output.vnpu)

  set(model ${SEG_TOOL_DEMO}/demo-two-output.vnpu)
  set(scene ${SEG_TOOL_DEMO}/demo-scene.png)
  # A folder of three images (and a file that is none) as fixture steps: shots/a.png,
  # shots/b.jpg, shots/c.png, shots/notes.txt.
  set(SEG_TOOL_SHOTS
      "-DFIXTURE_1=${CMAKE_COMMAND}|-E|make_directory|@WORK@/shots"
      "-DFIXTURE_2=${CMAKE_COMMAND}|-E|copy|${scene}|@WORK@/shots/a.png"
      "-DFIXTURE_3=${CMAKE_COMMAND}|-E|copy|${SEG_TOOL_DEMO}/demo-scene.jpg|@WORK@/shots/b.jpg"
      "-DFIXTURE_4=${CMAKE_COMMAND}|-E|copy|${scene}|@WORK@/shots/c.png"
      "-DFIXTURE_5=${CMAKE_COMMAND}|-E|copy|${CMAKE_SOURCE_DIR}/README.md|@WORK@/shots/notes.txt")
  set(SEG_TOOL_SHOTS_OUT "-DEXPECT_FILES=out/a.png|out/a.json|out/b.png|out/b.json|out/c.png|out/c.json")

  # A folder and a quoted glob: the model loaded once, an overlay and a JSON document per
  # image, and a summary.
  set(SEG_TOOL_EXTRA_folder ${SEG_TOOL_SHOTS} ${SEG_TOOL_SHOTS_OUT} "-DJSON_FILE=out/b.json" ${SEG_TOOL_EXPECTED}
      "-DEXPECT_LABELS=circle|rectangle|triangle"
      "-DSTDOUT_REGEX=image .*/shots/a\\.png .*image .*/shots/b\\.jpg .*image .*/shots/c\\.png .*summary: 3 inputs run, 0 failed, 9 objects")
  seg_tool_case(folder 0 "" --model ${model} --labels ${SEG_TOOL_DEMO}/demo-labels.txt --quiet
                @WORK@/shots --out-dir @WORK@/out)
  set(SEG_TOOL_EXTRA_glob ${SEG_TOOL_SHOTS} ${SEG_TOOL_SHOTS_OUT} "-DSTDOUT_REGEX=summary: 3 inputs run, 0 failed, 9 objects")
  seg_tool_case(glob 0 "" --model ${model} --quiet --out-dir @WORK@/out @WORK@/shots/*g)

  # --json -: standard output is JSON Lines only, the library's lines (--verbose) and the
  # tool's report go to standard error.
  set(SEG_TOOL_EXTRA_json_lines ${SEG_TOOL_SHOTS} "-DJSONL_FILE=-" "-DJSONL_COUNT=3"
      "-DSTDERR_MATCH=model input num: 1, output num: 2.*image .*/shots/c\\.png .*summary: 3 inputs run"
      "-DSTDOUT_NOT_REGEX=model input num|failed to open|summary|wrote")
  seg_tool_case(json_lines 0 "" --model ${model} --image @WORK@/shots --json - --out-dir @WORK@/out --verbose)

  # An unreadable image among good ones: reported, counted, the others written, exit 1.
  set(SEG_TOOL_EXTRA_bad_among_good ${SEG_TOOL_SHOTS}
      "-DFIXTURE_6=${CMAKE_COMMAND}|-E|copy|${CMAKE_SOURCE_DIR}/README.md|@WORK@/shots/broken.png"
      "-DEXPECT_FILES=out/a.png|out/a.json|out/b.png|out/b.json|out/c.png|out/c.json"
      "-DSTDOUT_REGEX=summary: 3 inputs run, 1 failed, 9 objects")
  seg_tool_case(bad_among_good 1 "^vantra-seg: cannot decode image '.*/shots/broken\\.png': it is a text file, which the library does not decode \\(it reads JPEG, PNG, BMP, TIFF and WebP images\\)$"
                --model ${model} --quiet @WORK@/shots --out-dir @WORK@/out)

  # Grey and RGBA files are converted to RGB by the tool.
  set(SEG_TOOL_EXTRA_grey_and_rgba
      "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|grey|@WORK@/grey.png|${scene}"
      "-DFIXTURE_2=${SEG_TOOL_FIXTURE}|rgba|@WORK@/rgba.png|${scene}"
      "-DEXPECT_FILES=out/grey.png|out/rgba.png"
      "-DSTDOUT_REGEX=grey\\.png \\(640x480 GRAY8\\)\n3 objects.*rgba\\.png \\(640x480 RGBA8888\\)\n3 objects")
  seg_tool_case(grey_and_rgba 0 "" --model ${model} --quiet @WORK@/grey.png @WORK@/rgba.png --out-dir @WORK@/out)

  # --classes and --max-det; a label file with CR LF line ends and a blank last line.
  set(SEG_TOOL_EXTRA_classes "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|labels|@WORK@/labels.txt|circle|rectangle|triangle"
      "-DEXPECT_JSON=0:80,80,192,192:28953|2:320,256,288,192:27648" "-DEXPECT_LABELS=circle|triangle")
  seg_tool_case(classes 0 "" --model ${model} ${scene} --labels @WORK@/labels.txt --classes 0,2 --json @WORK@/result.json)
  set(SEG_TOOL_EXTRA_max_det "-DEXPECT_JSON=0:80,80,192,192:28953|1:352,64,224,160:35840" "-DEXPECT_LABELS=person|bicycle")
  seg_tool_case(max_det 0 "" --model ${model} ${scene} --max-det 2 --json @WORK@/result.json)

  # COCO results, numbered and from a ground truth: every result decodes back to the mask
  # of the run's JSON document (the two files of the demo scene share a name: demo-scene
  # and demo-scene-2).
  set(SEG_TOOL_EXTRA_coco_numbered
      "-DAFTER_1=${SEG_TOOL_COCO_CHECK}|@WORK@/results.json|1,2,3|1:@WORK@/out/demo-scene.json|2:@WORK@/out/demo-scene-2.json"
      "-DSTDOUT_REGEX=wrote .*/results\\.json \\(6 results\\)")
  seg_tool_case(coco_numbered 0 "" --model ${model} --quiet ${scene} ${SEG_TOOL_DEMO}/demo-scene.jpg
                --out-dir @WORK@/out --coco @WORK@/results.json)
  set(SEG_TOOL_EXTRA_coco_gt
      "-DAFTER_1=${SEG_TOOL_COCO_CHECK}|@WORK@/results.json|10,20,30|397133:@WORK@/out/demo-scene.json|42:@WORK@/out/demo-scene-2.json")
  seg_tool_case(coco_gt 0 "" --model ${SEG_TOOL_DEMO}/demo-thirteen-output.vnpu --quiet ${scene}
                ${SEG_TOOL_DEMO}/demo-scene.jpg --out-dir @WORK@/out --coco @WORK@/results.json
                --coco-gt ${SEG_TOOL_HELPERS}/coco_gt.json)

  # Videos: a short Motion JPEG AVI written by OpenCV, every second frame up to three: three
  # JSON lines and an annotated video of three frames. Without the video I/O the tool says
  # so.
  if(VANTRA_TOOLS_VIDEO)
    set(SEG_TOOL_EXTRA_video "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|video|@WORK@/clip.avi|${scene}|7"
        "-DJSONL_FILE=out/clip.jsonl" "-DJSONL_COUNT=3" "-DJSONL_FRAMES=0,2,4"
        "-DAFTER_1=${SEG_TOOL_FIXTURE}|frames|@WORK@/out/clip.avi|640|480|3"
        "-DSTDOUT_REGEX=clip\\.avi frame 0: 3 objects: person 0\\.90, bicycle 0\\.85, car 0\\.80\n.*clip\\.avi frame 4: .*summary: 3 inputs run, 0 failed, 9 objects")
    seg_tool_case(video 0 "" --model ${model} --quiet @WORK@/clip.avi --stride 2 --max-frames 3 --out-dir @WORK@/out)
    # A pool of three workers writes the JSON Lines of one context, apart from the timings:
    # a video and a folder, in input order.
    string(JOIN "|" SEG_TOOL_ONE_WORKER ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vantra-seg>
           --model ${model} --quiet @WORK@/clip.avi ${SEG_TOOL_DEMO} --workers 1 --json @WORK@/one.jsonl)
    set(SEG_TOOL_EXTRA_workers_same_lines "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|video|@WORK@/clip.avi|${scene}|12"
        "-DFIXTURE_2=${SEG_TOOL_ONE_WORKER}" "-DJSONL_FILE=three.jsonl" "-DJSONL_COUNT=14"
        "-DAFTER_1=${CMAKE_COMMAND}|-DA=@WORK@/one.jsonl|-DB=@WORK@/three.jsonl|-P|${CMAKE_CURRENT_LIST_DIR}/../scripts/jsonl_same_but_timings.cmake")
    seg_tool_case(workers_same_lines 0 "" --model ${model} --quiet @WORK@/clip.avi ${SEG_TOOL_DEMO} --workers 3
                  --json @WORK@/three.jsonl)
    # The moving demo through three workers on its clip: the lines of one context, byte for
    # byte but for the timings.
    set(moving ${SEG_TOOL_DEMO}/video)
    string(JOIN "|" SEG_TOOL_MOVING_ONE ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vantra-seg>
           --model ${moving}/demo-video-two-output.vnpu --quiet ${moving}/demo-video.avi --workers 1
           --json @WORK@/one.jsonl)
    set(SEG_TOOL_EXTRA_workers_moving_demo "-DFIXTURE_1=${SEG_TOOL_MOVING_ONE}" "-DJSONL_FILE=three.jsonl" "-DJSONL_COUNT=120"
        "-DAFTER_1=${CMAKE_COMMAND}|-DA=@WORK@/one.jsonl|-DB=@WORK@/three.jsonl|-P|${CMAKE_CURRENT_LIST_DIR}/../scripts/jsonl_same_but_timings.cmake")
    seg_tool_case(workers_moving_demo 0 "" --model ${moving}/demo-video-two-output.vnpu --quiet ${moving}/demo-video.avi
                  --workers 3 --json @WORK@/three.jsonl)
    # Tracking the moving demo through the pool: every object keeps its id (no ID switch)
    # and MOTA reaches 0.99 against the demo's ground truth.
    set(SEG_TOOL_EXTRA_track_moving_demo
        "-DSTDOUT_REGEX=tracking against .*demo-video-truth\\.jsonl: 120 frames \\(0 without ground truth\\)[^\n]*\n  MOTA (0\\.99[0-9]*|1\\.0000), IDF1 [0-9.]+, ID switches 0, ")
    seg_tool_case(track_moving_demo 0 "" --model ${moving}/demo-video-two-output.vnpu --quiet ${moving}/demo-video.avi
                  --track --eval ${moving}/demo-video-truth.jsonl)
    # The tracks of a pool are those of one context: the tracker takes the results in order.
    string(JOIN "|" SEG_TOOL_TRACK_ONE ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vantra-seg>
           --model ${moving}/demo-video-two-output.vnpu --quiet ${moving}/demo-video.avi --workers 1 --track
           --json @WORK@/one.jsonl)
    set(SEG_TOOL_EXTRA_track_workers_same_lines "-DFIXTURE_1=${SEG_TOOL_TRACK_ONE}" "-DJSONL_FILE=three.jsonl"
        "-DJSONL_COUNT=120"
        "-DAFTER_1=${CMAKE_COMMAND}|-DA=@WORK@/one.jsonl|-DB=@WORK@/three.jsonl|-P|${CMAKE_CURRENT_LIST_DIR}/../scripts/jsonl_same_but_timings.cmake")
    seg_tool_case(track_workers_same_lines 0 "" --model ${moving}/demo-video-two-output.vnpu --quiet
                  ${moving}/demo-video.avi --workers 3 --track --json @WORK@/three.jsonl)
    # A video and a folder are a tracker each (ids from 1 in both); only objects at or above
    # --conf are reported, with their ids; the annotated video is written whole.
    set(SEG_TOOL_EXTRA_track_video_and_folder ${SEG_TOOL_SHOTS}
        "-DFIXTURE_5=${SEG_TOOL_FIXTURE}|video|@WORK@/clip.avi|${scene}|3"
        "-DAFTER_1=${SEG_TOOL_FIXTURE}|frames|@WORK@/out/clip.avi|640|480|3"
        "-DEXPECT_FILES=out/clip.jsonl|out/a.png|out/c.json" "-DJSONL_FILE=-" "-DJSONL_COUNT=6"
        "-DSTDOUT_REGEX=^{[^\n]*\"frame\":0,[^\n]*\"label\":\"circle\",\"score\":0\\.9,\"track_id\":1,[^\n]*\"label\":\"rectangle\",\"score\":0\\.85,\"track_id\":2,[^\n]*\n.*\"frame\":2,[^\n]*\"track_id\":2,[^\n]*\n{\"model\"[^\n]*shots/a\\.png[^\n]*\"track_id\":1,[^\n]*\"track_id\":2,.*shots/c\\.png[^\n]*\"track_id\":1,"
        "-DSTDOUT_NOT_REGEX=triangle|\"track_id\":(null|[3-9])" "-DSTDERR_MATCH=summary: 6 inputs run, 0 failed, 12 objects")
    seg_tool_case(track_video_and_folder 0 "" --model ${model} --quiet @WORK@/clip.avi @WORK@/shots --track --conf 0.82
                  --labels ${SEG_TOOL_DEMO}/demo-labels.txt --out-dir @WORK@/out --json -)
    seg_tool_case(track_bad_truth 1 "^vantra-seg: cannot use track ground truth '.*README\\.md': line 1: not JSON$"
                  --model ${model} --quiet @WORK@/clip.avi --track --eval ${CMAKE_SOURCE_DIR}/README.md)
    seg_tool_case(track_refused_settings 2 "^vantra-seg: the tracker settings are refused: --tracker-low must not be above --tracker-high$"
                  --model ${model} --quiet ${SEG_TOOL_DEMO} --track --tracker-low 0.6 --tracker-high 0.5)
    seg_tool_case(video_unreadable 1 "^vantra-seg: cannot open video '.*README\\.md': not a video that OpenCV's video I/O can read$"
                  --model ${model} --quiet --video ${CMAKE_SOURCE_DIR}/README.md)
  else()
    seg_tool_case(video_unsupported 1 "^vantra-seg: cannot open video '.*clip\\.avi': this vantra-seg was built without OpenCV's video I/O"
                  --model ${model} --quiet @WORK@/clip.avi)
  endif()

  # Every bad input: exit status 1 (files, model, inference) or 2 (command line) and one
  # line on standard error.
  seg_tool_case(missing_model 1 "^vantra-seg: cannot read model '.*/missing\\.vnpu': No such file or directory$"
                --model @WORK@/missing.vnpu --image ${scene})
  seg_tool_case(rejected_model 1 "^vantra-seg: the runtime did not accept model '.*README\\.md' \\(vantra_create returned -2\\); this build runs on the host NPU runtime, which loads only replay models .*'vantra-demo-gen DIR'.*VANTRA_NPU_RECORD=FILE.*$"
                --model ${CMAKE_SOURCE_DIR}/README.md --image ${scene})
  set(SEG_TOOL_PROGRAM_info_rejected_model $<TARGET_FILE:vantra-info>)
  seg_tool_case(info_rejected_model 1 "^vantra-info: cannot load model .*README\\.md; this build runs on the host NPU runtime, which loads only replay models .*VANTRA_NPU_RECORD"
                ${CMAKE_SOURCE_DIR}/README.md)
  seg_tool_case(missing_image 1 "^vantra-seg: cannot read image '.*/missing\\.png': No such file or directory$"
                --model ${model} --image @WORK@/missing.png)
  seg_tool_case(folder_without_images 1 "^vantra-seg: no images or videos in folder '.*/tools'$"
                --model ${model} --image ${CMAKE_SOURCE_DIR}/tools)
  seg_tool_case(glob_without_matches 1 "^vantra-seg: no files match '.*/none/\\*\\.png'$"
                --model ${model} @WORK@/none/*.png)
  seg_tool_case(overlay_of_a_folder 2 "^vantra-seg: --out writes the overlay of one image, and the inputs are 2: give --out-dir DIR$"
                --model ${model} ${SEG_TOOL_DEMO} --out @WORK@/o.png)
  seg_tool_case(undecodable_image 1 "^vantra-seg: cannot decode image '.*README\\.md': it is a text file, which the library does not decode \\(it reads JPEG, PNG, BMP, TIFF and WebP images\\)$"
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

  # Writes that fail: an error line for each, exit status 1, never "wrote". A full device
  # (an overlay through a link to it, JSON Lines and COCO results written to it directly)
  # fails at the last bytes.
  set(SEG_TOOL_EXTRA_overlay_to_full_device "-DFIXTURE_1=${CMAKE_COMMAND}|-E|create_symlink|/dev/full|@WORK@/full.png"
      "-DSTDOUT_NOT_REGEX=wrote")
  seg_tool_case(overlay_to_full_device 1 "^vantra-seg: cannot write overlay '.*/full\\.png'$"
                --model ${model} --quiet ${scene} --out @WORK@/full.png)
  set(SEG_TOOL_EXTRA_results_to_full_device
      "-DSTDERR_MATCH=^vantra-seg: cannot write JSON file '/dev/full'\nvantra-seg: cannot write COCO results file '/dev/full'\n$"
      "-DSTDOUT_NOT_REGEX=wrote")
  seg_tool_case(results_to_full_device 1 "" --model ${model} --quiet ${scene} ${SEG_TOOL_DEMO}/demo-scene.jpg
                --json /dev/full --coco /dev/full)
  # Regular files that cannot grow past 16 KiB (a file size limit stands in for a full
  # file system): the JSON documents are written, the overlays are not, the overlay that
  # was there before is left as it was, and no temporary file stays behind.
  if(NOT CMAKE_CROSSCOMPILING)
    set(SEG_TOOL_PROGRAM_overlay_past_the_size_limit /bin/sh)
    set(SEG_TOOL_EXTRA_overlay_past_the_size_limit
        "-DFIXTURE_1=${CMAKE_COMMAND}|-E|make_directory|@WORK@/out"
        "-DFIXTURE_2=${CMAKE_COMMAND}|-E|copy|${CMAKE_SOURCE_DIR}/README.md|@WORK@/out/demo-scene.png"
        "-DSTDERR_MATCH=^vantra-seg: cannot write overlay '.*/out/demo-scene\\.png'\nvantra-seg: cannot write overlay '.*/out/demo-scene-2\\.png'\n$"
        "-DSTDOUT_REGEX=summary: 2 inputs run, 2 failed.*\nwrote 2 files to "
        "-DEXPECT_FILES=out/demo-scene.json|out/demo-scene-2.json" "-DEXPECT_ABSENT=out/demo-scene-2.png|out/.*"
        "-DAFTER_1=${CMAKE_COMMAND}|-E|compare_files|@WORK@/out/demo-scene.png|${CMAKE_SOURCE_DIR}/README.md")
    seg_tool_case(overlay_past_the_size_limit 1 ""
                  -c "trap '' XFSZ && ulimit -f 32 && exec \"\$0\" \"\$@\"" $<TARGET_FILE:vantra-seg>
                  --model ${model} --quiet ${scene} ${SEG_TOOL_DEMO}/demo-scene.jpg --out-dir @WORK@/out)
    # An annotated video cut short by the limit: found incomplete by its header, not kept.
    if(VANTRA_TOOLS_VIDEO)
      set(SEG_TOOL_PROGRAM_video_past_the_size_limit /bin/sh)
      set(SEG_TOOL_EXTRA_video_past_the_size_limit "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|video|@WORK@/clip.avi|${scene}|7"
          "-DEXPECT_FILES=out/clip.jsonl" "-DEXPECT_ABSENT=out/clip.avi|out/.*" "-DSTDOUT_REGEX=wrote 1 files to ")
      seg_tool_case(video_past_the_size_limit 1
                    "^vantra-seg: cannot write '.*/out/clip\\.avi': the video is incomplete \\([0-9]+ of [0-9]+ bytes\\)$"
                    -c "trap '' XFSZ && ulimit -f 200 && exec \"\$0\" \"\$@\"" $<TARGET_FILE:vantra-seg>
                    --model ${model} --quiet @WORK@/clip.avi --out-dir @WORK@/out)
    endif()
  endif()

  # Outputs that name an input or each other: refused before the model is loaded, exit 2,
  # and the input untouched.
  set(SEG_TOOL_EXTRA_overlay_over_its_image
      "-DFIXTURE_1=${CMAKE_COMMAND}|-E|copy|${scene}|@WORK@/in.png"
      "-DFIXTURE_2=${CMAKE_COMMAND}|-E|make_directory|@WORK@/sub"
      "-DAFTER_1=${CMAKE_COMMAND}|-E|compare_files|@WORK@/in.png|${scene}")
  seg_tool_case(overlay_over_its_image 2
                "^vantra-seg: --out '.*/sub/\\.\\./in\\.png' would replace the image '.*/in\\.png': give the output another name$"
                --model ${model} @WORK@/in.png --out @WORK@/sub/../in.png)
  set(SEG_TOOL_EXTRA_results_over_the_model
      "-DFIXTURE_1=${CMAKE_COMMAND}|-E|copy|${model}|@WORK@/m.vnpu"
      "-DAFTER_1=${CMAKE_COMMAND}|-E|compare_files|@WORK@/m.vnpu|${model}")
  seg_tool_case(results_over_the_model 2
                "^vantra-seg: --coco '.*/m\\.vnpu' would replace the model '.*/m\\.vnpu': give the output another name$"
                --model @WORK@/m.vnpu ${scene} --coco @WORK@/m.vnpu)
  seg_tool_case(outputs_with_one_name 2
                "^vantra-seg: --coco '.*/\\./r\\.json' and --json '.*/r\\.json' name the same file: give each output its own name$"
                --model ${model} ${scene} --json @WORK@/r.json --coco @WORK@/./r.json)
  set(SEG_TOOL_EXTRA_out_dir_over_the_inputs ${SEG_TOOL_SHOTS}
      "-DAFTER_1=${CMAKE_COMMAND}|-E|compare_files|@WORK@/shots/a.png|${scene}")
  seg_tool_case(out_dir_over_the_inputs 2
                "^vantra-seg: output '.*/shots/a\\.png' would replace an input: give --out-dir a folder of its own$"
                --model ${model} @WORK@/shots --out-dir @WORK@/shots)

  # Images beyond the pixel budget, by the size their header declares (here: no pixels
  # follow): refused before decoding, the run goes on with the others.
  set(SEG_TOOL_EXTRA_pixel_budget
      "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|png-header|@WORK@/bomb.png|18900|18900"
      "-DFIXTURE_2=${SEG_TOOL_FIXTURE}|jpeg-header|@WORK@/bomb.jpg|26700|26700"
      "-DSTDERR_MATCH=^vantra-seg: image '.*/bomb\\.png' is 18900x18900 \\(357210000 pixels\\), more than the 200000000 pixels an image may have \\(VANTRA_MAX_IMAGE_PIXELS\\)\nvantra-seg: image '.*/bomb\\.jpg' is 26700x26700 \\(712890000 pixels\\), more than the 200000000 pixels"
      "-DSTDOUT_REGEX=summary: 1 input run, 2 failed, 3 objects")
  seg_tool_case(pixel_budget 1 "" --model ${model} --quiet @WORK@/bomb.png ${scene} @WORK@/bomb.jpg)

  # Ground truth nested 100000 deep inside an image entry: one line, no stack overflow.
  set(SEG_TOOL_EXTRA_deep_coco_gt "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|nested-gt|@WORK@/deep.json|100000")
  seg_tool_case(deep_coco_gt 1 "^vantra-seg: cannot use COCO ground truth '.*/deep\\.json': nested deeper than 64 levels$"
                --model ${model} --quiet ${scene} --coco @WORK@/r.json --coco-gt @WORK@/deep.json)

  # A 40 MB label: the overlay draws its first 63 bytes (in well under the test's time).
  set(SEG_TOOL_EXTRA_long_label "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|long-label|@WORK@/labels.txt|40000000"
      "-DEXPECT_FILES=overlay.png" "-DSTDOUT_REGEX=  0      0  x+  +0\\.900 .*wrote .*/overlay\\.png")
  seg_tool_case(long_label 0 "" --model ${model} --quiet ${scene} --labels @WORK@/labels.txt --out @WORK@/overlay.png)
  set_tests_properties(seg_tool_long_label PROPERTIES TIMEOUT 60)
  # By default only the tool's own lines: none of the library's (its line at load, the
  # tensor dump, the image writer's and the timing lines); --verbose brings them back.
  set(SEG_TOOL_EXTRA_default_output
      "-DSTDOUT_REGEX=^\nvantra-seg: model .*3 objects\n.*timings \\(ms\\): preprocess"
      "-DSTDOUT_NOT_REGEX=failed to open|model input num|index=|write_image|FPS|data=0x")
  seg_tool_case(default_output 0 "" --model ${model} ${scene} --out @WORK@/overlay.png)
  set(SEG_TOOL_EXTRA_verbose "-DSTDOUT_REGEX=model input num: 1, output num: 2.*\nvantra-seg: model .*3 objects\n")
  seg_tool_case(verbose 0 "" --model ${model} ${scene} --verbose)
  set(SEG_TOOL_EXTRA_help_alone "-DSTDOUT_REGEX=^usage: vantra-seg ")
  seg_tool_case(help_alone 0 "" --help)

  # --save-txt and --save-crop: a YOLO label file that reads back as the JSON's masks, and a
  # crop per object in a folder per label.
  set(SEG_TOOL_EXTRA_labels_and_crops
      "-DEXPECT_FILES=out/labels/demo-scene.txt|out/crops/circle/demo-scene.png|out/crops/rectangle/demo-scene.png|out/crops/triangle/demo-scene.png"
      "-DAFTER_1=${SEG_TOOL_LABEL_CHECK}|@WORK@/out/labels/demo-scene.txt|@WORK@/out/demo-scene.json"
      "-DJSON_FILE=out/demo-scene.json" ${SEG_TOOL_EXPECTED})
  seg_tool_case(labels_and_crops 0 "" --model ${model} ${scene} --labels ${SEG_TOOL_DEMO}/demo-labels.txt
                --out-dir @WORK@/out --save-txt --save-crop)
  seg_tool_case(labels_without_out_dir 2 "^vantra-seg: --save-txt writes into the output folder: give --out-dir DIR$"
                --model ${model} ${scene} --save-txt)

  # Drawing options: with masks, boxes and labels all hidden the overlay is the scene itself,
  # byte for byte (the same PNG encoder); each option on its own is drawn as it says.
  set(SEG_TOOL_EXTRA_nothing_drawn
      "-DAFTER_1=${CMAKE_COMMAND}|-E|compare_files|@WORK@/overlay.png|${scene}")
  seg_tool_case(nothing_drawn 0 "" --model ${model} ${scene} --out @WORK@/overlay.png
                --hide-masks --hide-boxes --hide-labels)
  set(SEG_TOOL_EXTRA_masks_only "-DEXPECT_FILES=overlay.png"
      "-DAFTER_1=${SEG_TOOL_FIXTURE}|differs|@WORK@/overlay.png|${scene}")
  seg_tool_case(masks_only 0 "" --model ${model} ${scene} --out @WORK@/overlay.png --hide-boxes --hide-labels
                --line-width 5 --hide-conf)

  # Photographs as they come, in one folder the test writes: the decoder by the content,
  # EXIF orientation 6 (the 640 x 480 scene stands 480 x 640), Adobe CMYK and YCCK JPEGs, a
  # PNG named .jpg, and with OpenCV's codecs BMP and TIFF.
  if(VANTRA_HAVE_IMGCODECS)
    set(photos_regex "cmyk\\.jpg \\(640x480 CMYK\\)\n3 objects.*png-named\\.jpg \\(640x480 RGB888\\)\n3 objects.*rotated\\.jpg \\(480x640 RGB888\\)\n3 objects.*scene\\.bmp \\(640x480 RGB888\\)\n3 objects.*scene\\.tiff \\(640x480 RGB888\\)\n3 objects.*ycck\\.jpg \\(640x480 CMYK\\)\n3 objects.*summary: 6 inputs run, 0 failed, 18 objects")
  else()
    set(photos_regex "cmyk\\.jpg \\(640x480 CMYK\\)\n3 objects.*png-named\\.jpg \\(640x480 RGB888\\)\n3 objects.*rotated\\.jpg \\(480x640 RGB888\\)\n3 objects.*ycck\\.jpg \\(640x480 CMYK\\)\n3 objects.*summary: 4 inputs run, 0 failed, 12 objects")
  endif()
  set(SEG_TOOL_EXTRA_real_photos
      "-DFIXTURE_1=${CMAKE_COMMAND}|-E|make_directory|@WORK@/photos"
      "-DFIXTURE_2=${SEG_TOOL_FIXTURE}|photos|@WORK@/photos|${SEG_TOOL_DEMO}/demo-scene.jpg|${scene}"
      "-DEXPECT_FILES=out/rotated.json|out/png-named.json|out/cmyk.json"
      "-DSTDOUT_REGEX=${photos_regex}")
  seg_tool_case(real_photos 0 "" --model ${model} @WORK@/photos --out-dir @WORK@/out)

  if(VANTRA_TOOLS_VIDEO)
    # A video among a folder's images, and a stream served over HTTP on the loopback address
    # by the test (from a list file naming its URL): OpenCV's FFmpeg backend reads it.
    set(SEG_TOOL_EXTRA_folder_with_video ${SEG_TOOL_SHOTS}
        "-DFIXTURE_6=${SEG_TOOL_FIXTURE}|video|@WORK@/shots/clip.avi|${scene}|2"
        "-DEXPECT_FILES=out/a.json|out/b.json|out/c.json|out/clip.jsonl|out/clip.avi"
        "-DSTDOUT_REGEX=shots/c\\.png .*clip\\.avi frame 1: 3 objects.*summary: 5 inputs run, 0 failed, 15 objects")
    seg_tool_case(folder_with_video 0 "" --model ${model} @WORK@/shots --out-dir @WORK@/out)
    set(SEG_TOOL_EXTRA_stream
        "-DFIXTURE_1=${SEG_TOOL_FIXTURE}|video|@WORK@/clip.avi|${scene}|5"
        "-DFIXTURE_2=${SEG_TOOL_FIXTURE}|serve|@WORK@/clip.avi|@WORK@/streams.txt|clip.avi"
        "-DJSONL_FILE=out/clip.jsonl" "-DJSONL_COUNT=3" "-DJSONL_FRAMES=0,1,2"
        "-DEXPECT_FILES=out/clip.avi|out/labels/clip_0.txt|out/labels/clip_2.txt"
        "-DSTDOUT_REGEX=http://127\\.0\\.0\\.1:[0-9]+/clip\\.avi frame 0: 3 objects: circle 0\\.90.*frame 2: 3 objects.*summary: 3 inputs run, 0 failed, 9 objects")
    seg_tool_case(stream 0 "" --model ${model} --labels ${SEG_TOOL_DEMO}/demo-labels.txt @WORK@/streams.txt
                  --max-frames 3 --out-dir @WORK@/out --save-txt)
    seg_tool_case(stream_refused 1 "^vantra-seg: cannot open stream 'http://127\\.0\\.0\\.1:9/none\\.avi': the stream did not open .*$"
                  --model ${model} http://127.0.0.1:9/none.avi)
  endif()
  set_tests_properties(seg_tool_demo_two_output seg_tool_demo_thirteen_output PROPERTIES TIMEOUT 600)
endif()
