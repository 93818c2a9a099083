// libFuzzer target for vantra-seg's command line: the input split at NUL bytes into
// arguments, parsed by seg_tool::parse_options; an accepted line must give options in
// their documented ranges and parse again, rewritten from those options, to the same.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/seg_options.h"

namespace {

constexpr size_t kMaxArgs = 64;

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

seg_tool::ParseStatus parse(const std::vector<std::string>& args, seg_tool::Options* o, std::string* error) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return seg_tool::parse_options(static_cast<int>(args.size()), argv.data(), o, error);
}

bool same(const seg_tool::Options& a, const seg_tool::Options& b) {
  return a.model == b.model && a.image == b.image && a.out == b.out && a.json == b.json && a.labels == b.labels &&
         a.conf == b.conf && a.nms == b.nms && a.agnostic == b.agnostic && a.check == b.check && a.repeat == b.repeat;
}

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"vantra-seg"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && args.size() < kMaxArgs) args.push_back(current);

  seg_tool::Options o;
  std::string error;
  const seg_tool::ParseStatus status = parse(args, &o, &error);
  if (status == seg_tool::ParseStatus::kError) {
    FUZZ_CHECK(!error.empty(), "refused without an error text");
    return 0;
  }
  if (status == seg_tool::ParseStatus::kHelp) {
    bool asked = false;
    for (size_t i = 1; i < args.size(); ++i) asked = asked || args[i] == "-h" || args[i] == "--help";
    FUZZ_CHECK(asked, "help without -h or --help");
    return 0;
  }
  FUZZ_CHECK(!o.model.empty() && !o.image.empty(), "accepted without --model or --image");
  FUZZ_CHECK(o.out.empty() || ends_with(o.out, ".png") || ends_with(o.out, ".PNG"), "overlay '%s'", o.out.c_str());
  FUZZ_CHECK(o.conf == -1.0f || (o.conf >= 0.0f && o.conf <= 1.0f), "conf %g", static_cast<double>(o.conf));
  FUZZ_CHECK(o.nms == -1.0f || (o.nms >= 0.0f && o.nms <= 1.0f), "nms %g", static_cast<double>(o.nms));
  FUZZ_CHECK(o.repeat >= 1 && o.repeat <= seg_tool::kMaxRepeat, "repeat %d", o.repeat);

  std::vector<std::string> again{"vantra-seg", "--model=" + o.model, "--image=" + o.image};
  if (!o.out.empty()) again.push_back("--out=" + o.out);
  if (!o.json.empty()) again.push_back("--json=" + o.json);
  if (!o.labels.empty()) again.push_back("--labels=" + o.labels);
  if (o.conf >= 0.0f) again.push_back("--conf=" + number(o.conf));
  if (o.nms >= 0.0f) again.push_back("--nms=" + number(o.nms));
  if (o.agnostic) again.push_back("--agnostic");
  if (o.check) again.push_back("--check");
  again.push_back("--repeat=" + std::to_string(o.repeat));
  seg_tool::Options o2;
  const seg_tool::ParseStatus status2 = parse(again, &o2, &error);
  FUZZ_CHECK(status2 == seg_tool::ParseStatus::kRun && same(o, o2), "rewritten line parses differently: %s",
             error.c_str());
  return 0;
}
