// Soak run of the C interface: valid, invalid and fault-injected calls on several contexts,
// with create/destroy churn, from one and from several threads; every return code is
// checked against its kind, and resident memory must stop growing after the warm-up.
//
//   vantra-soak [--calls N] [--threads N] [--seed N] [--warmup N] [--max-growth KIB|off]
//
// The calls run in rounds of 250, in pairs: one round on the main thread, one spread over
// the threads, each pair under its own host RGA faults (VANTRA_RGA_FAIL, set between
// rounds while no call runs), and after each pair a round of frames through a pool, with
// a producer and a consumer thread, failing and refused frames, and now and then a stream
// stopped early and the pool destroyed with frames in flight. Each thread creates its contexts as it needs them; they are
// destroyed between rounds, when resident memory is sampled, and only one context, which
// every thread calls, lives throughout. Successful calls must give the bytes the same
// context settings gave on a first, single-threaded pass. Exit status 0 when every call
// returned what its kind must and the growth held, 1 otherwise, 2 for a bad command line.
// The library's own lines go to /dev/null.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/replay_model.h"
#include "support/seg_models.h"
#include "vantra.h"

namespace {

constexpr long kRoundCalls = 250;
constexpr int kMaxReportedFaults = 20;

// ---------------------------------------------------------------- options

struct Options {
  long calls = 10000;
  int threads = 4;
  uint32_t seed = 1;
  long warmup = 2000;
  long max_growth_kib = 1024;  // negative: resident memory is reported, not checked
};

const char kUsage[] =
    "usage: vantra-soak [--calls N] [--threads N] [--seed N] [--warmup N] [--max-growth KIB|off]\n"
    "  --calls N         calls in all, creates included (default 10000)\n"
    "  --threads N       threads of the parallel rounds, 1 to 64 (default 4)\n"
    "  --seed N          seed of the models and of each thread's choice of calls (default 1)\n"
    "  --warmup N        calls after which resident memory must stop growing (default 2000,\n"
    "                    at most half the calls)\n"
    "  --max-growth KIB  allowed growth of resident memory from the warm-up to the end\n"
    "                    (default 1024); off: report it only (sanitizer builds)\n";

bool parse_number(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// 0: run, 1: help printed, 2: bad command line (message printed).
int parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    std::string value;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg != "--calls" && arg != "--threads" && arg != "--seed" && arg != "--warmup" && arg != "--max-growth") {
      std::fprintf(stderr, "vantra-soak: unknown option '%s' (see --help)\n", arg.c_str());
      return 2;
    }
    if (eq == std::string::npos) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "vantra-soak: option %s needs a value\n", arg.c_str());
        return 2;
      }
      value = argv[++i];
    }
    long v = 0;
    bool ok = true;
    if (arg == "--calls") {
      ok = parse_number(value.c_str(), 1, 1000000000L, &o->calls);
    } else if (arg == "--threads") {
      ok = parse_number(value.c_str(), 1, 64, &v);
      o->threads = static_cast<int>(v);
    } else if (arg == "--seed") {
      ok = parse_number(value.c_str(), 0, UINT32_MAX, &v);
      o->seed = static_cast<uint32_t>(v);
    } else if (arg == "--warmup") {
      ok = parse_number(value.c_str(), 0, 1000000000L, &o->warmup);
    } else {  // --max-growth
      if (value == "off") {
        o->max_growth_kib = -1;
      } else {
        ok = parse_number(value.c_str(), 0, 1L << 40, &o->max_growth_kib);
      }
    }
    if (!ok) {
      std::fprintf(stderr, "vantra-soak: bad value '%s' for %s\n", value.c_str(), arg.c_str());
      return 2;
    }
  }
  return 0;
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// ---------------------------------------------------------------- what the calls run on

// Context settings. The healthy ones decode; the fault ones carry a runtime fault in their
// model file, so each of their inferences that gets past the argument checks fails.
enum Profile { kTwoOutput, kThirteenOutput, kStrict, kFaultRun, kFaultOutputs, kFaultInputs, kProfiles };
constexpr int kHealthyProfiles = 3;

struct ProfileInfo {
  const char* name;
  const char* model;  // key into Fixtures::models
  float conf, nms;
  int agnostic;
};
const ProfileInfo kProfileInfo[kProfiles] = {
    {"two-output", "two-output", 0.25f, 0.45f, 0},
    {"thirteen-output", "thirteen-output", 0.25f, 0.45f, 0},
    {"two-output-strict", "two-output", 0.5f, 0.3f, 1},  // other settings on the same model
    {"fault-run", "fault-run", 0.25f, 0.45f, 0},
    {"fault-outputs-get", "fault-outputs-get", 0.25f, 0.45f, 0},
    {"fault-inputs-set", "fault-inputs-set", 0.25f, 0.45f, 0},
};

// How the model input can be made from an image: by either letterbox (RGB into RGB), by
// the accelerator only (a format change), or not at all.
enum Reach { kAnyPath, kAcceleratorOnly, kNoPath };

enum ImageId { kRgb, kRgbPadded, kBgrPadded, kNv12, kBgra, kGrey, kNv12Unaligned, kImages };
constexpr int kDecodableImages = kGrey;  // the images before kGrey reach a healthy model

struct ImageInfo {
  const char* name;
  int width, height, padding, format;
  Reach reach;
};
const ImageInfo kImageInfo[kImages] = {
    {"rgb 320x240", 320, 240, 0, VANTRA_PIXEL_RGB888, kAnyPath},
    {"rgb 320x240 padded", 320, 240, 32, VANTRA_PIXEL_RGB888, kAnyPath},
    {"bgr 300x200 padded", 300, 200, 12, VANTRA_PIXEL_BGR888, kAnyPath},  // not 16-aligned: CPU
    {"nv12 320x240", 320, 240, 0, VANTRA_PIXEL_NV12, kAcceleratorOnly},
    {"bgra 320x240", 320, 240, 0, VANTRA_PIXEL_BGRA8888, kAcceleratorOnly},
    {"grey 64x48", 64, 48, 0, VANTRA_PIXEL_GRAY8, kNoPath},
    {"nv12 300x200", 300, 200, 0, VANTRA_PIXEL_NV12, kNoPath},  // not 16-aligned: CPU
};

int bytes_per_pixel(int format) {
  switch (format) {
    case VANTRA_PIXEL_RGB888:
    case VANTRA_PIXEL_BGR888: return 3;
    case VANTRA_PIXEL_RGBA8888:
    case VANTRA_PIXEL_BGRA8888: return 4;
    default: return 1;
  }
}

// The host RGA library's injected faults of a round; `converts` says whether the
// accelerator still changes formats under them.
struct RgaMode {
  const char* faults;  // empty: no variable
  bool converts;
};
const RgaMode kRgaModes[] = {{"", true}, {"import", false}, {"fill", true}, {"fill,process", false}};
constexpr int kRgaModeCount = sizeof(kRgaModes) / sizeof(kRgaModes[0]);

void set_rga_mode(int mode) {
  if (kRgaModes[mode].faults[0] == '\0') {
    unsetenv("VANTRA_RGA_FAIL");
  } else {
    setenv("VANTRA_RGA_FAIL", kRgaModes[mode].faults, 1);
  }
}

// Image records made invalid: each must get -1. `untouched`: refused before the result is
// written (it keeps every byte); otherwise the result comes back zeroed.
enum NullArgument { kNoNull, kNullContext, kNullImage, kNullResult };
struct Mutation {
  const char* name;
  NullArgument null_argument;
  bool untouched;
  void (*apply)(vantra_image*);
};
void keep(vantra_image*) {}
const Mutation kMutations[] = {
    {"null context", kNullContext, true, keep},
    {"null image", kNullImage, true, keep},
    {"null result", kNullResult, true, keep},
    {"struct_size 63", kNoNull, true, [](vantra_image* i) { i->struct_size = 63; }},
    {"version 0", kNoNull, true, [](vantra_image* i) { i->version = 0; }},
    {"version 2", kNoNull, true, [](vantra_image* i) { i->version = 2; }},
    {"null data", kNoNull, true, [](vantra_image* i) { i->data = nullptr; }},
    {"width 0", kNoNull, true, [](vantra_image* i) { i->width = 0; }},
    {"height -1", kNoNull, true, [](vantra_image* i) { i->height = -1; }},
    {"format 7", kNoNull, false, [](vantra_image* i) { i->format = 7; }},
    {"format -1", kNoNull, false, [](vantra_image* i) { i->format = -1; }},
    {"stride below the row", kNoNull, false, [](vantra_image* i) { i->stride = i->width * 3 - 1; }},
    {"stride of one byte", kNoNull, false, [](vantra_image* i) { i->stride = 1; }},
    {"row length overflows", kNoNull, false,
     [](vantra_image* i) { i->width = 0x30000000; i->format = VANTRA_PIXEL_RGBA8888; }},
    {"buffer overflows 32 bits", kNoNull, false,
     [](vantra_image* i) { i->width = 70000; i->height = 70000; i->format = VANTRA_PIXEL_GRAY8; }},
    {"nv12 rows overflow", kNoNull, false,
     [](vantra_image* i) { i->width = 40000; i->height = 40000; i->format = VANTRA_PIXEL_NV12; }},
};
constexpr int kMutationCount = sizeof(kMutations) / sizeof(kMutations[0]);

// Model files vantra_create must refuse, and what it returns for each.
struct RefusedCreate {
  const char* name;
  const char* model;  // key into Fixtures::models; null: a null path
  bool null_out;
  int expected;
};
const RefusedCreate kRefusedCreates[] = {
    {"missing file", "missing", false, VANTRA_ERR_CREATE},
    {"not a model", "garbage", false, VANTRA_ERR_CREATE},
    {"init fault", "fault-init", false, VANTRA_ERR_CREATE},
    {"query fault", "fault-query", false, VANTRA_ERR_CREATE},
    {"null path", nullptr, false, VANTRA_ERR_ARGUMENT},
    {"null out_context", "two-output", true, VANTRA_ERR_ARGUMENT},
};
constexpr int kRefusedCreateCount = sizeof(kRefusedCreates) / sizeof(kRefusedCreates[0]);

// ---------------------------------------------------------------- the fixtures

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return h;
}

// Every field of the result's objects; with `masks`, their mask bytes too. (The masks of a
// context shared between threads belong to whichever call succeeded last: not read.)
uint64_t result_hash(const vantra_result& r, bool masks) {
  uint64_t h = fnv(14695981039346656037ULL, &r.object_count, sizeof(r.object_count));
  const int count = std::min(std::max(r.object_count, 0), VANTRA_MAX_OBJECTS);
  for (int i = 0; i < count; i++) {
    const vantra_object& o = r.objects[i];
    h = fnv(h, &o, offsetof(vantra_object, mask_data));
    h = fnv(h, &o.mask_width, offsetof(vantra_object, reserved2) - offsetof(vantra_object, mask_width));
    if (masks && o.mask_data != nullptr && o.mask_width > 0 && o.mask_height > 0) {
      h = fnv(h, o.mask_data, static_cast<size_t>(o.mask_width) * o.mask_height);
    }
  }
  return h;
}

struct Baseline {
  uint64_t with_masks = 0, fields = 0;
};

struct Fixtures {
  std::string dir;
  std::map<std::string, std::string> models;  // name -> path
  std::vector<uint8_t> pixels[kImages];
  vantra_image images[kImages];
  Baseline baseline[kHealthyProfiles][kDecodableImages][kRgaModeCount];
  vantra_context* shared = nullptr;  // a kTwoOutput context every thread calls
};

bool write_fault_model(const std::string& path, const nlohmann::json& faults) {
  // The outputs of a small two-output model, all zero: no run of it gets as far as decoding.
  ReplayTensor input{"images", {1, 320, 320, 3}, "UINT8"};
  input.fmt = "NHWC";
  ReplayTensor candidates{"output0", {1, 116, 50}};
  ReplayTensor prototypes{"output1", {1, 32, 80, 80}};
  return write_replay_model(path, {input}, {candidates, prototypes}, faults);
}

bool write_models(Fixtures* fx, uint32_t seed) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantra-soak-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return false;
  fx->dir = buf.data();
  auto path = [&](const char* name) { return fx->models[name] = fx->dir + "/" + name + ".vnpu"; };

  SegModelSpec two;
  two.model_w = two.model_h = 320;
  two.objects = 20;
  two.min_box = 10.0f;
  two.max_box = 80.0f;
  two.outside = 0.0f;
  two.mask_bias = 0.5f;  // masks that fill most of each box: few objects lost to empty masks
  two.proto_w = two.proto_h = 80;
  two.twins = 0.2f;  // overlapping objects of other classes: class-agnostic suppression differs
  two.seed = seed;
  SegModelSpec thirteen = two;
  thirteen.thirteen = true;
  thirteen.type = "INT8";
  thirteen.seed = seed + 1;
  bool ok = write_seg_model(path("two-output"), two) && write_seg_model(path("thirteen-output"), thirteen);
  ok = ok && write_fault_model(path("fault-run"), {{"run", -4}});
  ok = ok && write_fault_model(path("fault-outputs-get"), {{"outputs_get", -7}});
  ok = ok && write_fault_model(path("fault-inputs-set"), {{"inputs_set", -3}});
  ok = ok && write_fault_model(path("fault-init"), {{"init", -6}});
  ok = ok && write_fault_model(path("fault-query"), nlohmann::json::parse(R"({"query": [{"cmd": 2, "index": 1, "ret": -5}]})"));
  const std::string garbage = path("garbage");
  FILE* f = std::fopen(garbage.c_str(), "wb");
  ok = ok && f != nullptr && std::fputs("VNPUMDL1{\"inputs\": [", f) >= 0;
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  path("missing");  // never written
  return ok;
}

void remove_models(const Fixtures& fx) {
  for (const auto& m : fx.models) std::remove(m.second.c_str());
  if (!fx.dir.empty()) rmdir(fx.dir.c_str());
}

void make_images(Fixtures* fx, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < kImages; i++) {
    const ImageInfo& info = kImageInfo[i];
    const int row = info.width * bytes_per_pixel(info.format);
    const int stride = row + info.padding;
    const bool semi_planar = info.format == VANTRA_PIXEL_NV12 || info.format == VANTRA_PIXEL_NV21;
    const int rows = semi_planar ? info.height * 3 / 2 : info.height;
    // Exactly the bytes the record describes: the last row is not padded.
    fx->pixels[i].resize(static_cast<size_t>(stride) * (rows - 1) + row);
    for (uint8_t& b : fx->pixels[i]) b = static_cast<uint8_t>(rng());
    vantra_image& im = fx->images[i];
    std::memset(&im, 0, sizeof(im));
    im.struct_size = sizeof(vantra_image);
    im.version = 1;
    im.data = fx->pixels[i].data();
    im.width = info.width;
    im.height = info.height;
    im.stride = info.padding > 0 ? stride : 0;
    im.format = info.format;
  }
}

int expected_infer(int profile, int image, int mode) {
  if (profile >= kHealthyProfiles) return VANTRA_ERR_INFERENCE;
  switch (kImageInfo[image].reach) {
    case kAnyPath: return VANTRA_OK;
    case kAcceleratorOnly: return kRgaModes[mode].converts ? VANTRA_OK : VANTRA_ERR_INFERENCE;
    default: return VANTRA_ERR_INFERENCE;
  }
}

// ---------------------------------------------------------------- tallies and faults

enum Category {
  kInferOwn, kInferShared, kInferNoPath, kInferRuntimeFault, kInferBadArgument,
  kCreateContext, kCreateRefused, kPoolFrame, kPoolFailingFrame, kPoolRefusedSubmit, kPoolStream,
  kCategories
};
const char* const kCategoryNames[kCategories] = {
    "infer, own context",      "infer, shared context", "infer, no input path",
    "infer, runtime fault",    "infer, bad argument",   "create (churn)",
    "create, refused",         "pool, frame",           "pool, failing frame",
    "pool, refused submit",    "pool, stream",
};

struct Tally {
  long calls[kCategories] = {};
  long wrong[kCategories] = {};
  std::map<int, long> codes[kCategories];

  void add(const Tally& o) {
    for (int c = 0; c < kCategories; c++) {
      calls[c] += o.calls[c];
      wrong[c] += o.wrong[c];
      for (const auto& kv : o.codes[c]) codes[c][kv.first] += kv.second;
    }
  }
};

FILE* g_report = nullptr;  // the program's standard output; the library's goes to /dev/null
std::mutex g_fault_lock;
int g_faults_reported = 0;

void report_fault(int worker, const std::string& what) {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  if (g_faults_reported++ < kMaxReportedFaults) {
    std::fprintf(g_report, "FAULT (thread %d): %s\n", worker, what.c_str());
    std::fflush(g_report);
  }
}

// ---------------------------------------------------------------- one thread's calls

struct Worker {
  int index = 0;
  std::mt19937 rng;
  vantra_context* contexts[kProfiles] = {};
  std::unique_ptr<vantra_result> result{new vantra_result};
  Tally tally;

  int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
};

const Fixtures* g_fx = nullptr;

void count(Worker* w, Category c, int code, bool right, const std::string& what) {
  w->tally.calls[c]++;
  w->tally.codes[c][code]++;
  if (!right) {
    w->tally.wrong[c]++;
    report_fault(w->index, std::string(kCategoryNames[c]) + ": " + what);
  }
}

std::string describe(int profile, int image, int mode, int expected, int got) {
  return std::string(kProfileInfo[profile].name) + ", " + kImageInfo[image].name + ", VANTRA_RGA_FAIL='" +
         kRgaModes[mode].faults + "': expected " + std::to_string(expected) + ", got " + std::to_string(got);
}

int create_context(int profile, vantra_context** out) {
  const ProfileInfo& p = kProfileInfo[profile];
  return vantra_create(g_fx->models.at(p.model).c_str(), nullptr, p.agnostic, out, p.conf, p.nms);
}

// Destroys the worker's context of `profile` (when it has one) and creates it again.
void recreate(Worker* w, int profile) {
  vantra_destroy(w->contexts[profile]);
  w->contexts[profile] = nullptr;
  const int ret = create_context(profile, &w->contexts[profile]);
  const bool right = ret == VANTRA_OK && w->contexts[profile] != nullptr;
  if (!right) w->contexts[profile] = nullptr;
  count(w, kCreateContext, ret, right,
        std::string(kProfileInfo[profile].name) + ": expected 0, got " + std::to_string(ret));
}

// One inference of a well-formed image record; checks the code, the result's state and, after
// a success, its bytes against the first pass.
void infer_image(Worker* w, Category category, vantra_context* ctx, int profile, int image, int mode) {
  vantra_result* r = w->result.get();
  const int expected = expected_infer(profile, image, mode);
  const int ret = vantra_infer(ctx, &g_fx->images[image], r);
  std::string what = describe(profile, image, mode, expected, ret);
  bool right = ret == expected && r->inference_ran == 1;
  if (right && ret == VANTRA_OK) {
    const bool shared = category == kInferShared;
    const Baseline& b = g_fx->baseline[profile][image][mode];
    if (result_hash(*r, !shared) != (shared ? b.fields : b.with_masks)) {
      right = false;
      what += ", but the objects differ from the first pass";
    }
  } else if (right && r->object_count != 0) {
    right = false;
    what += ", but the failed call reports objects";
  }
  count(w, category, ret, right, what);
}

void infer_bad_argument(Worker* w, vantra_context* ctx, int profile, int mode) {
  const Mutation& m = kMutations[w->below(kMutationCount)];
  vantra_image image = g_fx->images[kRgb];
  m.apply(&image);
  vantra_result* r = w->result.get();
  std::memset(r, 0xCD, sizeof(*r));
  const int ret = vantra_infer(m.null_argument == kNullContext ? nullptr : ctx,
                               m.null_argument == kNullImage ? nullptr : &image,
                               m.null_argument == kNullResult ? nullptr : r);
  std::string what = std::string(kProfileInfo[profile].name) + ", " + m.name + ", VANTRA_RGA_FAIL='" +
                     kRgaModes[mode].faults + "': expected -1, got " + std::to_string(ret);
  bool right = ret == VANTRA_ERR_ARGUMENT;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(r);
  const uint8_t want = m.untouched ? 0xCD : 0x00;
  for (size_t i = 0; right && i < sizeof(*r); i++) {
    if (raw[i] != want) {
      right = false;
      what += m.untouched ? ", but the result was written" : ", but the result was not cleared";
    }
  }
  count(w, kInferBadArgument, ret, right, what);
}

void create_refused(Worker* w) {
  const RefusedCreate& c = kRefusedCreates[w->below(kRefusedCreateCount)];
  vantra_context* ctx = nullptr;
  const char* path = c.model != nullptr ? g_fx->models.at(c.model).c_str() : nullptr;
  const int ret = vantra_create(path, nullptr, 0, c.null_out ? nullptr : &ctx, 0.25f, 0.45f);
  const bool right = ret == c.expected && ctx == nullptr;
  if (ctx != nullptr) vantra_destroy(ctx);
  count(w, kCreateRefused, ret, right,
        std::string(c.name) + ": expected " + std::to_string(c.expected) + ", got " + std::to_string(ret));
}

// One call of a kind drawn by weight: mostly valid inferences, then bad arguments,
// runtime faults, churn and refused creates.
void one_call(Worker* w, int mode) {
  const int pick = w->below(100);
  if (pick < 30) {
    const int profile = w->below(kHealthyProfiles);
    if (w->contexts[profile] == nullptr) return recreate(w, profile);
    infer_image(w, kInferOwn, w->contexts[profile], profile, w->below(kDecodableImages), mode);
  } else if (pick < 40) {
    infer_image(w, kInferShared, g_fx->shared, kTwoOutput, w->below(kDecodableImages), mode);
  } else if (pick < 46) {
    const int profile = w->below(kHealthyProfiles);
    if (w->contexts[profile] == nullptr) return recreate(w, profile);
    infer_image(w, kInferNoPath, w->contexts[profile], profile, kDecodableImages + w->below(kImages - kDecodableImages),
                mode);
  } else if (pick < 58) {
    const int profile = kHealthyProfiles + w->below(kProfiles - kHealthyProfiles);
    if (w->contexts[profile] == nullptr) return recreate(w, profile);
    infer_image(w, kInferRuntimeFault, w->contexts[profile], profile, w->below(kImages), mode);
  } else if (pick < 80) {
    const int which = w->below(kProfiles + 1);  // kProfiles: the shared context
    vantra_context* ctx = which == kProfiles ? g_fx->shared : w->contexts[which];
    if (ctx == nullptr) return recreate(w, which);
    infer_bad_argument(w, ctx, which == kProfiles ? kTwoOutput : which, mode);
  } else if (pick < 90) {
    recreate(w, w->below(kProfiles));
  } else {
    create_refused(w);
  }
}

void run_calls(Worker* w, long calls, int mode) {
  for (long i = 0; i < calls; i++) one_call(w, mode);
}

// ---------------------------------------------------------------- pool rounds

// What the producer of a pool round submits: a decodable or a no-path image of the
// fixtures, or a record made invalid (refused at submit, never queued).
struct PoolItem {
  int image;     // kImages: a mutation of kRgb
  int mutation;  // when image == kImages
};

// One stream of `frames` submits through a pool of the worker's choosing (profile,
// workers, queue depth, contexts per worker): a producer thread submits, this thread takes
// and checks each result's tag, code and bytes against the first pass. One stream in four
// is stopped early: the consumer ends it, waits for the producer and destroys the pool
// with frames in flight.
void pool_round(Worker* w, long frames, int mode) {
  const int profile = w->below(kHealthyProfiles);
  const ProfileInfo& p = kProfileInfo[profile];
  vantra_pool_options o;
  vantra_pool_default_options(&o);
  o.workers = 1 + w->below(3);
  o.queue_depth = w->below(3);
  o.contexts_per_worker = w->below(3);
  o.conf_threshold = p.conf;
  o.nms_threshold = p.nms;
  o.class_agnostic = p.agnostic;
  std::string what = std::string("pool of ") + std::to_string(o.workers) + " workers (depth " +
                     std::to_string(o.queue_depth) + ", contexts " + std::to_string(o.contexts_per_worker) + "), " +
                     p.name + ", VANTRA_RGA_FAIL='" + kRgaModes[mode].faults + "'";
  vantra_pool* pool = nullptr;
  int ret = vantra_pool_create(g_fx->models.at(p.model).c_str(), &o, &pool);
  count(w, kPoolStream, ret, ret == VANTRA_OK, what + ": create returned " + std::to_string(ret));
  if (ret != VANTRA_OK) return;

  std::vector<PoolItem> items;
  for (long i = 0; i < frames; i++) {
    const int pick = w->below(10);
    if (pick < 7) {
      items.push_back({w->below(kDecodableImages), 0});
    } else if (pick < 9) {
      items.push_back({kDecodableImages + w->below(kImages - kDecodableImages), 0});
    } else {
      int m;
      do {
        m = w->below(kMutationCount);
      } while (kMutations[m].null_argument == kNullContext || kMutations[m].null_argument == kNullResult);
      items.push_back({kImages, m});
    }
  }
  const long stop_after = w->below(4) == 0 ? w->below(static_cast<int>(frames)) : -1;

  // The producer: the submits' codes, and the items it queued, in order.
  Worker producer;
  producer.index = w->index + 100;
  std::vector<size_t> queued;
  std::mutex queued_lock;
  std::thread thread([&] {
    for (size_t i = 0; i < items.size(); i++) {
      const PoolItem& item = items[i];
      vantra_image image = g_fx->images[item.image == kImages ? kRgb : item.image];
      if (item.image == kImages) kMutations[item.mutation].apply(&image);
      if (item.image != kImages) {
        // Listed before it is submitted: the consumer may take it before submit returns.
        std::lock_guard<std::mutex> guard(queued_lock);
        queued.push_back(i);
      }
      const int r = vantra_pool_submit(pool, kMutations[item.mutation].null_argument == kNullImage && item.image == kImages
                                                 ? nullptr : &image, i, -1);
      if (item.image == kImages) {
        count(&producer, kPoolRefusedSubmit, r, r == VANTRA_ERR_ARGUMENT,
              what + ", " + kMutations[item.mutation].name + ": submit returned " + std::to_string(r));
        continue;
      }
      if (r != VANTRA_OK) {
        // Only a stream the consumer ended refuses frames.
        if (stop_after < 0) report_fault(producer.index, what + ": submit returned " + std::to_string(r));
        std::lock_guard<std::mutex> guard(queued_lock);
        queued.pop_back();
        break;
      }
    }
    vantra_pool_end(pool);
  });

  std::unique_ptr<vantra_result> r(new vantra_result);
  long taken = 0;
  for (;;) {
    if (taken == stop_after) {
      vantra_pool_end(pool);  // the producer's next submit fails; frames stay in flight
      break;
    }
    uint64_t tag = 0;
    const int got = vantra_pool_take(pool, r.get(), &tag, -1);
    if (got == VANTRA_END_OF_STREAM) break;
    size_t expected_item = SIZE_MAX;
    {
      std::lock_guard<std::mutex> guard(queued_lock);
      if (static_cast<size_t>(taken) < queued.size()) expected_item = queued[static_cast<size_t>(taken)];
    }
    taken++;
    if (expected_item != tag) {
      report_fault(w->index, what + ": took frame " + std::to_string(tag) + ", wanted " + std::to_string(expected_item));
      break;
    }
    const int image = items[tag].image;
    const int expected = expected_infer(profile, image, mode);
    std::string line = what + ", " + kImageInfo[image].name + ": expected " + std::to_string(expected) + ", took " +
                       std::to_string(got);
    bool right = got == expected;
    if (right && got == VANTRA_OK && result_hash(*r, true) != g_fx->baseline[profile][image][mode].with_masks) {
      right = false;
      line += ", but the objects differ from the first pass";
    }
    count(w, image < kDecodableImages ? kPoolFrame : kPoolFailingFrame, got, right, line);
  }
  vantra_pool_end(pool);  // a consumer that stopped on a fault lets the producer go too
  thread.join();
  vantra_pool_destroy(pool);
  w->tally.add(producer.tally);
}

// ---------------------------------------------------------------- the first pass

// One context per healthy profile and RGA mode, one call per decodable image: the bytes
// every later success must repeat. False when a call there already fails its kind.
bool record_baselines(Fixtures* fx) {
  bool ok = true;
  int objects[kHealthyProfiles] = {};
  std::unique_ptr<vantra_result> r(new vantra_result);
  for (int mode = 0; mode < kRgaModeCount; mode++) {
    set_rga_mode(mode);
    for (int p = 0; p < kHealthyProfiles; p++) {
      vantra_context* ctx = nullptr;
      if (create_context(p, &ctx) != VANTRA_OK) {
        std::fprintf(g_report, "FAULT: cannot create a %s context\n", kProfileInfo[p].name);
        return false;
      }
      for (int i = 0; i < kDecodableImages; i++) {
        const int expected = expected_infer(p, i, mode);
        const int ret = vantra_infer(ctx, &fx->images[i], r.get());
        if (ret != expected) {
          std::fprintf(g_report, "FAULT (first pass): %s\n", describe(p, i, mode, expected, ret).c_str());
          ok = false;
        }
        fx->baseline[p][i][mode] = {result_hash(*r, true), result_hash(*r, false)};
        if (mode == 0 && i == kRgb) objects[p] = r->object_count;
      }
      vantra_destroy(ctx);
    }
  }
  std::fprintf(g_report, "first pass: objects per call");
  for (int p = 0; p < kHealthyProfiles; p++) {
    std::fprintf(g_report, "%s %s %d", p == 0 ? "" : ",", kProfileInfo[p].name, objects[p]);
  }
  std::fprintf(g_report, "\n");
  for (int p = 0; p < kHealthyProfiles; p++) {
    // Without objects the comparison with the first pass would check next to nothing.
    if (objects[p] == 0) {
      std::fprintf(g_report, "FAULT (first pass): no objects for %s\n", kProfileInfo[p].name);
      ok = false;
    }
  }
  return ok;
}

void print_tally(const Tally& t) {
  std::map<int, long> all;
  long calls = 0, wrong = 0;
  std::fprintf(g_report, "%-24s %8s %8s   return codes\n", "kind", "calls", "wrong");
  for (int c = 0; c < kCategories; c++) {
    std::string codes;
    for (const auto& kv : t.codes[c]) {
      codes += "  " + std::to_string(kv.first) + ": " + std::to_string(kv.second);
      all[kv.first] += kv.second;
    }
    std::fprintf(g_report, "%-24s %8ld %8ld %s\n", kCategoryNames[c], t.calls[c], t.wrong[c], codes.c_str());
    calls += t.calls[c];
    wrong += t.wrong[c];
  }
  std::string codes;
  for (const auto& kv : all) codes += "  " + std::to_string(kv.first) + ": " + std::to_string(kv.second);
  std::fprintf(g_report, "%-24s %8ld %8ld %s\n", "all", calls, wrong, codes.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const int parsed = parse_options(argc, argv, &opt);
  if (parsed != 0) return parsed == 1 ? 0 : 2;
  const long warmup = std::min(opt.warmup, opt.calls / 2);

  // Blocks from 64 KiB up get mappings of their own, and free memory is handed back
  // before each sample (malloc_trim): what stays resident is what the process holds, not
  // what the allocator keeps for later.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);

  // Reports on the program's standard output, the library's diagnostics to /dev/null.
  std::fflush(stdout);
  const int report_fd = dup(1);
  g_report = report_fd >= 0 ? fdopen(report_fd, "w") : nullptr;
  const int null_fd = open("/dev/null", O_WRONLY);
  if (g_report == nullptr || null_fd < 0 || dup2(null_fd, 1) < 0) {
    std::fprintf(stderr, "vantra-soak: cannot redirect standard output\n");
    return 1;
  }
  close(null_fd);

  Fixtures fx;
  g_fx = &fx;
  std::fprintf(g_report, "vantra-soak: %ld calls, %d threads, seed %u\n", opt.calls, opt.threads, opt.seed);
  if (!write_models(&fx, opt.seed)) {
    std::fprintf(g_report, "FAULT: cannot write the models under %s\n", fx.dir.c_str());
    remove_models(fx);
    return 1;
  }
  make_images(&fx, opt.seed);
  bool ok = record_baselines(&fx);
  set_rga_mode(0);
  if (ok && create_context(kTwoOutput, &fx.shared) != VANTRA_OK) {
    std::fprintf(g_report, "FAULT: cannot create the shared context\n");
    ok = false;
  }

  std::vector<Worker> workers(opt.threads);
  for (int t = 0; t < opt.threads; t++) {
    workers[t].index = t;
    workers[t].rng.seed(opt.seed * 1000003u + static_cast<uint32_t>(t));
  }
  long done = 0, warm_kib = -1, warm_at = 0, last_kib = -1;
  for (int round = 0; ok && done < opt.calls; round++) {
    const long n = std::min(kRoundCalls, opt.calls - done);
    const int mode = (round / 2) % kRgaModeCount;
    set_rga_mode(mode);  // no call runs now
    if (round % 2 == 0 || opt.threads == 1) {
      run_calls(&workers[0], n, mode);
    } else {
      std::vector<std::thread> threads;
      for (int t = 0; t < opt.threads; t++) {
        const long share = n / opt.threads + (t < n % opt.threads ? 1 : 0);
        threads.emplace_back(run_calls, &workers[t], share, mode);
      }
      for (auto& th : threads) th.join();
    }
    done += n;
    if (round % 2 == 1 && done < opt.calls) {
      const long frames = std::min(kRoundCalls / 5, opt.calls - done);
      pool_round(&workers[0], frames, mode);
      done += frames;
    }
    // Resident memory is sampled with only the shared context left, so that every sample
    // sees the same live objects; the next round creates the others again.
    for (Worker& w : workers) {
      for (vantra_context*& ctx : w.contexts) {
        vantra_destroy(ctx);
        ctx = nullptr;
      }
    }
    malloc_trim(0);
    last_kib = resident_kib();
    if (done % 1000 == 0 && (done == 1000 || done == 5000 || done % 10000 == 0)) {
      std::fprintf(g_report, "resident memory after %6ld calls: %ld KiB\n", done, last_kib);
      std::fflush(g_report);
    }
    if (warm_kib < 0 && done >= warmup) {
      warm_kib = last_kib;
      warm_at = done;
    }
  }
  set_rga_mode(0);

  Tally total;
  for (const Worker& w : workers) total.add(w.tally);
  vantra_destroy(fx.shared);
  remove_models(fx);

  print_tally(total);
  long wrong = 0;
  for (long v : total.wrong) wrong += v;
  if (wrong > 0 || g_faults_reported > 0) ok = false;
  if (done > 0) {
    const long growth = last_kib - warm_kib;
    std::fprintf(g_report, "resident memory after %6ld calls: %ld KiB, after %ld (warm-up): %ld KiB, growth %+ld KiB",
                 done, last_kib, warm_at, warm_kib, growth);
    if (opt.max_growth_kib >= 0) {
      std::fprintf(g_report, " (limit %ld KiB)\n", opt.max_growth_kib);
      if (growth > opt.max_growth_kib) {
        std::fprintf(g_report, "FAULT: resident memory grew by %ld KiB after the warm-up\n", growth);
        ok = false;
      }
    } else {
      std::fprintf(g_report, " (not checked)\n");
    }
  }
  std::fprintf(g_report, "vantra-soak: %s\n", ok ? "passed" : "FAILED");
  std::fclose(g_report);
  return ok ? 0 : 1;
}
