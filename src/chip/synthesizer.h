// The synthesizer: renders the register blocks of one to three chips into PCM with one of three
// engines, asking the player for new registers once per interrupt. The quality engine (0) runs
// every tick of the generators and averages the ticks into samples; the performance engine (1)
// jumps from sample to sample; the ayumi engine (2) renders through TAyumi instances.
//
// Threads: FillBuffer and everything it calls, including the player's register events, run on
// the filling thread. The setters run on one other thread (the user interface). What may change
// while a buffer is rendered (level tables, volume, panning, chip type, the DC filter and, with
// the ayumi engine, the clock) is handed over whole through a lock-free exchange and takes effect
// from the next tick or sample. The other settings (sample rate, width, channels, engine,
// filter, interrupt frequency, and the clock for engines 0 and 1) are changed only while nothing
// renders; the callers stop or suspend the sound around them. PrepareAyumi, PlayReset and
// ResetSampleCount likewise run only while nothing renders.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "chip/ayumi.h"
#include "chip/chip_emulation.h"
#include "chip/chip_tables.h"
#include "chip/fir_filter.h"
#include "chip/level_tables.h"
#include "chip/triple_buffer.h"
#include "model/settings.h"
#include "player/playback.h"
#include "player/registers.h"

namespace nebrix {

enum TRenderEngine : int { kEngineQuality = 0, kEnginePerformance = 1, kEngineAyumi = 2 };

// The engines' names as the options show them.
inline constexpr std::array<const char*, 3> kEngineNames = {"NX quality", "NX perfomance",
                                                            "Ayumi (best)"};

// Where the sound output keeps the playing position of every output sample, so that it can show
// the line being heard. Allocated by its owner; FillBuffer only stores into it.
struct TPositionRecord {
  // Length × kMaxChips entries; sample i of chip n (1..3) at [i * kMaxChips + n - 1].
  std::atomic<uint32_t>* Entries = nullptr;
  uint32_t Length = 0;  // samples held; sample number t goes to index t mod Length
};

// Position, pattern and last played line of a chip in one value: bits 0..8 the position mod 512,
// 9..16 the pattern, 17..25 the line before CurrentLine mod 512.
uint32_t PackPosition(const TChipState& state);

// Ayumi samples computed in one go (see TSynthesizer::FlushAyumi).
inline constexpr int kAyumiBlockFrames = 256;

class TSynthesizer final : public IChipEvents, public IRenderReset {
 public:
  static constexpr int kMinChipClock = 700000;
  static constexpr int kMaxChipClock = 3546800;
  static constexpr int kMinIntFreq = 1000;
  static constexpr int kMaxIntFreq = 2000000;
  static constexpr int kMinSampleRate = 8000;
  static constexpr int kMaxSampleRate = 192000;
  static constexpr int kMaxTickEngineRate = 96000;   // engines 0 and 1
  static constexpr int kAyumiSlots = kMaxChips + 1;  // slots 0..3, chips 1..3 rendered

  // Registers itself as the player's chip events and the control's render reset.
  explicit TSynthesizer(TPlaybackControl& control, const TSettings& settings = DefaultSettings());
  ~TSynthesizer() override;
  TSynthesizer(const TSynthesizer&) = delete;
  TSynthesizer& operator=(const TSynthesizer&) = delete;

  // Takes the output format, engine, chip, mixer and filter settings.
  void ApplySettings(const TSettings& settings);

  // Setters; a value outside the accepted range is ignored.
  void SetChipClock(int hz);      // 700000..3546800
  void SetIntFreq(int mhz);       // 1000..2000000 thousandths of a hertz
  void SetSampleRate(int hz);     // 8000..192000; engines 0 and 1 use 96000 above that
  void SetBits(int n);            // 8, 16, 24, 32; engines 0 and 1: 16 for 24/32; ayumi: 16 for 8
  void SetChannels(int n);        // 1 mono, 2 stereo
  void SetEngine(int n);          // 0..2
  void SetChipType(int type);     // 1 AY; anything else YM
  void SetChanAlloc(int preset);  // 0..6; also sets the player's test-line channel
  void SetPan(int channel, int pan);        // channel 0..2, pan 0..255
  void SetGlobalVolume(int volume);         // 0..64
  void SetFilter(bool enabled, int order);  // order a power of two 16..512
  void SetDCType(int type);                 // 0..2
  void SetDCCutOff(int cutoff);             // 3..10

  int ChipClock() const { return chipClock_; }
  int IntFreq() const { return intFreq_; }
  int SampleRate() const { return sampleRate_; }
  int SampleBits() const { return bits_; }
  int Channels() const { return channels_; }
  int BytesPerSample() const { return bits_ / 8 * channels_; }
  int Engine() const { return engine_; }
  int ChipType() const { return chipType_; }
  int ChanAlloc() const { return chanAlloc_; }
  int Pan(int channel) const { return pan_[channel]; }
  int GlobalVolume() const { return globalVolume_; }
  bool Filtering() const { return filtering_; }
  int FilterOrder() const { return filter_.Order(); }
  int DCType() const { return dcType_; }
  int DCCutOff() const { return dcCutOff_; }
  // Ticks per output sample, 16.16, and whole ticks per interrupt.
  uint32_t TicksPerSample() const { return ticksPerSample_.load(std::memory_order_relaxed); }
  uint32_t TicksPerInt() const { return ticksPerInt_.load(std::memory_order_relaxed); }
  // The level tables as last built (the render side takes them over from the next tick).
  const TLevelTables& LevelTables() const { return config_.Levels; }
  const TFirFilter& Fir() const { return filter_; }

  // Fills up to `length` samples (frames) of the buffer and returns how many were written; fewer
  // only when every chip has finished. An interrupt cut off by a full buffer is finished at the
  // start of the next call. When positions is given, each sample's playing positions go there.
  int FillBuffer(void* buffer, int length, TPositionRecord* positions = nullptr);

  // When set, held around each player step of FillBuffer (the lock the editors take per edit).
  std::mutex* SessionLock = nullptr;

  // Creates the ayumi chips afresh from the current settings, as opening the sound device does.
  void PrepareAyumi();
  // Total samples written since the play started (the position record's write index).
  uint64_t TotalSamples() const { return totalSamples_; }
  void ResetSampleCount() { totalSamples_ = 0; }

  // IRenderReset: the render side of a play reset: the sample count and, with the quality
  // engine filtering, the filter rings.
  void PlayReset() override;

  // IChipEvents.
  void EnvelopeShapeSet(int chip, uint8_t shape) override;
  void RegistersReset(int chip) override;
  void MixerAmplitudeChanged(int chip) override;

  const TChipEmulation& Emulation(int chip) const { return emulation_[chip]; }
  const TAyumi& AyumiChip(int slot) const { return ayumi_[slot]; }

 private:
  // What may change while rendering, handed over whole.
  struct TLiveConfig {
    TLevelTables Levels;
    double VolumeFactor = 0;
    std::array<double, 3> Pan{};
    bool IsYM = true;
    int DCType = kDCAyumi;
    int DCCutOff = 3;
    int ChipClock = 1750000;
  };

  void Publish();
  void RecomputeTiming();
  void ApplyEngineLimits();
  void ResetBookkeeping();
  // Takes over a newly published configuration on the render side.
  void RefreshLive();
  void ApplyAyumiConfig(TAyumi& a, const TLiveConfig& cfg, bool all);

  void RenderInterrupt();
  void RenderTicks();
  // Produces the samples now due; true when the buffer became full.
  bool EmitDueSamples();
  void EmitQuality();
  void EmitPerformance();
  // Computes the ayumi samples placed since the last flush and writes them into their places.
  void FlushAyumi();
  void PutTickValue(int32_t v);
  void RecordPositions();
  int ChipCount() const;

  TPlaybackControl& control_;
  Player& player_;

  // Settings (user-interface side).
  int chipClock_ = 1750000;
  int intFreq_ = 48828;
  int sampleRate_ = 44100;
  int bits_ = 16;
  int channels_ = 2;
  int engine_ = kEngineAyumi;
  int chipType_ = kChipYM;
  int chanAlloc_ = 1;
  std::array<int, 3> pan_ = {64, 128, 192};
  int globalVolume_ = 56;
  bool filtering_ = true;
  int dcType_ = kDCAyumi;
  int dcCutOff_ = 3;
  bool deferPublish_ = false;
  TLiveConfig config_;
  std::atomic<uint32_t> ticksPerSample_{0};
  std::atomic<uint32_t> ticksPerInt_{0};

  TTripleBuffer<TLiveConfig> live_;

  // Render side.
  std::array<TChipEmulation, kMaxChips + 1> emulation_{};  // 1..3 used
  std::array<TAyumi, kAyumiSlots> ayumi_{};
  TLiveConfig applied_;  // the ayumi settings last applied to the instances
  // Ayumi samples are placed by the tick bookkeeping and computed in blocks of up to this many;
  // live changes (volume, panning, DC filter, chip type) take effect from the next block.
  static constexpr int kAyumiBlock = kAyumiBlockFrames;
  int ayumiDue_ = 0;
  std::array<std::array<TStereo, kAyumiBlock>, kMaxChips> ayumiOut_{};
  TFirFilter filter_;
  const TLiveConfig* front_ = nullptr;
  uint32_t renderTps_ = 0;
  uint32_t ticksDone_ = 0;
  uint32_t ticksWanted_ = 0;
  int ticksSinceSample_ = 0;
  int64_t threshold_ = 0;  // 16.16; its integer part is the ticks until the next sample
  bool pending_ = false;
  int64_t accL_ = 0;
  int64_t accR_ = 0;
  int32_t lastL_ = 0;
  int32_t lastR_ = 0;
  uint64_t totalSamples_ = 0;

  // The buffer being filled.
  uint8_t* out_ = nullptr;
  int outLength_ = 0;
  int written_ = 0;
  TPositionRecord* positions_ = nullptr;
};

}  // namespace nebrix
