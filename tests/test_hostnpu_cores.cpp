// The host NPU runtime's emulated cores: core masks, duplicated contexts over one loaded
// model, the run time of the "timing" key and VANTRA_NPU_RUN_MS, and the scheduling of
// runs on the cores (VANTRA_NPU_CORES). Times are checked loosely: a sleep never ends
// early, so lower bounds are exact; upper bounds only tell apart one run from several.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rknn_api.h"
#include "support/replay_model.h"
#include "support/test_util.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

ReplayTensor image_input() {
  ReplayTensor t{"images", {1, 4, 4, 3}, "UINT8"};
  t.fmt = "NHWC";
  return t;
}

// A model of one output whose description carries `timing` (null: no "timing" key).
std::vector<uint8_t> model_bytes(const json& timing, const std::vector<ReplayTensor>& outputs = {
                                                         ReplayTensor{"o", {2}}}) {
  std::vector<uint8_t> payload;
  for (const ReplayTensor& t : outputs) payload.insert(payload.end(), t.data.begin(), t.data.end());
  json doc = replay_model_json({image_input()}, outputs);
  if (!timing.is_null()) doc["timing"] = timing;
  return replay_model_bytes_raw(doc.dump(), payload);
}

int init_from(const std::vector<uint8_t>& bytes, rknn_context* ctx) {
  return rknn_init(ctx, const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0,
                   nullptr);
}

// A context, destroyed at the end of the scope.
struct Ctx {
  rknn_context ctx = 0;
  Ctx() = default;
  explicit Ctx(const std::vector<uint8_t>& bytes) { EXPECT_EQ(init_from(bytes, &ctx), 0); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() {
    if (ctx != 0) rknn_destroy(ctx);
  }
};

vantra_hostnpu_core_info query_cores(rknn_context ctx) {
  vantra_hostnpu_core_info info{};
  info.struct_size = sizeof info;
  info.version = 1;
  EXPECT_EQ(vantra_hostnpu_query_cores(ctx, &info), 0);
  return info;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls until `done` holds; false after five seconds.
bool wait_for(const std::function<bool()>& done) {
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

uint32_t count_bits(uint32_t v) {
  uint32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

// ------------------------------------------------------------------ arguments and settings

TEST(HostNpuCores, MasksDuplicatesAndTheQueryRefuseBadArguments) {
  ScopedEnv run_ms("VANTRA_NPU_RUN_MS", nullptr);
  Ctx m(model_bytes(nullptr));
  struct Case {
    const char* cores;  // VANTRA_NPU_CORES
    std::vector<uint32_t> accepted, refused;
  };
  const Case cases[] = {
      {nullptr, {0, 1, 2, 4, 3, 5, 6, 7, 0xffff}, {8, 0x10, 0x8000, 0xfffe, 0x10000, 0xffffffff}},
      {"3", {0, 1, 2, 4, 7, 0xffff}, {8, 0xf, 0x1ffff}},
      {"2", {0, 1, 2, 3, 0xffff}, {4, 7}},
      {"1", {0, 1, 0xffff}, {2, 4, 3, 7}},
  };
  for (const Case& c : cases) {
    ScopedEnv cores("VANTRA_NPU_CORES", c.cores);
    for (uint32_t mask : c.accepted) {
      EXPECT_EQ(rknn_set_core_mask(m.ctx, static_cast<rknn_core_mask>(mask)), 0) << mask;
      EXPECT_EQ(query_cores(m.ctx).core_mask, mask);
      EXPECT_EQ(rknn_run(m.ctx, nullptr), 0) << mask;
    }
    ASSERT_EQ(rknn_set_core_mask(m.ctx, RKNN_NPU_CORE_0), 0);
    for (uint32_t mask : c.refused) {
      EXPECT_EQ(rknn_set_core_mask(m.ctx, static_cast<rknn_core_mask>(mask)), RKNN_ERR_PARAM_INVALID)
          << (c.cores ? c.cores : "default") << " cores, mask " << mask;
      EXPECT_EQ(query_cores(m.ctx).core_mask, 1u);  // a refused mask changes nothing
    }
  }

  rknn_context gone = 0;
  ASSERT_EQ(init_from(model_bytes(nullptr), &gone), 0);
  ASSERT_EQ(rknn_destroy(gone), 0);
  for (rknn_context bad : {rknn_context{0}, gone}) {
    EXPECT_EQ(rknn_set_core_mask(bad, RKNN_NPU_CORE_AUTO), RKNN_ERR_CTX_INVALID);
    rknn_context out = 77;
    EXPECT_EQ(rknn_dup_context(&bad, &out), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(out, 0u);
    vantra_hostnpu_core_info info{sizeof info, 1, 0, 0, 0, 0, {}, {}};
    EXPECT_EQ(vantra_hostnpu_query_cores(bad, &info), RKNN_ERR_CTX_INVALID);
  }
  rknn_context out = 77;
  EXPECT_EQ(rknn_dup_context(nullptr, &out), RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(rknn_dup_context(&m.ctx, nullptr), RKNN_ERR_PARAM_INVALID);

  vantra_hostnpu_core_info info{};
  EXPECT_EQ(vantra_hostnpu_query_cores(m.ctx, nullptr), RKNN_ERR_PARAM_INVALID);
  info = {sizeof info - 1, 1, 0, 0, 0, 0, {}, {}};
  EXPECT_EQ(vantra_hostnpu_query_cores(m.ctx, &info), RKNN_ERR_PARAM_INVALID);
  info = {sizeof info, 2, 0, 0, 0, 0, {}, {}};
  EXPECT_EQ(vantra_hostnpu_query_cores(m.ctx, &info), RKNN_ERR_PARAM_INVALID);
}

TEST(HostNpuCores, EveryMalformedTimingIsRefusedAtLoad) {
  const json refused[] = {
      5, "20", json::array(), true,
      {{"run_ms", -1}}, {{"run_ms", -0.5}}, {{"run_ms", 60000.5}}, {{"run_ms", 60001}},
      {{"run_ms", 1e300}}, {{"run_ms", 18446744073709551615ull}},
      {{"run_ms", -9223372036854775807ll}}, {{"run_ms", "20"}}, {{"run_ms", true}},
      {{"run_ms", nullptr}}, {{"run_ms", {20}}}, {{"run_ms", json::object()}},
  };
  for (const json& timing : refused) {
    rknn_context ctx = 5;
    EXPECT_EQ(init_from(model_bytes(timing), &ctx), RKNN_ERR_MODEL_INVALID) << timing.dump();
    EXPECT_EQ(ctx, 0u);
  }
  // Text that JSON reads as out of double range must not get through as an infinity.
  rknn_context ctx = 5;
  std::string doc = replay_model_json({image_input()}, {ReplayTensor{"o", {2}}}).dump();
  doc.insert(doc.size() - 1, R"(,"timing":{"run_ms":1e400})");
  EXPECT_LT(init_from(replay_model_bytes_raw(doc), &ctx), 0);
  EXPECT_EQ(ctx, 0u);

  for (const json& timing : {json::object(), json{{"run_ms", 0}}, json{{"run_ms", 12.5}},
                             json{{"run_ms", 60000}}, json{{"run_ms", 1}, {"other", "x"}}}) {
    Ctx m(model_bytes(timing));
    EXPECT_NE(m.ctx, 0u) << timing.dump();
  }
}

TEST(HostNpuCores, MalformedSettingsFailTheRunAndTheEnvironmentOverridesTheModel) {
  Ctx m(model_bytes({{"run_ms", 30000}}));  // half a minute: only the override makes it quick
  for (const char* bad : {"0", "4", "9", "x", "-1", "01", "3 ", " 3", "1.0"}) {
    ScopedEnv cores("VANTRA_NPU_CORES", bad);
    ScopedEnv run_ms("VANTRA_NPU_RUN_MS", "0");
    EXPECT_EQ(rknn_run(m.ctx, nullptr), RKNN_ERR_PARAM_INVALID) << bad;
    EXPECT_EQ(rknn_set_core_mask(m.ctx, RKNN_NPU_CORE_AUTO), RKNN_ERR_PARAM_INVALID) << bad;
    vantra_hostnpu_core_info info{sizeof info, 1, 0, 0, 0, 0, {}, {}};
    EXPECT_EQ(vantra_hostnpu_query_cores(m.ctx, &info), RKNN_ERR_PARAM_INVALID) << bad;
  }
  ScopedEnv cores("VANTRA_NPU_CORES", "1");
  for (const char* bad : {"-1", "-0", "60000.01", "60001", "99999999999999999999", "1e3", "abc",
                          "nan", "inf", " 5", "5 ", "5.", ".5", "0x10", "+5", "5ms"}) {
    ScopedEnv run_ms("VANTRA_NPU_RUN_MS", bad);
    EXPECT_EQ(rknn_run(m.ctx, nullptr), RKNN_ERR_PARAM_INVALID) << bad;
  }
  {
    ScopedEnv run_ms("VANTRA_NPU_RUN_MS", "0");  // overrides the model's 30 s
    Clock::time_point start = Clock::now();
    EXPECT_EQ(rknn_run(m.ctx, nullptr), 0);
    EXPECT_LT(ms_since(start), 10000.0);
  }
  {
    ScopedEnv run_ms("VANTRA_NPU_RUN_MS", "30.5");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(rknn_run(m.ctx, nullptr), 0);
    EXPECT_GE(ms_since(start), 30.5);
    EXPECT_EQ(query_cores(m.ctx).runs[0], 1u);
  }
  {
    // Neither a "timing" key nor the variable: no delay and no core taken, as before.
    ScopedEnv run_ms("VANTRA_NPU_RUN_MS", nullptr);
    Ctx plain(model_bytes(nullptr));
    EXPECT_EQ(rknn_run(plain.ctx, nullptr), 0);
    vantra_hostnpu_core_info info = query_cores(plain.ctx);
    EXPECT_EQ(info.runs[0] + info.runs[1] + info.runs[2], 0u);
    EXPECT_EQ(info.n_cores, 1u);
  }
}

// ------------------------------------------------------------------ duplicated contexts

TEST(HostNpuCores, DuplicatesKeepTheirOwnInputsAndOutputsAndOutliveTheOriginal) {
  ScopedEnv run_ms("VANTRA_NPU_RUN_MS", nullptr);
  ReplayTensor o{"o", {3}};
  o.data = pack_floats({1.5f, -2.0f, 7.25f});
  rknn_context original = 0, dup = 0;
  ASSERT_EQ(init_from(model_bytes(nullptr, {o}), &original), 0);
  ASSERT_EQ(rknn_set_core_mask(original, RKNN_NPU_CORE_2), 0);
  ASSERT_EQ(rknn_dup_context(&original, &dup), 0);
  ASSERT_NE(dup, 0u);
  ASSERT_NE(dup, original);
  EXPECT_EQ(query_cores(dup).core_mask, 0u);  // a duplicate starts with AUTO

  rknn_input_output_num num{};
  ASSERT_EQ(rknn_query(dup, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), 0);
  EXPECT_EQ(num.n_output, 1u);

  // Each context runs on the input it was given itself.
  const std::string dump = test_temp_path(".bin");
  ScopedEnv dump_env("VANTRA_NPU_INPUT_DUMP", dump);
  std::vector<uint8_t> pixels_a(48, 0x11), pixels_b(48, 0x22);
  rknn_input in_a{0, pixels_a.data(), 48, 0, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC};
  rknn_input in_b{0, pixels_b.data(), 48, 0, RKNN_TENSOR_UINT8, RKNN_TENSOR_NHWC};
  ASSERT_EQ(rknn_inputs_set(original, 1, &in_a), 0);
  ASSERT_EQ(rknn_inputs_set(dup, 1, &in_b), 0);
  ASSERT_EQ(rknn_run(dup, nullptr), 0);
  EXPECT_EQ(read_file(dump), pixels_b);
  ASSERT_EQ(rknn_run(original, nullptr), 0);
  EXPECT_EQ(read_file(dump), pixels_a);

  // Outputs are fetched into each context's own buffers and released only through it.
  rknn_output out_a{}, out_b{};
  out_a.want_float = out_b.want_float = 1;
  ASSERT_EQ(rknn_outputs_get(original, 1, &out_a, nullptr), 0);
  ASSERT_EQ(rknn_outputs_get(dup, 1, &out_b, nullptr), 0);
  EXPECT_NE(out_a.buf, out_b.buf);
  rknn_output wrong = out_b;
  EXPECT_NE(rknn_outputs_release(original, 1, &wrong), 0);
  ASSERT_EQ(rknn_outputs_release(original, 1, &out_a), 0);

  // The original goes while the duplicate holds a fetched buffer and a second duplicate
  // is made from the first.
  ASSERT_EQ(rknn_destroy(original), 0);
  rknn_context second = 0;
  ASSERT_EQ(rknn_dup_context(&dup, &second), 0);
  ASSERT_EQ(out_b.size, 3 * sizeof(float));
  std::vector<float> got(3);
  std::memcpy(got.data(), out_b.buf, sizeof(float) * 3);
  EXPECT_EQ(got, (std::vector<float>{1.5f, -2.0f, 7.25f}));
  ASSERT_EQ(rknn_outputs_release(dup, 1, &out_b), 0);
  ASSERT_EQ(rknn_destroy(dup), 0);
  ASSERT_EQ(rknn_run(second, nullptr), 0);
  rknn_output out_c{};
  out_c.want_float = 1;
  ASSERT_EQ(rknn_outputs_get(second, 1, &out_c, nullptr), 0);
  std::memcpy(got.data(), out_c.buf, sizeof(float) * 3);
  EXPECT_EQ(got, (std::vector<float>{1.5f, -2.0f, 7.25f}));
  EXPECT_EQ(rknn_outputs_release(second, 1, &out_c), 0);
  EXPECT_EQ(rknn_destroy(second), 0);
  std::remove(dump.c_str());
}

long resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = -1;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(HostNpuCores, TenDuplicatesCostFarLessThanOneLoad) {
  constexpr long kPayload = 24L << 20;
  ReplayTensor big{"big", {kPayload}, "UINT8"};
  big.data.assign(static_cast<size_t>(kPayload), 0x5A);
  const std::vector<uint8_t> bytes = model_bytes(nullptr, {big});
  big.data = {};

  const long before = resident_bytes();
  ASSERT_GT(before, 0);
  Ctx loaded(bytes);
  const long after_load = resident_bytes();
  std::vector<rknn_context> dups(10, 0);
  for (rknn_context& d : dups) ASSERT_EQ(rknn_dup_context(&loaded.ctx, &d), 0);
  const long after_dups = resident_bytes();
  for (rknn_context d : dups) EXPECT_EQ(rknn_destroy(d), 0);

  const long one_load = after_load - before;
  const long ten_dups = after_dups - after_load;
  EXPECT_GT(one_load, kPayload * 9 / 10);  // a load keeps its own copy of the payload
  EXPECT_LT(ten_dups, one_load / 10) << "ten duplicates took " << ten_dups << " bytes";
}

// ------------------------------------------------------------------ scheduling (threads)

// Runs each context once per round on a thread of its own; the wall time of all rounds.
double rounds_ms(const std::vector<rknn_context>& contexts, int rounds, int* failures) {
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (rknn_context c : contexts) {
    threads.emplace_back([c, rounds, &failed] {
      for (int r = 0; r < rounds; ++r) {
        if (rknn_run(c, nullptr) != 0) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  *failures = failed;
  return ms_since(start);
}

TEST(HostNpuCoresThreads, ThreeContextsTakeOneRunTimeARoundOnThreeCoresAndThreeOnOne) {
  ScopedEnv run_ms("VANTRA_NPU_RUN_MS", nullptr);
  constexpr int kRounds = 5;
  Ctx first(model_bytes({{"run_ms", 20}}));
  Ctx second, third;
  ASSERT_EQ(rknn_dup_context(&first.ctx, &second.ctx), 0);
  ASSERT_EQ(rknn_dup_context(&first.ctx, &third.ctx), 0);
  const std::vector<rknn_context> contexts = {first.ctx, second.ctx, third.ctx};
  {
    ScopedEnv cores("VANTRA_NPU_CORES", "3");
    int failures = 0;
    double ms = rounds_ms(contexts, kRounds, &failures);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(ms, kRounds * 20.0);
    EXPECT_LT(ms, kRounds * 3 * 20.0 * 0.9) << "the three cores ran one at a time";
  }
  {
    ScopedEnv cores("VANTRA_NPU_CORES", "1");
    int failures = 0;
    double ms = rounds_ms(contexts, kRounds, &failures);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(ms, kRounds * 3 * 20.0);
  }
  for (rknn_context c : contexts) {
    vantra_hostnpu_core_info info = query_cores(c);
    EXPECT_EQ(info.runs[0] + info.runs[1] + info.runs[2], 2u * kRounds);
    EXPECT_EQ(info.busy, 0u);
    EXPECT_EQ(info.waiting, 0u);
  }
}

TEST(HostNpuCoresThreads, MasksChooseTheCoresAndSeveralCoresRunFaster) {
  ScopedEnv cores("VANTRA_NPU_CORES", "3");
  ScopedEnv run_ms("VANTRA_NPU_RUN_MS", nullptr);
  {
    constexpr uint64_t kRuns = 12;
    struct Bound {
      uint32_t mask;
      uint64_t runs[3];  // expected runs on each core; AUTO: only their sum is known
    };
    const Bound bounds[] = {{RKNN_NPU_CORE_1, {0, kRuns, 0}},
                            {5, {kRuns, 0, kRuns}},
                            {RKNN_NPU_CORE_ALL, {kRuns, kRuns, kRuns}},
                            {RKNN_NPU_CORE_AUTO, {}},
                            {RKNN_NPU_CORE_AUTO, {}}};
    Ctx model(model_bytes({{"run_ms", 4}}));
    std::vector<Ctx> ctxs(std::size(bounds));
    std::vector<rknn_context> handles;
    for (size_t i = 0; i < ctxs.size(); ++i) {
      ASSERT_EQ(rknn_dup_context(&model.ctx, &ctxs[i].ctx), 0);
      ASSERT_EQ(rknn_set_core_mask(ctxs[i].ctx, static_cast<rknn_core_mask>(bounds[i].mask)), 0);
      handles.push_back(ctxs[i].ctx);
    }
    int failures = 0;
    rounds_ms(handles, static_cast<int>(kRuns), &failures);
    EXPECT_EQ(failures, 0);
    for (size_t i = 0; i < ctxs.size(); ++i) {
      vantra_hostnpu_core_info info = query_cores(ctxs[i].ctx);
      if (bounds[i].mask == RKNN_NPU_CORE_AUTO) {
        EXPECT_EQ(info.runs[0] + info.runs[1] + info.runs[2], kRuns);
      } else {
        for (int core = 0; core < 3; ++core)
          EXPECT_EQ(info.runs[core], bounds[i].runs[core]) << "mask " << bounds[i].mask << " core " << core;
      }
    }
  }
  // One inference over several cores takes the run time divided by 1.6 (two) or 2 (three).
  struct Speed {
    uint32_t mask;
    double at_least_ms;
  };
  Ctx m(model_bytes({{"run_ms", 200}}));
  for (const Speed& s : {Speed{RKNN_NPU_CORE_0_1, 125.0}, Speed{RKNN_NPU_CORE_0_1_2, 100.0},
                         Speed{RKNN_NPU_CORE_ALL, 100.0}, Speed{RKNN_NPU_CORE_2, 200.0}}) {
    ASSERT_EQ(rknn_set_core_mask(m.ctx, static_cast<rknn_core_mask>(s.mask)), 0);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
    double ms = ms_since(start);
    EXPECT_GE(ms, s.at_least_ms) << s.mask;
    if (count_bits(s.mask) > 1) {
      EXPECT_LT(ms, 190.0) << s.mask;
    }
  }
  {
    ScopedEnv one("VANTRA_NPU_CORES", "1");  // ALL on one core is that core at full time
    ASSERT_EQ(rknn_set_core_mask(m.ctx, RKNN_NPU_CORE_ALL), 0);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(rknn_run(m.ctx, nullptr), 0);
    EXPECT_GE(ms_since(start), 200.0);
  }
}

// Starts a run of `ctx` on a thread that appends `id` to `order` when the run returns.
std::thread start_run(rknn_context ctx, int id, std::mutex* mu, std::vector<int>* order) {
  return std::thread([=] {
    int ret = rknn_run(ctx, nullptr);
    std::lock_guard<std::mutex> lock(*mu);
    order->push_back(ret == 0 ? id : -1);
  });
}

// The runs holding the cores take long, so that the ones queued behind them are seen waiting
// even on a slow (emulated) machine; the queued ones are short.
constexpr const char* kHoldMs = "1500";
constexpr const char* kQueuedMs = "20";

TEST(HostNpuCoresThreads, WaitingRunsAreServedInArrivalOrder) {
  Ctx model(model_bytes({{"run_ms", 40}}));
  std::vector<Ctx> ctxs(6);
  for (Ctx& c : ctxs) ASSERT_EQ(rknn_dup_context(&model.ctx, &c.ctx), 0);
  auto waiting_is = [&](uint32_t n) { return wait_for([&] { return query_cores(model.ctx).waiting == n; }); };
  auto busy_is = [&](uint32_t cores) { return wait_for([&] { return query_cores(model.ctx).busy == cores; }); };
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  auto join_all = [&] {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  };
  // A failed assertion returns early: the runs still end before the test does.
  struct JoinAtExit {
    std::function<void()> join;
    ~JoinAtExit() { join(); }
  } join_at_exit{join_all};

  {
    // One core: a run holds it, four more queue one after another and finish in that order.
    ScopedEnv cores("VANTRA_NPU_CORES", "1");
    {
      ScopedEnv hold("VANTRA_NPU_RUN_MS", kHoldMs);
      threads.push_back(start_run(ctxs[0].ctx, 0, &mu, &order));
      ASSERT_TRUE(busy_is(1));
    }
    ScopedEnv queued("VANTRA_NPU_RUN_MS", kQueuedMs);
    for (int i = 1; i <= 4; ++i) {
      threads.push_back(start_run(ctxs[i].ctx, i, &mu, &order));
      ASSERT_TRUE(waiting_is(static_cast<uint32_t>(i)));
    }
    join_all();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  ScopedEnv cores("VANTRA_NPU_CORES", "3");
  {
    // Three cores busy; a run that needs all three queues first, then an AUTO run. The
    // AUTO run must not take the first core that frees and keep the wide run waiting.
    order.clear();
    {
      ScopedEnv hold("VANTRA_NPU_RUN_MS", kHoldMs);
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rknn_set_core_mask(ctxs[i].ctx, static_cast<rknn_core_mask>(1u << i)), 0);
        threads.push_back(start_run(ctxs[i].ctx, i, &mu, &order));
      }
      ASSERT_TRUE(busy_is(7));
    }
    ScopedEnv queued("VANTRA_NPU_RUN_MS", kQueuedMs);
    ASSERT_EQ(rknn_set_core_mask(ctxs[3].ctx, RKNN_NPU_CORE_0_1_2), 0);
    threads.push_back(start_run(ctxs[3].ctx, 3, &mu, &order));
    ASSERT_TRUE(waiting_is(1));
    threads.push_back(start_run(ctxs[4].ctx, 4, &mu, &order));
    ASSERT_TRUE(waiting_is(2));
    join_all();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[3], 3) << "the wide run was overtaken";
    EXPECT_EQ(order[4], 4);
  }
  {
    // A run waiting for core 0 does not hold up a later AUTO run while core 1 is free.
    ScopedEnv longer("VANTRA_NPU_RUN_MS", kHoldMs);
    order.clear();
    ASSERT_EQ(rknn_set_core_mask(ctxs[0].ctx, RKNN_NPU_CORE_0), 0);
    ASSERT_EQ(rknn_set_core_mask(ctxs[1].ctx, RKNN_NPU_CORE_0), 0);
    ASSERT_EQ(rknn_set_core_mask(ctxs[5].ctx, RKNN_NPU_CORE_AUTO), 0);
    threads.push_back(start_run(ctxs[0].ctx, 0, &mu, &order));
    ASSERT_TRUE(busy_is(1));
    threads.push_back(start_run(ctxs[1].ctx, 1, &mu, &order));
    ASSERT_TRUE(waiting_is(1));
    threads.push_back(start_run(ctxs[5].ctx, 5, &mu, &order));
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard<std::mutex> lock(mu);
      return query_cores(model.ctx).busy == 3 || !order.empty();
    }));
    vantra_hostnpu_core_info info = query_cores(model.ctx);
    EXPECT_TRUE(info.busy == 3 && info.waiting == 1) << "busy " << info.busy << ", waiting " << info.waiting;
    join_all();
    EXPECT_EQ(query_cores(ctxs[5].ctx).runs[1], 1u);
  }
}

}  // namespace
