// Replay models for the tests, built from tensors held in memory through the library's
// replay-model writer.
#include "support/replay_model.h"

#include <cstring>

#include "model/replay/replay_writer.h"

namespace {

// Turns tensors held in memory into a replay model, as JSON, as bytes or as a file on disk. The
// pack functions make the little-endian bytes a tensor carries; build then describes the tensors
// and payload gathers their bytes, both from the same lists in the same order. Extras and faults
// change only the JSON, so a test can make the description disagree with data that stays as given.
template <typename T>
std::vector<uint8_t> pack_le(const std::vector<T>& values, size_t bytes_each) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * bytes_each);
  for (const T& v : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    // Lowest byte first: the uint16_t 0x1234 becomes 0x34, 0x12.
    for (size_t i = 0; i < bytes_each; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return out;
}

// The tensor as the writer takes it: every key but "data" and the extras.
replay_writer::Tensor writer_tensor(const ReplayTensor& t) {
  nlohmann::json j = nlohmann::json::object();
  // An unnamed tensor gets no "name" key at all, rather than an empty one.
  if (!t.name.empty()) j["name"] = t.name;
  j["dims"] = t.dims;
  j["fmt"] = t.fmt;
  j["type"] = t.type;
  j["qnt_type"] = t.qnt_type;
  j["zp"] = t.zp;
  j["scale"] = t.scale;
  // Points into the caller's t.data, which must therefore stay alive and unresized while the
  // writer uses it.
  return {j, {t.data.data(), t.data.size(), t.data.size()}};
}

std::vector<replay_writer::Tensor> writer_tensors(const std::vector<ReplayTensor>& tensors) {
  std::vector<replay_writer::Tensor> out;
  // Iterates by reference because writer_tensor takes a pointer into t; a copy would be gone after
  // each pass.
  for (const ReplayTensor& t : tensors) out.push_back(writer_tensor(t));
  return out;
}

// The extras merged over a tensor's description, "data" included; a null value removes
// its key.
void merge_extra(const nlohmann::json& extra, nlohmann::json* j) {
  // A tensor without extras holds a non-object here and keeps its description unchanged.
  if (!extra.is_object()) return;
  // The merge is shallow: {"zp": null, "type": "x"} drops zp and replaces type, and a nested
  // object replaces the old value whole. Erasing an absent key does nothing.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it.value().is_null()) {
      j->erase(it.key());
    } else {
      (*j)[it.key()] = it.value();
    }
  }
}

nlohmann::json build(const std::vector<ReplayTensor>& inputs,
                     const std::vector<ReplayTensor>& outputs, const nlohmann::json& faults) {
  nlohmann::json doc = replay_writer::describe(writer_tensors(inputs), writer_tensors(outputs));
  // Extras go in after describe, so they override what the writer put there; index i pairs each
  // tensor with its entry.
  for (size_t i = 0; i < inputs.size(); ++i) merge_extra(inputs[i].extra, &doc["inputs"][i]);
  for (size_t i = 0; i < outputs.size(); ++i) merge_extra(outputs[i].extra, &doc["outputs"][i]);
  // Only null leaves the key out; an empty object is still written as "faults".
  if (!faults.is_null()) doc["faults"] = faults;
  return doc;
}

std::vector<replay_writer::Bytes> payload(const std::vector<ReplayTensor>& inputs,
                                          const std::vector<ReplayTensor>& outputs) {
  return replay_writer::payload(writer_tensors(inputs), writer_tensors(outputs));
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
  return build(inputs, outputs, faults);
}

// Takes the text as it stands, without parsing it or checking it against the payload, so malformed
// JSON can be put in a model.
std::vector<uint8_t> replay_model_bytes_raw(const std::string& json_text,
                                            const std::vector<uint8_t>& payload) {
  return replay_writer::file_bytes(json_text, {{payload.data(), payload.size(), payload.size()}});
}

std::vector<uint8_t> replay_model_bytes(const std::vector<ReplayTensor>& inputs,
                                        const std::vector<ReplayTensor>& outputs,
                                        const nlohmann::json& faults) {
  return replay_writer::file_bytes(replay_writer::text(build(inputs, outputs, faults)),
                                   payload(inputs, outputs));
}

bool write_replay_model(const std::string& path, const std::vector<ReplayTensor>& inputs,
                        const std::vector<ReplayTensor>& outputs, const nlohmann::json& faults) {
  return replay_writer::write_file(path, replay_writer::text(build(inputs, outputs, faults)),
                                   payload(inputs, outputs));
}
