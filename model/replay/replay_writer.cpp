// The replay-model writer shared by the recorder, the demo generator and the tests.
#include "model/replay/replay_writer.h"

#include <cstdio>

namespace replay_writer {
namespace {

// Hands the file's bytes to put(data, n) piece by piece; false as soon as put fails.
template <typename Put>
bool emit(const std::string& description, const std::vector<Bytes>& payload, int version, Put put) {
  // Missing tail bytes are handed out from this one block, so a long tail needs no buffer of its
  // own size: 10000 of them go out as 4096, 4096 and 1808.
  static const uint8_t zeros[4096] = {0};
  // Version 1 "VNPUMDL1", version 2 "VNPUMD02" (which a reader of version 1 refuses).
  const char magic[8] = {'V', 'N', 'P', 'U', 'M', 'D', version == 2 ? '0' : 'L', version == 2 ? '2' : '1'};
  // No length is stored, so the NUL alone marks where the payload begins. text() cannot put one
  // inside the description, since JSON escapes it.
  bool ok = put(magic, sizeof magic) && put(description.data(), description.size()) &&
            put("", 1);  // the NUL that ends the description
  for (const Bytes& b : payload) {
    // With size 10, available 6 copies 6 bytes and leaves 4 zeros, available 12 copies 10, and
    // null data leaves 10 zeros.
    const uint64_t have = b.data == nullptr ? 0 : (b.available < b.size ? b.available : b.size);
    ok = ok && put(b.data, static_cast<size_t>(have));
    for (uint64_t left = b.size - have; ok && left > 0;) {
      const size_t n = left < sizeof(zeros) ? static_cast<size_t>(left) : sizeof(zeros);
      ok = put(zeros, n);
      left -= n;
    }
  }
  return ok;
}

}  // namespace

nlohmann::json describe(const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs) {
  nlohmann::json doc = nlohmann::json::object();
  uint64_t offset = 0;
  // The offset is captured by reference and runs on from inputs to outputs: inputs of 12 and 0
  // bytes and an output of 8 get 0, no "data", and 12. payload() must skip and order tensors the
  // same way, or the offsets point at the wrong elements.
  auto list = [&offset](const std::vector<Tensor>& tensors) {
    nlohmann::json out = nlohmann::json::array();
    for (const Tensor& t : tensors) {
      nlohmann::json d = t.desc;
      if (t.elements.size > 0) {
        d["data"] = offset;
        offset += t.elements.size;
      }
      out.push_back(d);
    }
    return out;
  };
  doc["inputs"] = list(inputs);
  doc["outputs"] = list(outputs);
  return doc;
}

std::vector<Bytes> payload(const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs) {
  std::vector<Bytes> out;
  for (const std::vector<Tensor>* list : {&inputs, &outputs}) {
    for (const Tensor& t : *list) {
      if (t.elements.size > 0) out.push_back(t.elements);
    }
  }
  return out;
}

std::string text(const nlohmann::json& description) {
  // dump() would throw on invalid UTF-8 with its default handler.
  return description.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<uint8_t> file_bytes(const std::string& description, const std::vector<Bytes>& payload, int version) {
  std::vector<uint8_t> bytes;
  emit(description, payload, version, [&bytes](const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // An empty piece may come with a null pointer, so it is skipped here.
    if (n > 0) bytes.insert(bytes.end(), p, p + n);
    return true;
  });
  return bytes;
}

bool write_file(const std::string& path, const std::string& description, const std::vector<Bytes>& payload,
                int version) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = emit(description, payload, version, [f](const void* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, f) == n;
  });
  // The file is closed even after a failed write, and fclose also reports errors of the final
  // flush. A failure can leave a partial file at the path.
  return std::fclose(f) == 0 && ok;
}

bool write_model(const std::string& path, const std::vector<Tensor>& inputs,
                 const std::vector<Tensor>& outputs) {
  return write_file(path, text(describe(inputs, outputs)), payload(inputs, outputs));
}

}  // namespace replay_writer
