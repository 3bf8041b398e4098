// The plugin live on JACK: a dummy-driver server of the test's own, jalv hosting the plugin,
// and two clients of this process that play a signal into jalv and record what it plays. The
// player runs before jalv and the recorder after it in every cycle, so the recorder knows the
// cycle of the frames it takes; freewheeling runs the graph faster than real time. The
// recording is livefx-render's output to the bit, with no xrun while it runs.
//
//   player:out --> jalv:in   jalv:out_left --> recorder:left   jalv:out_right --> recorder:right

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/host_programs.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUri = LIVEFX_PLUGIN_URI;
constexpr int kRate = 44100;

// What the process callbacks share with the test thread. The player publishes the number of
// the cycle whose frames it has just written; the recorder, later in the same cycle, files
// what it takes under that number.
struct LiveRun {
  const float* signal = nullptr;
  size_t frames = 0;
  std::vector<StereoFrame> recording;
  std::atomic<bool> armed{false};
  std::atomic<int64_t> nextCycle{0};
  std::atomic<int64_t> playedCycle{-1};
  std::atomic<jack_nframes_t> playedFrameTime{0};
  std::atomic<int64_t> recordedCycles{0};
  std::atomic<int> misaligned{0};
  std::atomic<int> xrunReports{0};  // every one that the player's client is given
  int xruns = 0;                    // those of the latest run (the test thread's)
  std::atomic<int64_t> cycles{0};   // every cycle of the player, armed or not
  std::atomic<bool> freewheeling{false};
};

struct Player {
  jack_client_t* client = nullptr;
  jack_port_t* out = nullptr;
  LiveRun* run = nullptr;

  static int Process(jack_nframes_t n, void* arg) {
    Player& self = *static_cast<Player*>(arg);
    LiveRun& run = *self.run;
    auto* out = static_cast<float*>(jack_port_get_buffer(self.out, n));
    run.cycles.fetch_add(1, std::memory_order_relaxed);
    if (!run.armed.load(std::memory_order_acquire)) {
      for (jack_nframes_t k = 0; k < n; ++k) out[k] = 0.0f;
      run.playedCycle.store(-1, std::memory_order_release);
      return 0;
    }
    const int64_t cycle = run.nextCycle.fetch_add(1, std::memory_order_relaxed);
    const size_t first = static_cast<size_t>(cycle) * n;
    for (jack_nframes_t k = 0; k < n; ++k) {
      out[k] = first + k < run.frames ? run.signal[first + k] : 0.0f;
    }
    run.playedFrameTime.store(jack_last_frame_time(self.client), std::memory_order_relaxed);
    run.playedCycle.store(cycle, std::memory_order_release);
    return 0;
  }
};

struct Recorder {
  jack_client_t* client = nullptr;
  jack_port_t* left = nullptr;
  jack_port_t* right = nullptr;
  LiveRun* run = nullptr;

  static int Process(jack_nframes_t n, void* arg) {
    Recorder& self = *static_cast<Recorder*>(arg);
    LiveRun& run = *self.run;
    const int64_t cycle = run.playedCycle.load(std::memory_order_acquire);
    if (cycle < 0) return 0;
    if (run.playedFrameTime.load(std::memory_order_relaxed) != jack_last_frame_time(self.client)) {
      run.misaligned.fetch_add(1, std::memory_order_relaxed);
    }
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self.left, n));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self.right, n));
    const size_t first = static_cast<size_t>(cycle) * n;
    for (jack_nframes_t k = 0; k < n && first + k < run.recording.size(); ++k) {
      run.recording[first + k] = StereoFrame{left[k], right[k]};
    }
    run.recordedCycles.fetch_add(1, std::memory_order_release);
    return 0;
  }
};

int CountXrun(void* arg) {
  static_cast<LiveRun*>(arg)->xrunReports.fetch_add(1);
  return 0;
}

void NoteFreewheel(int starting, void* arg) {
  static_cast<LiveRun*>(arg)->freewheeling.store(starting != 0);
}

jack_client_t* OpenClient(const std::string& name, const std::string& server) {
  jack_status_t status;
  return jack_client_open(
      name.c_str(),
      static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
      server.c_str());
}

// The server, the two clients and the inputs, for the whole suite; jalv per case.
class JackLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tries to reach the server while it starts are expected to fail: no messages.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    dir_ = new ScratchDirectory;
    server_ = "livefx-test-" + std::to_string(getpid());
    // The server and everything that talks to it stay private: its name, and a home and
    // runtime directory of the test's own.
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("HOME", dir_->path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_->path().c_str(), 1);
    jackd_ = new Child({"jackd", "-n", server_, "-r", "-d", "dummy", "-r", std::to_string(kRate),
                        "-p", "256", "-C", "1", "-P", "1"},
                       LogTo(*dir_ / "jackd.log"));
    ASSERT_TRUE(jackd_->started());
    ASSERT_TRUE(PollUntil(
        [&] {
          player_.client = OpenClient("livefx_player", server_);
          return player_.client != nullptr;
        },
        10000ms))
        << ReadBytes(*dir_ / "jackd.log");
    recorder_.client = OpenClient("livefx_recorder", server_);
    ASSERT_NE(recorder_.client, nullptr);
    player_.run = &run_;
    recorder_.run = &run_;
    player_.out =
        jack_port_register(player_.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    recorder_.left =
        jack_port_register(recorder_.client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorder_.right =
        jack_port_register(recorder_.client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_TRUE(player_.out != nullptr && recorder_.left != nullptr && recorder_.right != nullptr);
    jack_set_process_callback(player_.client, Player::Process, &player_);
    jack_set_process_callback(recorder_.client, Recorder::Process, &recorder_);
    jack_set_xrun_callback(player_.client, CountXrun, &run_);
    jack_set_freewheel_callback(player_.client, NoteFreewheel, &run_);
    ASSERT_EQ(jack_activate(player_.client), 0);
    ASSERT_EQ(jack_activate(recorder_.client), 0);

    std::vector<float> in = PluginTestSignal(kSignalFrames, 51);
    ASSERT_TRUE(WriteSound(*dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, in));
    input_ = new std::vector<float>(std::move(in));
    for (int32_t effect : {Reverb, Delay, Normal}) {
      const std::string out = *dir_ / (std::string("render-") + RenderName(effect) + ".wav");
      const ProgramResult render = RenderFile(*dir_ / "in.wav", out, effect);
      ASSERT_EQ(render.status, 0) << render.output;
      ASSERT_TRUE(StereoFramesOf(out, rendered_[effect]));
    }
  }

  static void TearDownTestSuite() {
    for (jack_client_t* client : {player_.client, recorder_.client}) {
      if (client != nullptr) jack_client_close(client);
    }
    player_.client = recorder_.client = nullptr;
    delete jackd_;  // ends the server
    jackd_ = nullptr;
    delete input_;
    input_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // jalv hosting the plugin in `effect`, its standard input a pipe that the test holds open
  // (at the end of its input jalv exits), until Stop. Its standard output is unbuffered, so that
  // its console prompt reaches the log as soon as it is written.
  class Jalv {
   public:
    Jalv(const std::string& name, int32_t effect) : name_(name) {
      if (pipe(pipe_) != 0) return;
      fcntl(pipe_[1], F_SETFD, FD_CLOEXEC);
      child_ = std::make_unique<Child>(
          std::vector<std::string>{"stdbuf", "-o0", "jalv", "-x", "-n", name, "-c",
                                   "mode=" + std::to_string(effect), kUri},
          LogTo(*dir_ / (name + ".log"), pipe_[0]));
      close(pipe_[0]);
    }
    ~Jalv() { Stop(); }

    // jalv's client becomes active before jalv sets itself running, and until then it plays
    // silence whatever comes in: a signal played in that moment would be lost. It prompts for
    // commands only once it runs.
    bool Ready() {
      return child_ != nullptr && child_->started() &&
             PollUntil(
                 [&] {
                   return jack_port_by_name(player_.client, (name_ + ":out_right").c_str()) !=
                          nullptr;
                 },
                 10000ms) &&
             PollUntil([&] { return Log().find(kPrompt) != std::string::npos; }, 10000ms);
    }
    std::string Port(const char* symbol) const { return name_ + ":" + symbol; }
    std::string Log() const { return ReadBytes(*dir_ / (name_ + ".log")); }

    void Stop() {
      if (pipe_[1] >= 0) close(pipe_[1]);
      pipe_[1] = -1;
      if (child_ != nullptr) child_->Stop(3000ms);
    }

   private:
    static constexpr const char* kPrompt = "> ";
    std::string name_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<Child> child_;
  };

  // jalv's ports take connections once its client is active, a moment after they appear.
  static bool Connect(const std::string& from, const std::string& to) {
    return PollUntil([&] { return jack_connect(player_.client, from.c_str(), to.c_str()) == 0; },
                     5000ms);
  }

  // The server passes its xruns to the clients through a thread of its own, so an xrun of the
  // real-time graph from just before the freewheeling (a stall of a busy machine at a short
  // period) may be reported after it has begun. The freewheeling graph itself waits for its
  // clients and has none. Returns once no report has come for a while.
  static void SettleXrunReports() {
    PollUntil(
        [] {
          const int before = run_.xrunReports.load();
          std::this_thread::sleep_for(50ms);
          return run_.xrunReports.load() == before;
        },
        2000ms);
  }

  static bool SetPeriod(jack_nframes_t period) {
    if (jack_get_buffer_size(player_.client) == period) return true;
    return jack_set_buffer_size(player_.client, period) == 0 &&
           PollUntil([&] { return jack_get_buffer_size(player_.client) == period; }, 5000ms);
  }

  // Plays the signal through jalv freewheeling, and returns what came back.
  static std::vector<StereoFrame> PlayThrough(const Jalv& jalv, jack_nframes_t period) {
    run_.signal = input_->data();
    run_.frames = input_->size();
    run_.recording.assign(input_->size(), StereoFrame{9.0f, -9.0f});
    run_.nextCycle = 0;
    run_.recordedCycles = 0;
    run_.misaligned = 0;
    const int64_t cycles = static_cast<int64_t>((input_->size() + period - 1) / period);
    EXPECT_TRUE(Connect("livefx_player:out", jalv.Port("in")));
    EXPECT_TRUE(Connect(jalv.Port("out_left"), "livefx_recorder:left"));
    EXPECT_TRUE(Connect(jalv.Port("out_right"), "livefx_recorder:right"));
    // The signal starts once the graph freewheels, a few cycles after the connections, which
    // the server takes into the graph at a cycle's start.
    jack_set_freewheel(player_.client, 1);
    EXPECT_TRUE(PollUntil([&] { return run_.freewheeling.load(); }, 5000ms));
    SettleXrunReports();
    const int64_t connectedAt = run_.cycles.load();
    PollUntil([&] { return run_.cycles.load() >= connectedAt + 4; }, 5000ms);
    const int reportsBefore = run_.xrunReports.load();
    run_.armed.store(true, std::memory_order_release);
    EXPECT_TRUE(PollUntil([&] { return run_.recordedCycles.load() >= cycles; }, 20000ms))
        << run_.recordedCycles.load() << " of " << cycles << " cycles";
    run_.armed.store(false, std::memory_order_release);
    run_.xruns = run_.xrunReports.load() - reportsBefore;
    jack_set_freewheel(player_.client, 0);
    PollUntil([&] { return !run_.freewheeling.load(); }, 5000ms);
    // Leaves the recording to this thread: the recorder files nothing once the player has
    // published a cycle of -1.
    PollUntil([&] { return run_.playedCycle.load() < 0; }, 2000ms);
    jack_disconnect(player_.client, "livefx_player:out", jalv.Port("in").c_str());
    jack_disconnect(player_.client, jalv.Port("out_left").c_str(), "livefx_recorder:left");
    jack_disconnect(player_.client, jalv.Port("out_right").c_str(), "livefx_recorder:right");
    return run_.recording;
  }

  static ScratchDirectory* dir_;
  static std::string server_;
  static Child* jackd_;
  static Player player_;
  static Recorder recorder_;
  static LiveRun run_;
  static std::vector<float>* input_;
  static std::vector<StereoFrame> rendered_[3];
};

ScratchDirectory* JackLive::dir_ = nullptr;
std::string JackLive::server_;
Child* JackLive::jackd_ = nullptr;
Player JackLive::player_;
Recorder JackLive::recorder_;
LiveRun JackLive::run_;
std::vector<float>* JackLive::input_ = nullptr;
std::vector<StereoFrame> JackLive::rendered_[3];

struct LiveCase {
  int32_t effect;
  jack_nframes_t period;
};

class JackLivePeriods : public JackLive, public ::testing::WithParamInterface<LiveCase> {};

// The frames of jalv's silence before the signal reach the plugin too; silence leaves the
// effects' output for a later signal as it is from the start state, and with one effect the
// grid's phase does not matter, so the recording is the render of the signal alone.
TEST_P(JackLivePeriods, JalvGivesTheRenderersBitsInTheSameCycleWithoutXruns) {
  const LiveCase c = GetParam();
  ASSERT_TRUE(SetPeriod(c.period));
  Jalv jalv("livefx_jalv_" + std::to_string(c.effect) + "_" + std::to_string(c.period), c.effect);
  ASSERT_TRUE(jalv.Ready()) << jalv.Log();
  const std::vector<StereoFrame> recording = PlayThrough(jalv, c.period);
  EXPECT_EQ(run_.misaligned.load(), 0) << "the recorder ran in another cycle than the player";
  EXPECT_EQ(run_.xruns, 0) << ReadBytes(*dir_ / "jackd.log");
  EXPECT_TRUE(SameBitsAs(recording, rendered_[c.effect]));
  jalv.Stop();

  // The plugin's path took no frame (the recording lines up with the signal cycle for cycle),
  // so a round trip through the server's ports is their latencies alone.
  jack_latency_range_t capture{};
  jack_latency_range_t playback{};
  jack_port_get_latency_range(jack_port_by_name(player_.client, "system:capture_1"),
                              JackCaptureLatency, &capture);
  jack_port_get_latency_range(jack_port_by_name(player_.client, "system:playback_1"),
                              JackPlaybackLatency, &playback);
  RecordProperty("round_trip_frames", std::to_string(capture.max + playback.max));
  std::printf("period %u: round trip %u frames = capture %u + plugin 0 + playback %u\n", c.period,
              capture.max + playback.max, capture.max, playback.max);
}

INSTANTIATE_TEST_SUITE_P(Effects, JackLivePeriods,
                         ::testing::Values(LiveCase{Reverb, 256}, LiveCase{Delay, 256},
                                           LiveCase{Normal, 256}, LiveCase{Reverb, 64},
                                           LiveCase{Delay, 1024}),
                         [](const auto& info) {
                           return std::string(RenderName(info.param.effect)) + "_period" +
                                  std::to_string(info.param.period);
                         });

}  // namespace
