// vantra-info MODEL: prints the interface version, loads MODEL (the library logs every
// tensor attribute and the input geometry) and prints what the model takes and gives.
#include <cstdio>
#include <cstring>

#include "tools/tool_messages.h"
#include "vantra.h"

namespace {

// Reads nothing but plain numbers from the struct, so it works after the context has been
// destroyed.
void print_model(const vantra_model_info& info) {
  std::printf("model: input %d x %d x %d", info.input_width, info.input_height, info.input_channels);
  if (info.output_layout == 0) {
    std::printf(", outputs of neither layout (every inference finds nothing)\n");
    return;
  }
  // Layout 0 has already returned; 2 prints as "two" and any other value as "thirteen".
  std::printf(", %s-output layout, %d classes, prototypes %d x %d x %d, %s outputs\n",
              info.output_layout == 2 ? "two" : "thirteen", info.class_count, info.prototype_channels,
              info.prototype_height, info.prototype_width, info.quantized != 0 ? "quantized" : "float");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", seg_tool::version_line("vantra-info").c_str());
    return 0;
  }
  // The count is tested first, so argv[1] is read only when exactly one argument was given.
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // Requested help (argc 2) goes to standard output with status 0; with argc 1 or 3 the same
    // text is an error, on standard error with status 2.
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: vantra-info MODEL\n"
                 "       vantra-info --version\n"
                 "Prints the interface version, then loads MODEL and prints its tensors, its\n"
                 "input size, output layout, class count and prototype size.\n");
    return argc == 2 ? 0 : 2;
  }
  std::printf("vantra interface version %d\n", vantra_get_abi_version());
  // Piped output is block-buffered, so without this flush the version line could land after error
  // text or be lost if loading crashes.
  std::fflush(stdout);
  vantra_context* context = nullptr;
  if (vantra_create(argv[1], nullptr, 0, &context, -1.0f, -1.0f) != VANTRA_OK) {
    std::fflush(stdout);
    std::fprintf(stderr, "vantra-info: cannot load model %s%s\n", argv[1], seg_tool::model_refused_hint(argv[1]).c_str());
    return 1;
  }
  vantra_model_info info = {};
  // Size and version must be set before the query; the other fields start at zero.
  info.struct_size = sizeof info;
  info.version = 1;
  const int rc = vantra_get_model_info(context, &info);
  // Destroyed before rc is tested, so the failure and success paths both release the context.
  vantra_destroy(context);
  if (rc != VANTRA_OK) {
    std::fprintf(stderr, "vantra-info: the library did not describe model %s (%d)\n", argv[1], rc);
    return 1;
  }
  print_model(info);
  return 0;
}
