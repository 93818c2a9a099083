// Writes the seed corpora of the fuzz targets into <folder>/<target>/: a few inputs of
// each kind that a target's encoding knows, so that a run starts from every layout, image
// format and file shape rather than from nothing. Usage: fuzz_make_seeds tests/fuzz/corpus
#include <sys/stat.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "model/replay/clip_writer.h"
#include "model/replay/fingerprint.h"
#include "support/replay_model.h"
#include "support/seg_models.h"

namespace {

// main sets this once before the first seed function runs; save builds each path from it, so
// nothing may be saved earlier.
std::string g_root;

// Both mkdir results are ignored on purpose: on a second run the folders exist and the calls fail
// harmlessly, while a folder that really could not be made shows up as a failed open in the stream
// test. Only these two levels are created, so the parent of the root must exist already. A file of
// the same name is overwritten.
void save(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string dir = g_root + "/" + target;
  mkdir(g_root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz::fail("cannot write %s/%s", dir.c_str(), name.c_str());
}

// A file that cannot be opened gives an empty vector rather than an error, so the caller has to
// know that the file is there.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One output of fuzz_decoders: canonical shape, u8 zp, u8 scale, then fill and its argument.
void canonical_output(fuzz::Writer& w, uint8_t fill, uint32_t arg, uint8_t zp = 0, uint8_t scale = 63) {
  // The leading zero marks the canonical shape, with no optional fields behind it. An output with
  // damaged attributes needs other flags and more fields, and is therefore written by hand in
  // decoder_seeds.
  w.u8(0).u8(zp).u8(scale).u8(fill).u32(arg);
}

void decoder_seeds() {
  // Two-output: flags, model 32 x 32, source 48 x 40, thresholds, layout, two outputs.
  const uint8_t types[] = {0, 1, 2, 3};
  for (uint8_t type : types) {
    for (uint8_t orders = 0; orders < 4; ++orders) {
      // Type 0 is paired with all four orders and the other types with order 3 alone, which gives
      // 4 + 3 = 7 files instead of 16.
      if (type != 0 && orders != 3) continue;
      fuzz::Writer w;
      // Sizes are stored as value minus 1, so 31 means 32, 47 means 48 and 39 means 40. A byte
      // thus covers 1 to 256 and cannot express an empty image.
      w.u8(type == 0 && orders == 0 ? 2 : 0).u8(31).u8(31).u8(47).u8(39).u8(64).u8(115);
      w.u8(3).u8(6).u16(63).u8(7).u8(7).u8(type).u8(orders);
      canonical_output(w, 5, 17 + orders);
      canonical_output(w, 5, 99 + type);
      save("fuzz_decoders", "two_output_t" + std::to_string(type) + "_o" + std::to_string(orders), w.bytes);
    }
  }
  // Two-output from a payload the fill copies; debug trace on.
  {
    fuzz::Writer w;
    w.u8(8).u8(15).u8(15).u8(15).u8(15).u8(40).u8(115);
    w.u8(0).u8(0).u16(3).u8(1).u8(1).u8(0).u8(3);
    canonical_output(w, 4, 0);
    canonical_output(w, 4, 5);
    // The payload comes last, behind both output descriptions. The factor 37 is odd, so the 64
    // bytes are all different even after wrapping: i = 7 gives 270, stored as 14.
    for (int i = 0; i < 64; ++i) w.u8(static_cast<uint8_t>(i * 37 + 11));
    save("fuzz_decoders", "two_output_payload", w.bytes);
  }
  // Thirteen-output, float and quantised, raw letterbox in one.
  for (int quant = 0; quant < 2; ++quant) {
    fuzz::Writer w;
    // The flags come to 17 for the float seed and 5 for the quantised one. Bit 16 announces the
    // raw letterbox, whose two bytes and float follow the sizes on the next line; bit and fields
    // must appear together or each later field is read from the wrong place.
    w.u8(static_cast<uint8_t>(1 | (quant ? 4 : 0) | (quant ? 0 : 16))).u8(31).u8(31).u8(63).u8(47);
    if (!quant) w.u8(0).u8(4).f32(0.5f);
    w.u8(64).u8(115);
    w.u8(3);                                          // bins: 4
    w.u8(3).u8(3).u8(1).u8(1).u8(0).u8(0);            // grids 4 x 4, 2 x 2, 1 x 1
    for (int i = 0; i < 13; ++i) canonical_output(w, quant ? 3 : 5, 1000u + static_cast<uint32_t>(i), 0, 31);
    save("fuzz_decoders", quant ? "thirteen_int8" : "thirteen_fp32", w.bytes);
  }
  // A hostile output count and a damaged attribute.
  {
    fuzz::Writer w;
    // Flag 64 goes with one extra byte after the thresholds, the output count of 3. Three
    // descriptions follow the layout to match it: the damaged one and two canonical ones.
    w.u8(64).u8(7).u8(7).u8(7).u8(7).u8(64).u8(115).u8(3);
    w.u8(2).u8(2).u16(9).u8(2).u8(2).u8(0).u8(1);
    w.u8(1 | 4 | 32).u8(1).u16(0).u32(99).u8(0).u8(63).u32(1234).u8(3).u32(5);
    canonical_output(w, 3, 6);
    canonical_output(w, 3, 7);
    save("fuzz_decoders", "three_outputs_damaged", w.bytes);
  }
}

void infer_seeds() {
  // flags, format, size mode, w, h, stride mode, fill, seed.
  for (uint8_t format = 0; format < 8; ++format) {
    for (int model = 0; model < 2; ++model) {
      fuzz::Writer w;
      // Eight formats times two models make 16 files. Bit 0 of the flags picks the model, and both
      // models of a format share a seed: format 3 gives 3 * 7 + 1 = 22.
      w.u8(static_cast<uint8_t>(model)).u8(format).u8(0).u8(47).u8(31).u8(0).u8(2).u32(format * 7u + 1);
      save("fuzz_infer", "format" + std::to_string(format) + (model ? "_thirteen" : "_two"), w.bytes);
    }
  }
  struct Case {
    const char* name;
    uint8_t flags, format, w, h, stride_mode, stride_arg;
  };
  const Case cases[] = {
      {"rgb_odd_padded", 0, 1, 36, 18, 2, 5},     {"bgr_short_stride", 0, 2, 20, 20, 3, 0},
      {"nv12_padded_rga_fail", 8 | 32, 5, 31, 31, 2, 16}, {"nv21_process_fail", 32, 6, 15, 17, 1, 0},
      {"rgba_import_fail", 8, 3, 63, 2, 0, 0},    {"gray_tall", 0, 0, 0, 63, 0, 0},
      {"bgra_all_fail", 8 | 16 | 32 | 64, 4, 40, 24, 2, 3}, {"rgb_agnostic", 128, 1, 47, 31, 0, 0},
      {"bgr_agnostic_thirteen", 129, 2, 31, 47, 2, 1},
  };
  for (const Case& c : cases) {
    fuzz::Writer w;
    w.u8(c.flags).u8(c.format).u8(0).u8(c.w).u8(c.h).u8(c.stride_mode);
    // Only stride modes 2 and 3 carry an argument. Writing it for the other modes would make the
    // target take it for the fill and shift the seed by a byte. So "rgb_odd_padded" continues 2,
    // 5, 2, 12345 from its stride mode on, but "gray_tall" continues 0, 2, 12345.
    if (c.stride_mode == 2 || c.stride_mode == 3) w.u8(c.stride_arg);
    w.u8(2).u32(12345);
    save("fuzz_infer", c.name, w.bytes);
  }
  {
    fuzz::Writer w;  // damaged header, huge sizes, a raw format
    // Size mode 1 takes full 32-bit sizes where the other seeds use mode 0 with one byte each. The
    // product 70000 * 70000 is 4,900,000,000, more than 32 bits can hold, so this seed reaches the
    // size arithmetic at once.
    w.u8(4).u32(32).u32(2).u8(230).i32(-7).u8(1).i32(70000).i32(70000).u8(4).i32(-3).u8(0).u32(0);
    save("fuzz_infer", "damaged_record", w.bytes);
  }
}

void label_seeds() {
  const char* const files[] = {"person\nbicycle\ncar\n", "a\r\nb\r\n\nlast", "", "\n\n\n",
                               "one line without a break"};
  int i = 0;
  for (const char* f : files) {
    fuzz::Writer w;
    // The first byte alternates between 0 and 1 with the file number and is not part of the text;
    // the empty label file is therefore still one byte long.
    w.u8(static_cast<uint8_t>(i & 1)).text(f);
    save("fuzz_labels", "labels" + std::to_string(i++), w.bytes);
  }
  fuzz::Writer many;
  many.u8(0);
  for (int k = 0; k < 90; ++k) many.text("class name " + std::to_string(k) + "\n");
  save("fuzz_labels", "ninety_lines", many.bytes);
  fuzz::Writer longline;
  // The first zero is the leading option byte, the second is text. It goes in through u8 because a
  // string literal converted to std::string would end at an embedded NUL.
  longline.u8(0).text(std::string(2100, 'x')).text("\nshort\n").u8(0).text("after a NUL\n");
  save("fuzz_labels", "long_line_and_nul", longline.bytes);
}

// The model file is written directly into tmp, which this function does not create. main passes
// the corpus root, and that exists by now because the earlier seed functions have already saved
// into it.
void replay_seeds(const std::string& tmp) {
  SegModelSpec two;
  two.model_w = 16;
  two.model_h = 16;
  two.objects = 3;
  two.min_box = 3.0f;
  two.max_box = 8.0f;
  two.classes = 2;
  two.mask_channels = 4;
  two.proto_w = 4;
  two.proto_h = 4;
  two.extra_positions = 4;
  const std::string path = tmp + "/seed_model.vnpu";
  if (!write_seg_model(path, two)) fuzz::fail("cannot write %s", path.c_str());
  // The model builder only writes to a path, so its output is read back and the temporary file
  // removed; otherwise it would stay in the corpus root beside the target folders.
  const std::vector<uint8_t> seg = file_bytes(path);
  std::remove(path.c_str());

  ReplayTensor in{"images", {1, 4, 4, 3}, "UINT8"};
  in.fmt = "NHWC";
  ReplayTensor f32{"out_f32", {1, 2, 3}};
  f32.data = pack_floats({1.5f, -2.0f, 0.0f, 3.25f, 1e-3f, -0.5f});
  ReplayTensor i8{"out_i8", {2, 3}, "INT8"};
  i8.qnt_type = "AFFINE";
  i8.zp = -3;
  i8.scale = 0.25f;
  // The values sit at the ends of the range and around the zero point. With real = (q + 3) * 0.25,
  // -128 becomes -31.25, -3 becomes 0 and 127 becomes 32.5.
  i8.data = pack_int8({-128, -3, 0, 1, 77, 127});
  ReplayTensor f16{"out_f16", {4}, "FP16"};
  // As half floats these are 1.0, -2.0, the largest finite value 65504 and the smallest subnormal,
  // so conversion meets both ends of the format.
  f16.data = pack_uint16({0x3C00, 0xC000, 0x7BFF, 0x0001});
  ReplayTensor zeros{"", {3, 1}, "INT16"};
  ReplayTensor i4{"out_i4", {5}, "INT4"};
  // Two 4-bit elements share a byte, so five elements need three bytes and half of the last one is
  // padding.
  i4.data = {0x12, 0x34, 0x05};
  const std::vector<uint8_t> plain = replay_model_bytes({in}, {f32, i8, f16, zeros, i4});
  const std::vector<uint8_t> faulty =
      replay_model_bytes({in}, {f32, i8}, {{"run", -5}, {"query", {{{"cmd", 2}, {"index", 1}, {"ret", -7}}}}});
  const std::vector<uint8_t> get_fault = replay_model_bytes({in}, {i8}, {{"outputs_get", -9}, {"inputs_set", -2}});
  const std::vector<uint8_t> broken = replay_model_bytes_raw("{\"inputs\":[{\"dims\":[1]}],\"outputs\":[{\"dims\":[0]}]}");

  // Clips (version 2): three fingerprinted frames, outputs as zlib streams or raw (one
  // repeated, so stored once); and one compressed frame in the outputs' own keys.
  const nlohmann::json in_desc = {{"name", "images"}, {"dims", {1, 4, 4, 3}}, {"fmt", "NHWC"}, {"type", "UINT8"}};
  const nlohmann::json f_desc = {{"name", "out_f32"}, {"dims", {1, 2, 3}}};
  const nlohmann::json q_desc = {{"name", "out_i8"}, {"dims", {2, 3}}, {"type", "INT8"}, {"qnt_type", "AFFINE"},
                                 {"zp", -3}, {"scale", 0.25}};
  // Must agree with the dims in in_desc and with the 48 bytes of px below: 4 * 4 * 3 = 48.
  const replay_fingerprint::Geometry g{4, 4, 3};
  std::vector<std::vector<uint8_t>> clips;
  // The order matters: the models table below takes clips[0] as the zlib clip and clips[1] as the
  // raw one.
  for (bool compress : {true, false}) {
    replay_writer::Clip clip({in_desc}, {f_desc, q_desc}, compress);
    for (int k = 0; k < 3; ++k) {
      // The harness sends input bytes b * 31 + i: frame 1 is recorded for exactly that input.
      std::vector<uint8_t> px(48), fp(replay_fingerprint::fingerprint_size(g));
      for (size_t b = 0; b < px.size(); ++b) px[b] = static_cast<uint8_t>(k == 1 ? b * 31 : b * 7 + 60 * k);
      replay_fingerprint::compute(px.data(), px.size(), g, fp.data());
      const std::vector<uint8_t> f = pack_floats({1.0f * k, -2.0f, 0.5f, 3.25f, 1e-3f, -0.5f});
      // Frames 0 and 1 get identical bytes here and only frame 2 ends in 5, which makes this the
      // repeated output. The float output starts with k and so differs in every frame.
      const std::vector<uint8_t> q = pack_int8({-128, -3, 0, 1, 77, static_cast<int8_t>(k == 2 ? 5 : 127)});
      // f and q are destroyed at the end of each pass, so these pointers must not be used once
      // add_frame has returned.
      clip.add_frame({{f.data(), f.size(), f.size()}, {q.data(), q.size(), q.size()}}, fp);
    }
    clips.push_back(clip.file_bytes());
  }
  std::vector<uint8_t> packed_f = pack_floats({1.5f, -2.0f, 0.0f, 3.25f, 1e-3f, -0.5f});
  // packed_n is first the capacity given to compress2 and afterwards the length it produced. The
  // resize has to come before the document is built, since data_bytes is taken from packed.size()
  // and must not include the unused tail.
  uLongf packed_n = compressBound(static_cast<uLong>(packed_f.size()));
  std::vector<uint8_t> packed(packed_n);
  compress2(packed.data(), &packed_n, packed_f.data(), static_cast<uLong>(packed_f.size()), 9);
  packed.resize(packed_n);
  nlohmann::json own = {{"inputs", {in_desc}},
                        {"outputs", {{{"name", "out_f32"}, {"dims", {1, 2, 3}}, {"encoding", "zlib"},
                                      {"data", 0}, {"data_bytes", packed.size()}}}}};
  const std::vector<uint8_t> one_zlib =
      replay_writer::file_bytes(own.dump(), {{packed.data(), packed.size(), packed.size()}}, 2);

  // The table holds pointers to the locals above, including elements of clips, so clips must not
  // grow after this point.
  const std::pair<const char*, const std::vector<uint8_t>*> models[] = {
      {"seg_two_output", &seg}, {"tensor_types", &plain}, {"faults", &faulty},
      {"get_fault", &get_fault}, {"broken", &broken}, {"clip_zlib", &clips[0]},
      {"clip_raw", &clips[1]}, {"one_frame_zlib", &one_zlib}};
  uint8_t option = 0;
  for (const auto& m : models) {
    std::vector<uint8_t> run{option};
    run.insert(run.end(), m.second->begin(), m.second->end());
    save("fuzz_replay_run", m.first, run);
    save("fuzz_rknn_init", m.first, *m.second);
    // The options run 0, 5, 10 up to 35. As 5 is odd, the eight models get eight different
    // patterns in the low three bits: 0, 5, 2, 7, 4, 1, 6, 3.
    option = static_cast<uint8_t>(option + 5);
  }
  // A run time for the emulated cores; run on a duplicate bound to cores 0 and 1.
  nlohmann::json timed_doc = replay_model_json({in}, {f32});
  // The timing is added to the finished JSON document, so the file has to be put together from
  // that text and the tensor's data instead of in one call as above.
  timed_doc["timing"] = {{"run_ms", 12.5}};
  const std::vector<uint8_t> timed = replay_model_bytes_raw(timed_doc.dump(), f32.data);
  std::vector<uint8_t> run{0xC0};
  run.insert(run.end(), timed.begin(), timed.end());
  save("fuzz_replay_run", "timing", run);
  save("fuzz_rknn_init", "timing", timed);
}

void record_seeds() {
  // Two inputs, three outputs of plain shapes, names, types.
  {
    fuzz::Writer w;
    w.u8(1).u8(2);
    w.u8(4).u8(3).u8(0).u8(3).u8(3).u8(5).text("images").u8(3).u8(0);                    // input 0
    w.u8(0).u8(1).u8(5).u8(0).u8(0);                                                    // input 1
    w.u8(4).u8(2).u8(1).u8(3).u8(4).text("out0").u8(0).u8(0).u8(1).u8(0).u32(0);         // fp32 as float
    w.u8(0).u8(1).u8(7).u8(2).u8(5).u8(0).u8(1).u8(250).u32(3);                          // int8, short buffer
    w.u8(1).u8(2).u16(3).u16(2).u8(10).u8(0).u8(0).u8(1).u8(4).u32(9);                   // int4, long buffer
    for (int i = 0; i < 32; ++i) w.u8(static_cast<uint8_t>(i * 13));
    save("fuzz_npu_record", "plain", w.bytes);
  }
  {
    fuzz::Writer w;  // raw codes and scale, a name filling the field, no dims, no buffer
    w.u8(0).u8(1);
    w.u8(16 | 32 | 8).u8(1).u8(2);
    // 256 letters without a zero byte among them; the last is 'v', as 255 % 26 is 21. Code that
    // expects a terminator inside the field finds none.
    for (int i = 0; i < 256; ++i) w.u8(static_cast<uint8_t>('a' + i % 26));
    // The division 0.0f / 0.0f yields NaN, and -100000 lies far outside what an 8-bit zero point
    // can hold.
    w.u8(99).u8(7).u8(2).i32(-100000).f32(0.0f / 0.0f);
    w.u8(3).u8(0).u8(0).u8(0).u8(2).u32(0);
    save("fuzz_npu_record", "raw_codes", w.bytes);
  }
}

// fuzz_model_limits: flags, model w, h, the layout's sizes, zp, scale, image w, h (each
// stored as value - 1 where the target adds 1).
void limits_seeds() {
  {
    fuzz::Writer w;  // a real two-output geometry, quantised, every score 0.5
    // Read with 1 added: a 640 x 640 model, 80 classes, 8,400 positions and a 1280 x 720 image.
    w.u8(2).u16(639).u16(639).u8(79).u16(31).u32(8399).u16(159).u16(159).u8(0).f32(0.5f / 128.0f);
    w.u8(0).u16(1279).u16(719);
    save("fuzz_model_limits", "two_output_640", w.bytes);
  }
  {
    fuzz::Writer w;  // the thirteen-output layout at 640, every cell passing
    // Flag bit 0 selects the thirteen-output layout, which has two size fields here where the
    // two-output seeds have five. Taken as a signed byte, 0x80 is -128, so with a scale of 1/255
    // the int8 range maps onto 0 to 1.
    w.u8(3).u16(639).u16(639).u8(15).u16(79).u8(0x80).f32(1.0f / 255.0f).u16(639).u16(479);
    save("fuzz_model_limits", "thirteen_640", w.bytes);
  }
  {
    fuzz::Writer w;  // 524,288 positions at 2048, float, a 4.2 Mpixel image
    w.u8(4).u16(2047).u16(2047).u8(0).u16(1).u32(524287).u16(511).u16(511).u8(0).f32(1.0f);
    w.u16(2047).u16(2047);
    save("fuzz_model_limits", "positions_at_limit", w.bytes);
  }
  {
    fuzz::Writer w;  // 81 classes, small tensors filled from the input
    w.u8(8).u16(63).u16(63).u8(80).u16(31).u32(83).u16(15).u16(15).u8(0).f32(1.0f).u16(63).u16(63);
    // Flag 8 and these trailing bytes belong together; the other seeds of this target end with the
    // image size.
    for (int i = 0; i < 64; ++i) w.u8(static_cast<uint8_t>(i * 37));
    save("fuzz_model_limits", "classes_81", w.bytes);
  }
}

void options_seeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"--model", "m.vnpu", "--image", "i.png"},
      {"--model=m.rknn", "--image=frame.jpg", "--out=o.png", "--json=r.json", "--labels", "l.txt"},
      {"--model", "m", "--image", "i", "--conf", "0.5", "--nms=0.45", "--agnostic", "--check", "--repeat", "10"},
      {"--help"},
      {"--model", "--image", "x"},
      {"--conf=1e-3", "--repeat=100001", "--model=a=b", "--image=c", "--out=x.PNG"},
      {"--model", "m", "a.png", "--video", "v.mp4", "--camera=0", "--out-dir", "o", "--json", "-",
       "--classes=0,2,17", "--max-det", "5", "--max-frames=9", "--stride", "3", "--quiet"},
      {"--model=m", "--coco", "r.json", "--coco-gt=gt.json", "--version", "--", "--quiet", "-x"},
  };
  int i = 0;
  for (const auto& line : lines) {
    fuzz::Writer w;
    for (size_t k = 0; k < line.size(); ++k) {
      // A zero byte separates the arguments, as none can contain one, and there is none after the
      // last: "--model", "m" becomes --model, NUL, m.
      if (k > 0) w.u8(0);
      w.text(line[k]);
    }
    save("fuzz_seg_options", "line" + std::to_string(i++), w.bytes);
  }
}

void coco_gt_seeds() {
  // Neighbouring raw literals join into one string, so this list holds four documents. Apart from
  // the first, they bend the expected shape: an id as a string, repeated keys, a negative id, 1e3
  // as an id, and 18446744073709551615, which is 2^64 - 1 and does not fit a signed 64-bit
  // integer.
  const std::vector<std::string> documents = {
      R"({"images": [{"id": 397133, "file_name": "val2017/000000397133.jpg", "width": 640}],)"
      R"( "annotations": [{"id": 1, "segmentation": [[1.5, 2.0, 3.0]], "bbox": [0, 0, 1, 1]}],)"
      R"( "categories": [{"id": 1, "name": "person"}, {"id": 90, "name": "toothbrush"}]})",
      R"({"images": [{"id": "1", "file_name": "a.png"}], "categories": []})",
      R"({"images": [], "images": [{"id": 2, "id": 3, "file_name": "b.png"}], "categories": [{"id": -4}]})",
      R"({"info": {"a": {"b": [[[{"c": null}]]]}}, "images": [{"file_name": "x", "id": 18446744073709551615}],)"
      R"( "categories": [{"id": 1e3}]})",
  };
  int i = 0;
  for (const std::string& d : documents) {
    fuzz::Writer w;
    w.text(d);
    save("fuzz_coco_gt", "gt" + std::to_string(i++), w.bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  decoder_seeds();
  infer_seeds();
  label_seeds();
  replay_seeds(g_root);
  record_seeds();
  options_seeds();
  coco_gt_seeds();
  limits_seeds();
  return 0;
}
