// Writing of replay models: "VNPUMDL1", a JSON description of the model's tensors, one NUL
// byte, then the payload that holds the tensors' elements.
#ifndef VANTRA_MODEL_REPLAY_REPLAY_WRITER_H
#define VANTRA_MODEL_REPLAY_REPLAY_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace replay_writer {

// `size` bytes of the payload: the first of them copied from `data` (at most `available`
// bytes: a runtime may have fetched more or less than the tensor holds), the rest zero.
struct Bytes {
  const void* data = nullptr;
  uint64_t available = 0;
  uint64_t size = 0;
};

// One tensor: its description (every key but "data") and its elements (size 0: the file
// holds none, and every element reads as zero).
struct Tensor {
  nlohmann::json desc;
  Bytes elements;
};

// {"inputs": [...], "outputs": [...]}: each tensor's description, the ones with elements
// given "data", the offset of their elements in the payload. The payload holds the
// inputs' elements, then the outputs', in order.
nlohmann::json describe(const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs);

// The elements of the tensors, in the order in which describe() places them.
std::vector<Bytes> payload(const std::vector<Tensor>& inputs, const std::vector<Tensor>& outputs);

// A description as the file carries it: one line, bytes that are not UTF-8 replaced.
std::string text(const nlohmann::json& description);

// The file of any description text (a broken one too) and payload, in memory or written
// to `path` (false when it cannot be written whole); `version` 1 or 2 chooses the magic,
// "VNPUMDL1" or "VNPUMD02".
std::vector<uint8_t> file_bytes(const std::string& description, const std::vector<Bytes>& payload,
                                int version = 1);
bool write_file(const std::string& path, const std::string& description, const std::vector<Bytes>& payload,
                int version = 1);

// describe(), text() and write_file() in one.
bool write_model(const std::string& path, const std::vector<Tensor>& inputs,
                 const std::vector<Tensor>& outputs);

}  // namespace replay_writer

#endif  // VANTRA_MODEL_REPLAY_REPLAY_WRITER_H
