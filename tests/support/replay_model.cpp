#include "support/replay_model.h"

#include <cstdio>
#include <cstring>

#include "support/test_util.h"

namespace {

template <typename T>
std::vector<uint8_t> pack_le(const std::vector<T>& values, size_t bytes_each) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * bytes_each);
  for (const T& v : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    for (size_t i = 0; i < bytes_each; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return out;
}

nlohmann::json tensor_json(const ReplayTensor& t, std::vector<uint8_t>* payload) {
  nlohmann::json j = nlohmann::json::object();
  if (!t.name.empty()) j["name"] = t.name;
  j["dims"] = t.dims;
  j["fmt"] = t.fmt;
  j["type"] = t.type;
  j["qnt_type"] = t.qnt_type;
  j["zp"] = t.zp;
  j["scale"] = t.scale;
  if (!t.data.empty()) {
    j["data"] = payload->size();
    payload->insert(payload->end(), t.data.begin(), t.data.end());
  }
  if (t.extra.is_object()) {
    for (auto it = t.extra.begin(); it != t.extra.end(); ++it) {
      if (it.value().is_null()) {
        j.erase(it.key());
      } else {
        j[it.key()] = it.value();
      }
    }
  }
  return j;
}

nlohmann::json build(const std::vector<ReplayTensor>& inputs,
                     const std::vector<ReplayTensor>& outputs, const nlohmann::json& faults,
                     std::vector<uint8_t>* payload) {
  nlohmann::json doc = nlohmann::json::object();
  doc["inputs"] = nlohmann::json::array();
  doc["outputs"] = nlohmann::json::array();
  for (const ReplayTensor& t : inputs) doc["inputs"].push_back(tensor_json(t, payload));
  for (const ReplayTensor& t : outputs) doc["outputs"].push_back(tensor_json(t, payload));
  if (!faults.is_null()) doc["faults"] = faults;
  return doc;
}

}  // namespace

std::vector<uint8_t> pack_floats(const std::vector<float>& values) { return pack_le(values, 4); }
std::vector<uint8_t> pack_int8(const std::vector<int8_t>& values) { return pack_le(values, 1); }
std::vector<uint8_t> pack_uint8(const std::vector<uint8_t>& values) { return values; }
std::vector<uint8_t> pack_uint16(const std::vector<uint16_t>& values) { return pack_le(values, 2); }
std::vector<uint8_t> pack_int32(const std::vector<int32_t>& values) { return pack_le(values, 4); }

nlohmann::json replay_model_json(const std::vector<ReplayTensor>& inputs,
                                 const std::vector<ReplayTensor>& outputs,
                                 const nlohmann::json& faults) {
  std::vector<uint8_t> payload;
  return build(inputs, outputs, faults, &payload);
}

std::vector<uint8_t> replay_model_bytes_raw(const std::string& json_text,
                                            const std::vector<uint8_t>& payload) {
  static const char kMagic[8] = {'V', 'N', 'P', 'U', 'M', 'D', 'L', '1'};
  std::vector<uint8_t> bytes(sizeof kMagic + json_text.size() + 1 + payload.size(), 0);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  if (!json_text.empty()) std::memcpy(bytes.data() + sizeof kMagic, json_text.data(), json_text.size());
  // bytes[8 + json_text.size()] stays the NUL that ends the description.
  if (!payload.empty())
    std::memcpy(bytes.data() + sizeof kMagic + json_text.size() + 1, payload.data(), payload.size());
  return bytes;
}

std::vector<uint8_t> replay_model_bytes(const std::vector<ReplayTensor>& inputs,
                                        const std::vector<ReplayTensor>& outputs,
                                        const nlohmann::json& faults) {
  std::vector<uint8_t> payload;
  nlohmann::json doc = build(inputs, outputs, faults, &payload);
  return replay_model_bytes_raw(doc.dump(), payload);
}

bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool write_replay_model(const std::string& path, const std::vector<ReplayTensor>& inputs,
                        const std::vector<ReplayTensor>& outputs, const nlohmann::json& faults) {
  return write_bytes_file(path, replay_model_bytes(inputs, outputs, faults));
}

std::string replay_temp_path(const std::string& suffix) { return test_temp_path(suffix); }
