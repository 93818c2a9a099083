// Hostile models and images, one per run, for measuring what one call costs under
// /usr/bin/time -v or a ulimit -v: writes the case's model (or image) to a temporary file,
// creates a context and runs one call on an image of the case's size, then prints the
// statuses, the objects and the call's time. The library's own lines (the limit refused,
// the layout not recognised) come first on standard output.
//   hostile_rows CASE [IMAGE_SIDE]      hostile_rows --list
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/replay_model.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "utils/image_utils.h"
#include "vantra.h"

namespace {

// Describes a model with two outputs, candidates and prototypes, and a square input, so `side`
// fills both dimensions. Only shapes, type and input size are set here; malformed() and flat()
// then change the quantisation, dataless() turns the description into a writer, and cases()
// collects the writers under the names that main() looks up.
DatalessTwoOutput two(std::vector<int64_t> cand, std::vector<int64_t> proto, const char* type = "INT8",
                      int side = 640) {
  DatalessTwoOutput m;
  m.candidates = std::move(cand);
  m.prototypes = std::move(proto);
  m.type = type;
  m.input_w = m.input_h = side;
  return m;
}

// The infinities come from the affine reading (q - zp) * scale: a stored 0 gives 128 * 1e38, far
// beyond the largest float of about 3.4e38. Only the number of positions varies between the cases.
DatalessTwoOutput malformed(int64_t positions) {
  DatalessTwoOutput m = two({1, 7, positions}, {1, 2, 8, 8});
  m.zp = -128;
  m.scale = 1e38f;  // every value infinite: every position passes and is malformed
  return m;
}

// Takes the description by value and returns the changed copy. With this quantisation a stored 0
// reads as (0 + 128) / 256 = 0.5, the value the limit-flat case relies on.
DatalessTwoOutput flat(DatalessTwoOutput m) {
  m.zp = -128;
  m.scale = 1.0f / 256.0f;
  return m;
}

struct Case {
  const char* name;
  const char* what;
  // Writes the model to the given path; false makes main() stop with status 2 before a context is
  // created.
  std::function<bool(const std::string&)> write;
  // Size of the image passed to the call, used unless the command line gives both dimensions. It
  // may differ from the model's input: case 6 has a 26000 input and a 640 image.
  int image_w, image_h;
};

// The closure keeps its own copy of the description, because it is stored in the static table and
// runs long after the argument is gone.
std::function<bool(const std::string&)> dataless(DatalessTwoOutput m) {
  return [m](const std::string& p) { return write_dataless_two_output_model(p, m); };
}

// Built once, on the first call; this stores descriptions and closures, and no model is written
// until main() calls the chosen entry. The sizes of case 3 sit just under 32 bits: 7 * 613566756
// INT8 bytes and 7 * 153391689 * 4 FP32 bytes are both 4294967292. Names must not start with
// "10-", since main() sends those to read_image_case() before it searches here.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"2", "two-output INT8 without data, 100 M positions", dataless(two({1, 7, 100000000}, {1, 2, 8, 8})), 640, 640},
      {"3-int8", "the largest INT8 tensor the format allows", dataless(two({1, 7, 613566756}, {1, 2, 8, 8})), 640, 640},
      {"3-fp32", "the largest FP32 tensor the format allows",
       dataless(two({1, 7, 153391689}, {1, 2, 8, 8}, "FP32")), 640, 640},
      {"4", "prototypes of 32 x 8192 x 8192 without data", dataless(two({1, 116, 8400}, {1, 32, 8192, 8192})), 640, 640},
      {"5-2048", "thirteen outputs, grid 2048, input 2048",
       [](const std::string& p) { return write_flat_thirteen_model(p, 2048); }, 2048, 2048},
      {"5-4096", "thirteen outputs, grid 4096, input 8192",
       [](const std::string& p) { return write_flat_thirteen_model(p, 4096, 8192); }, 8192, 8192},
      {"6", "two outputs, input 26000 x 26000", dataless(two({1, 116, 8400}, {1, 32, 160, 160}, "FP32", 26000)), 640,
       640},
      {"7", "two outputs, 1,000,000 tiny boxes (input 2048)",
       [](const std::string& p) { return write_tiny_boxes_model(p, 1000000, 2048); }, 2048, 2048},
      {"7-limit", "two outputs, 524,288 tiny boxes (input 2048)",
       [](const std::string& p) { return write_tiny_boxes_model(p, 524288, 2048); }, 2048, 2048},
      {"8", "every one of 10 M positions a malformed box", dataless(malformed(10000000)), 640, 640},
      {"8-limit", "every one of 524,288 positions a malformed box", dataless(malformed(524288)), 640, 640},
      {"9-81", "81 classes", dataless(two({1, 117, 8400}, {1, 32, 160, 160}, "FP32")), 640, 640},
      {"9-odd", "candidates [1, 1008, 10]", dataless(two({1, 1008, 10}, {1, 4, 160, 160}, "FP32")), 640, 640},
      {"limit-two", "two float outputs of a 4096 x 4096 input (344,064 positions, prototypes 1024 x 1024)",
       dataless(two({1, 116, 344064}, {1, 32, 1024, 1024}, "FP32", 4096)), 4096, 4096},
      {"limit-budget", "two float outputs of 377 MB at 4096 (524,288 positions), decoding estimated at 503 MB",
       dataless(two({1, 116, 524288}, {1, 32, 1024, 1024}, "FP32", 4096)), 4096, 4096},
      {"limit-flat", "two INT8 outputs at 4096 (524,288 positions) where every value reads 0.5: every position passes",
       dataless(flat(two({1, 116, 524288}, {1, 32, 1024, 1024}, "INT8", 4096))), 4096, 4096},
      {"limit-thirteen", "thirteen outputs without data at 1600 (227,136 cells, every one passing)",
       [](const std::string& p) { return write_flat_thirteen_model(p, 416, 1664); }, 1664, 1664},
  };
  return all;
}

// Most significant byte first, the order PNG uses: 18900 (0x49D4) becomes 00 00 49 D4.
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) out->push_back(static_cast<uint8_t>(v >> sh));
}

// The length field counts the body alone, while the CRC covers the four type letters and the body,
// hence the joined copy.
void chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& body) {
  put32(png, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png->insert(png->end(), typed.begin(), typed.end());
  put32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An RGB PNG of width x height black pixels: a few hundred kilobytes of deflate.
std::vector<uint8_t> png_bomb(int width, int height) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream z = {};
  deflateInit(&z, 9);
  // One filter byte (0, no filter) and then the pixels. The same row is fed for every line, so the
  // raw image, over 1 GB at 18900 x 18900, is never held in memory.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3 + 1, 0);
  std::vector<uint8_t> idat;
  std::vector<uint8_t> out(1 << 16);
  // Runs one pass beyond the last row, with no input and Z_FINISH, to write out what deflate still
  // holds.
  for (int y = 0; y <= height; ++y) {
    z.next_in = row.data();
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height, then bit depth 8, colour type 2 (RGB), and 0 for compression, filter and
  // interlace.
  std::vector<uint8_t> ihdr;
  put32(&ihdr, static_cast<uint32_t>(width));
  put32(&ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(&png, "IHDR", ihdr);
  chunk(&png, "IDAT", idat);
  chunk(&png, "IEND", {});
  return png;
}

// Only differences between two readings mean anything, as the steady clock's starting point is
// arbitrary.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// read_image on a file whose header declares a huge image.
int read_image_case(const std::string& name) {
  std::string path = "/tmp/hostile-rows-" + std::to_string(getpid()) + (name == "10-jpeg" ? ".jpg" : ".png");
  std::vector<uint8_t> bytes;
  if (name == "10-jpeg") {
    // A 16 x 16 JPEG whose frame header says 26700 x 26700.
    std::vector<uint8_t> pixels(16 * 16 * 3, 128);
    image_buffer_t img = {};
    img.width = img.height = 16;
    img.format = PIXEL_FORMAT_RGB888;
    img.data = pixels.data();
    if (write_image(path.c_str(), &img) != 0) return 2;
    bytes = read_file(path);
    for (size_t i = 0; i + 9 < bytes.size(); ++i) {
      // FF C0 marks a baseline frame header: two length bytes and one precision byte follow, then
      // the height at i + 5 and the width at i + 7, high byte first. 26700 is stored as 68 4C. The
      // loop bound keeps i + 8 inside the file.
      if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) {
        bytes[i + 5] = bytes[i + 7] = 26700 >> 8;
        bytes[i + 6] = bytes[i + 8] = 26700 & 0xff;
        break;
      }
    }
  } else {
    bytes = png_bomb(18900, 18900);
  }
  if (!write_bytes_file(path, bytes)) return 2;
  image_buffer_t image = {};
  const double t0 = now_ms();
  const int ret = read_image(path.c_str(), &image);
  std::printf("case %s: a file of %zu bytes, read_image=%d %dx%d in %.1f ms\n", name.c_str(), bytes.size(), ret,
              image.width, image.height, now_ms() - t0);
  free(image.data);
  std::remove(path.c_str());
  // A refused image still counts as a completed case; its status is in the printed line.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CASE [IMAGE_W IMAGE_H] | --list\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--list") {
    for (const Case& c : cases()) std::printf("%-15s %s\n", c.name, c.what);
    std::printf("%-15s %s\n", "10-jpeg", "read_image: a JPEG declaring 26700 x 26700");
    std::printf("%-15s %s\n", "10-png", "read_image: a PNG of 18900 x 18900 black pixels");
    return 0;
  }
  if (name.rfind("10-", 0) == 0) return read_image_case(name);
  for (const Case& c : cases()) {
    if (name != c.name) continue;
    const std::string model = "/tmp/hostile-rows-" + std::to_string(getpid()) + ".vnpu";
    if (!c.write(model)) return 2;
    // The two sizes are taken only together; otherwise the case's own size stands.
    const int w = argc >= 4 ? std::atoi(argv[2]) : c.image_w;
    const int h = argc >= 4 ? std::atoi(argv[3]) : c.image_h;
    vantra_context* ctx = nullptr;
    double t0 = now_ms();
    const int created = vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f);
    const double create_ms = now_ms() - t0;
    // Done before the status is looked at, so a refused model leaves no file behind either.
    std::remove(model.c_str());
    int ret = 0, objects = 0;
    double call_ms = 0.0;
    // When creation is refused, infer, objects and call time are reported as 0, so read them
    // together with the create status.
    if (created == 0) {
      // Allocated and filled before the clock starts, so the cost of touching these pages stays
      // out of the call's time.
      std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3, 100);
      vantra_image img = {};
      img.struct_size = sizeof img;
      img.version = 1;
      img.data = pixels.data();
      img.width = w;
      img.height = h;
      img.format = VANTRA_PIXEL_RGB888;
      std::unique_ptr<vantra_result> result(new vantra_result());
      t0 = now_ms();
      ret = vantra_infer(ctx, &img, result.get());
      call_ms = now_ms() - t0;
      objects = result->object_count;
      vantra_destroy(ctx);
    }
    // Pushes out the library's buffered lines before the report goes to standard error, which
    // keeps the order when both reach one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "case %s: create=%d (%.1f ms) infer=%d objects=%d call=%.1f ms\n", c.name, created,
                 create_ms, ret, objects, call_ms);
    return 0;
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}
