// Writing replay models for the host NPU runtime from tensors held in memory.
//
// A replay model is "VNPUMDL1", a JSON description of the model's tensors, one NUL byte,
// then the payload with the raw elements of the outputs. Each run of the host runtime
// returns the outputs recorded in it. Typical use:
//
//   ReplayTensor in{"images", {1, 3, 8, 8}, "UINT8"};
//   ReplayTensor out{"output0", {1, 4}};
//   out.data = pack_floats({1.f, 2.f, 3.f, 4.f});
//   std::string path = test_temp_path(".rmdl");  // support/test_util.h
//   ASSERT_TRUE(write_replay_model(path, {in}, {out}));
#ifndef VANTRA_TESTS_SUPPORT_REPLAY_MODEL_H
#define VANTRA_TESTS_SUPPORT_REPLAY_MODEL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct ReplayTensor {
  ReplayTensor() = default;
  ReplayTensor(std::string name_, std::vector<int64_t> dims_, std::string type_ = "FP32")
      : name(std::move(name_)), dims(std::move(dims_)), type(std::move(type_)) {}

  std::string name;  // empty: no "name" key, the runtime then says input<i> / output<i>
  std::vector<int64_t> dims;
  std::string fmt = "NCHW";      // "NCHW", "NHWC", "NC1HWC2", "UNDEFINED"
  std::string type = "FP32";     // "FP32", "FP16", "INT8", "UINT8", ... "INT4", "BF16"
  std::string qnt_type = "NONE"; // "NONE", "DFP", "AFFINE"
  int zp = 0;
  float scale = 1.0f;
  std::vector<uint8_t> data;     // the elements as stored; empty: no "data" key (all zero)
  // Keys merged over the generated description last, e.g. {{"fmt", 7}} for an integer
  // code, {{"dims", "x"}} for a malformed model; a null value removes the key
  // ({{"type", nullptr}} leaves the type to the runtime's default).
  nlohmann::json extra = nlohmann::json::object();
};

// Little-endian element bytes for ReplayTensor::data.
std::vector<uint8_t> pack_floats(const std::vector<float>& values);
std::vector<uint8_t> pack_int8(const std::vector<int8_t>& values);
std::vector<uint8_t> pack_uint8(const std::vector<uint8_t>& values);
std::vector<uint8_t> pack_uint16(const std::vector<uint16_t>& values);  // FP16/BF16 bits, INT16
std::vector<uint8_t> pack_int32(const std::vector<int32_t>& values);

// The JSON description the file would carry (the "data" offsets count from the start of
// the payload, tensors' data placed in order: inputs, then outputs). `faults` null means
// no "faults" key.
nlohmann::json replay_model_json(const std::vector<ReplayTensor>& inputs,
                                 const std::vector<ReplayTensor>& outputs,
                                 const nlohmann::json& faults = nlohmann::json());

// The bytes of a model file built from the tensors.
std::vector<uint8_t> replay_model_bytes(const std::vector<ReplayTensor>& inputs,
                                        const std::vector<ReplayTensor>& outputs,
                                        const nlohmann::json& faults = nlohmann::json());

// The bytes of a model file from any JSON text and payload, for hand-made (also broken)
// models: "VNPUMDL1" + json_text + NUL + payload.
std::vector<uint8_t> replay_model_bytes_raw(const std::string& json_text,
                                            const std::vector<uint8_t>& payload = {});

// Writes the model to `path`; false when the file cannot be written.
bool write_replay_model(const std::string& path, const std::vector<ReplayTensor>& inputs,
                        const std::vector<ReplayTensor>& outputs,
                        const nlohmann::json& faults = nlohmann::json());

#endif  // VANTRA_TESTS_SUPPORT_REPLAY_MODEL_H
