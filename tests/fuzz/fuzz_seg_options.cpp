// libFuzzer target for vantra-seg's command line: the input split at NUL bytes into
// arguments, parsed by seg_tool::parse_options; an accepted line must give options in
// their documented ranges, agree with the early look for the log switch, and parse again,
// rewritten from those options, to the same.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/seg_options.h"

namespace {

// Counts the program name, so at most 63 arguments come from the input; once the list is full, the
// split loop stops and the remaining bytes are ignored.
constexpr size_t kMaxArgs = 64;

// The length test must come first: with a suffix longer than s the subtraction would wrap round
// and compare would throw.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The pointers borrow from args, which must outlive the result and stay unchanged. The closing
// null mirrors main's argv and makes the list one longer than the argc callers pass, which is
// args.size().
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return argv;
}

seg_tool::ParseStatus parse(const std::vector<std::string>& args, seg_tool::Options* o, std::string* error) {
  const std::vector<const char*> argv = argv_of(args);
  return seg_tool::parse_options(static_cast<int>(args.size()), argv.data(), o, error);
}

// Sizes are compared before the loop so that b can be indexed by a's count. Floats are compared
// exactly, which works because number() loses nothing. An option added to Options needs a line
// here and in rewritten(), or the round trip does not cover it.
bool same(const seg_tool::Options& a, const seg_tool::Options& b) {
  if (a.inputs.size() != b.inputs.size()) return false;
  for (size_t i = 0; i < a.inputs.size(); ++i) {
    if (a.inputs[i].kind != b.inputs[i].kind || a.inputs[i].arg != b.inputs[i].arg) return false;
  }
  return a.model == b.model && a.out == b.out && a.out_dir == b.out_dir && a.json == b.json && a.coco == b.coco &&
         a.coco_gt == b.coco_gt && a.labels == b.labels && a.classes == b.classes && a.max_det == b.max_det &&
         a.max_frames == b.max_frames && a.stride == b.stride && a.conf == b.conf && a.nms == b.nms &&
         a.agnostic == b.agnostic && a.check == b.check && a.quiet == b.quiet && a.repeat == b.repeat;
}

// Nine significant digits are enough to tell any two floats apart: 0.1f is written as 0.100000001,
// which reads back as the same float.
std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// The options written back as a command line, every value after '='.
std::vector<std::string> rewritten(const seg_tool::Options& o) {
  std::vector<std::string> a{"vantra-seg", "--model=" + o.model};
  for (const seg_tool::Input& in : o.inputs) {
    // Any kind other than video and camera is written as --image=, and same() then requires the
    // parser to give that kind back.
    const char* option = in.kind == seg_tool::InputKind::kVideo    ? "--video="
                         : in.kind == seg_tool::InputKind::kCamera ? "--camera="
                                                                   : "--image=";
    a.push_back(option + in.arg);
  }
  const std::pair<const char*, const std::string*> texts[] = {
      {"--out=", &o.out},   {"--out-dir=", &o.out_dir}, {"--json=", &o.json},
      {"--coco=", &o.coco}, {"--coco-gt=", &o.coco_gt}, {"--labels=", &o.labels}};
  for (const auto& t : texts) {
    // An empty text is left out, so the second parse has to arrive at empty by default.
    if (!t.second->empty()) a.push_back(t.first + *t.second);
  }
  if (!o.classes.empty()) {
    std::string list;
    // The comma goes before every id but the first: 3 and 7 give "3,7".
    for (int id : o.classes) list += (list.empty() ? "" : ",") + std::to_string(id);
    a.push_back("--classes=" + list);
  }
  // Zero is left out here and for max_frames, so it must be what the parser gives without the
  // option. Stride and repeat start at 1 and are always written.
  if (o.max_det != 0) a.push_back("--max-det=" + std::to_string(o.max_det));
  if (o.max_frames != 0) a.push_back("--max-frames=" + std::to_string(o.max_frames));
  a.push_back("--stride=" + std::to_string(o.stride));
  // An unset threshold is -1 and is skipped, while an explicit 0 is written, which keeps the two
  // apart.
  if (o.conf >= 0.0f) a.push_back("--conf=" + number(o.conf));
  if (o.nms >= 0.0f) a.push_back("--nms=" + number(o.nms));
  if (o.agnostic) a.push_back("--agnostic");
  if (o.check) a.push_back("--check");
  if (o.quiet) a.push_back("--quiet");
  a.push_back("--repeat=" + std::to_string(o.repeat));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"vantra-seg"};
  std::string current;
  // Each NUL ends an argument, even an empty one: a, NUL, NUL, b gives "a", "" and "b".
  for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The last argument needs no NUL after it. Input ending in a NUL leaves nothing here, so no
  // extra empty argument appears.
  if (!current.empty() && args.size() < kMaxArgs) args.push_back(current);

  seg_tool::Options o;
  std::string error;
  const seg_tool::ParseStatus status = parse(args, &o, &error);
  if (status == seg_tool::ParseStatus::kError) {
    FUZZ_CHECK(!error.empty(), "refused without an error text");
    return 0;
  }
  if (status == seg_tool::ParseStatus::kHelp || status == seg_tool::ParseStatus::kVersion) {
    bool asked = false;
    // Starts after the program name and stops at "--", since words after it are inputs and cannot
    // ask for help.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
      asked = asked || (status == seg_tool::ParseStatus::kHelp ? args[i] == "-h" || args[i] == "--help"
                                                               : args[i] == "--version");
    }
    FUZZ_CHECK(asked, "help or version without asking");
    return 0;
  }
  FUZZ_CHECK(!o.model.empty() && !o.inputs.empty(), "accepted without --model or an input");
  FUZZ_CHECK(o.out.empty() || ((ends_with(o.out, ".png") || ends_with(o.out, ".PNG")) && o.inputs.size() == 1 &&
                               o.inputs[0].kind == seg_tool::InputKind::kAuto),
             "overlay '%s' for %zu inputs", o.out.c_str(), o.inputs.size());
  // Only exactly -1 passes as unset. A NaN fails every comparison, so it is caught here too,
  // before same() would find it unequal to itself.
  FUZZ_CHECK(o.conf == -1.0f || (o.conf >= 0.0f && o.conf <= 1.0f), "conf %g", static_cast<double>(o.conf));
  FUZZ_CHECK(o.nms == -1.0f || (o.nms >= 0.0f && o.nms <= 1.0f), "nms %g", static_cast<double>(o.nms));
  FUZZ_CHECK(o.repeat >= 1 && o.repeat <= seg_tool::kMaxRepeat, "repeat %d", o.repeat);
  FUZZ_CHECK(o.max_det >= 0 && o.max_det <= 128 && o.max_frames >= 0 && o.stride >= 1 &&
                 o.stride <= seg_tool::kMaxStride,
             "max_det %d max_frames %d stride %d", o.max_det, o.max_frames, o.stride);
  for (int id : o.classes) FUZZ_CHECK(id >= 0 && id <= seg_tool::kMaxClassId, "class %d", id);

  // The log switch is looked for before the library loads, without a parse: it must say
  // what the parsed options say.
  const std::vector<const char*> argv = argv_of(args);
  const char* mode = seg_tool::log_mode_for_arguments(static_cast<int>(args.size()), argv.data());
  // Quiet takes precedence: with JSON going to stdout as well, the answer must still be "quiet".
  // Null means neither applies.
  const char* want = o.quiet ? "quiet" : seg_tool::json_to_stdout(o) ? "stderr" : nullptr;
  // Both pointers are tested before strcmp, which must not be given a null.
  FUZZ_CHECK((mode == nullptr && want == nullptr) || (mode != nullptr && want != nullptr && std::strcmp(mode, want) == 0),
             "log switch '%s' for options that ask for '%s'", mode != nullptr ? mode : "none",
             want != nullptr ? want : "none");

  // An input after "--" may be empty (the run then fails to open it); no option value can
  // say that, so such a line is not written back.
  for (const seg_tool::Input& in : o.inputs) {
    if (in.arg.empty()) return 0;
  }
  seg_tool::Options o2;
  // The rewritten arguments are a temporary gone after this statement, so o2 has to hold its own
  // copies of the texts for same() to compare.
  const seg_tool::ParseStatus status2 = parse(rewritten(o), &o2, &error);
  FUZZ_CHECK(status2 == seg_tool::ParseStatus::kRun && same(o, o2), "rewritten line parses differently: %s",
             error.c_str());
  return 0;
}
