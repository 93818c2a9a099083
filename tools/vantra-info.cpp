// vantra-info MODEL: prints the interface version and loads MODEL, which logs every tensor
// attribute and the input geometry.
#include <cstdio>
#include <cstring>

#include "model/yolov8_seg.h"
#include "tools/tool_messages.h"
#include "vantra.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", seg_tool::version_line("vantra-info").c_str());
    return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: vantra-info MODEL\n"
                 "       vantra-info --version\n"
                 "Prints the interface version, then loads MODEL and prints its tensors.\n");
    return argc == 2 ? 0 : 2;
  }
  std::printf("vantra interface version %d\n", vantra_get_abi_version());
  std::fflush(stdout);
  rknn_app_context_t ctx;
  if (init_yolov8_seg_model(argv[1], &ctx) != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "vantra-info: cannot load model %s%s\n", argv[1], seg_tool::model_refused_hint(argv[1]).c_str());
    return 1;
  }
  release_yolov8_seg_model(&ctx);
  return 0;
}
