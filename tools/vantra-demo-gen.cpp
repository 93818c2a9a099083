// vantra-demo-gen DIR: writes the demo replay models into DIR.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

bool write_model(const std::string& path, const nlohmann::json& doc, const std::string& payload) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string json = doc.dump();
  bool ok = std::fwrite("VNPUMDL1", 1, 8, f) == 8 &&
            std::fwrite(json.data(), 1, json.size(), f) == json.size() && std::fputc('\0', f) != EOF &&
            std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantra-demo-gen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  nlohmann::json doc = {
      {"inputs", {{{"name", "images"}, {"dims", {1, 3, 640, 640}}, {"fmt", "NCHW"}, {"type", "FP32"}}}},
      {"outputs",
       {{{"name", "output0"}, {"dims", {1, 116, 8400}}, {"type", "FP32"}},
        {{"name", "output1"}, {"dims", {1, 32, 160, 160}}, {"type", "FP32"}}}}};
  const std::string path = dir + "/demo-two-output.vnpu";
  if (!write_model(path, doc, "")) {
    std::fprintf(stderr, "vantra-demo-gen: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
