/*
 * Setters store values on the settings side and derive the tick timing, the filter coefficients
 * and a configuration that Publish hands over whole. FillBuffer steps the player once per
 * interrupt, RenderTicks walks the ticks of that interrupt, and EmitDueSamples decides from a
 * 16.16 threshold when an output sample falls due. The quality and performance engines write the
 * sample at once; the ayumi engine only reserves its place, and FlushAyumi fills the reserved run
 * later. An interrupt cut short by a full buffer survives in the tick counters and pending_ until
 * the next call.
 */
#include "chip/synthesizer.h"

#include <algorithm>
#include <cmath>

#include "chip/chip_tables.h"
#include "chip/float_samples.h"

namespace nebrix {

// The mask turns CurrentLine 0 into a line field of 511. Position 3, pattern 5 and CurrentLine 10
// give 3 + (5 << 9) + (9 << 17) = 1182211.
uint32_t PackPosition(const TChipState& state) {
  return (static_cast<uint32_t>(state.CurrentPosition) & 511) |
         ((static_cast<uint32_t>(state.CurrentPattern) & 255) << 9) |
         ((static_cast<uint32_t>(state.CurrentLine - 1) & 511) << 17);
}

TSynthesizer::TSynthesizer(TPlaybackControl& control, const TSettings& settings)
    : control_(control), player_(control.GetPlayer()), live_(TLiveConfig{}) {
  // Start-up state, then the configuration on top of it.
  filter_.Build(32, sampleRate_, chipClock_);
  // ApplySettings cannot be relied on for this: it sets neither the clock nor the interrupt
  // frequency, and SetSampleRate returns early when the rate equals the default, which would leave
  // both tick counts at 0.
  RecomputeTiming();
  ApplySettings(settings);
  player_.Events = this;
  control_.RenderReset = this;
}

TSynthesizer::~TSynthesizer() {
  // The hook is cleared only while it still points here, so a synthesizer registered later keeps
  // its own.
  if (player_.Events == this) player_.Events = nullptr;
  if (control_.RenderReset == this) control_.RenderReset = nullptr;
}

void TSynthesizer::ApplySettings(const TSettings& s) {
  deferPublish_ = true;
  // The engine goes first because the rate and width are limited by it: 192000 Hz would be cut to
  // 96000 if a tick engine were still selected. Likewise SetChanAlloc precedes SetPan, since a
  // preset overwrites all three pans.
  SetEngine(s.RenderEngine);
  SetSampleRate(s.SampleRate);
  SetBits(s.SampleBit);
  SetChannels(s.NumberOfChannels);
  SetChipType(s.ChipType);
  SetChanAlloc(s.ChanAllocIndex);
  SetPan(0, s.PanoramA);
  SetPan(1, s.PanoramB);
  SetPan(2, s.PanoramC);
  SetGlobalVolume(s.GlobalVolume);
  SetFilter(s.Filtering, s.FilterQ);
  SetDCType(s.DCType);
  SetDCCutOff(s.DCCutOff);
  deferPublish_ = false;
  Publish();
  // Runs after Publish because it records config_ as the state the new instances were given.
  PrepareAyumi();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TSynthesizer::Publish() {
  if (deferPublish_) return;
  TMixSetup setup;
  setup.ChipType = chipType_;
  setup.Stereo = channels_ == 2;
  setup.EightBit = bits_ == 8;
  setup.Pan = pan_;
  setup.GlobalVolume = globalVolume_;
  config_.Levels = BuildLevelTables(setup);
  config_.VolumeFactor = GlobalVolumeFactor(globalVolume_);
  for (int c = 0; c < 3; ++c) config_.Pan[c] = pan_[c] / 255.0;
  config_.IsYM = chipType_ == kChipYM;
  config_.DCType = dcType_;
  config_.DCCutOff = dcCutOff_;
  config_.ChipClock = chipClock_;
  live_.Publish(config_);
}

// A tick is 8 chip clocks, so ticks per sample in 16.16 are 65536 / 8 = 8192 times clock / rate.
// At 1750000 Hz and 44100 Hz that is 325079, about 4.96 ticks; an interrupt frequency of 48828
// gives 4480 whole ticks.
void TSynthesizer::RecomputeTiming() {
  ticksPerSample_.store(static_cast<uint32_t>(std::nearbyint(8192.0 * chipClock_ / sampleRate_)),
                        std::memory_order_relaxed);
  ticksPerInt_.store(static_cast<uint32_t>(std::nearbyint(chipClock_ / (intFreq_ / 1000.0 * 8))),
                     std::memory_order_relaxed);
}

void TSynthesizer::SetChipClock(int hz) {
  if (hz < kMinChipClock || hz > kMaxChipClock) return;
  chipClock_ = hz;
  RecomputeTiming();
  filter_.Build(filter_.Order(), sampleRate_, chipClock_);
  Publish();
}

void TSynthesizer::SetIntFreq(int mhz) {
  if (mhz < kMinIntFreq || mhz > kMaxIntFreq) return;
  intFreq_ = mhz;
  RecomputeTiming();
}

void TSynthesizer::SetSampleRate(int hz) {
  if (hz < kMinSampleRate || hz > kMaxSampleRate) return;
  if (engine_ != kEngineAyumi) hz = std::min(hz, kMaxTickEngineRate);
  if (hz == sampleRate_) return;
  sampleRate_ = hz;
  RecomputeTiming();
  filter_.Build(filter_.Order(), sampleRate_, chipClock_);
  // The rate is not part of the live configuration, so the ayumi chips learn it only by being
  // configured afresh. ApplySettings does that once at its end.
  if (!deferPublish_) PrepareAyumi();
}

void TSynthesizer::SetBits(int n) {
  if (n != 8 && n != 16 && n != 24 && n != 32) return;
  bits_ = n;
  // The width is corrected before publishing because the level tables are built for 8 or 16 bits.
  ApplyEngineLimits();
  Publish();
}

void TSynthesizer::SetChannels(int n) {
  if (n != 1 && n != 2) return;
  channels_ = n;
  Publish();
}

void TSynthesizer::ApplyEngineLimits() {
  if (engine_ == kEngineAyumi) {
    if (bits_ == 8) bits_ = 16;
  } else {
    if (bits_ > 16) bits_ = 16;
    if (sampleRate_ > kMaxTickEngineRate) {
      sampleRate_ = kMaxTickEngineRate;
      RecomputeTiming();
      filter_.Build(filter_.Order(), sampleRate_, chipClock_);
      if (!deferPublish_) PrepareAyumi();
    }
  }
}

void TSynthesizer::SetEngine(int n) {
  if (n < kEngineQuality || n > kEngineAyumi) return;
  engine_ = n;
  ApplyEngineLimits();
  Publish();
}

void TSynthesizer::SetChipType(int type) {
  chipType_ = type == kChipAY ? kChipAY : kChipYM;
  Publish();
}

void TSynthesizer::SetChanAlloc(int preset) {
  if (preset < 0 || preset >= kChanAllocCount) return;
  chanAlloc_ = preset;
  pan_ = kChanAllocPresets[preset].Pan;
  player_.TestLineChannel = kChanAllocPresets[preset].TestLineChannel;
  Publish();
}

void TSynthesizer::SetPan(int channel, int pan) {
  if (channel < 0 || channel > 2) return;
  pan_[channel] = std::clamp(pan, 0, 255);
  Publish();
}

void TSynthesizer::SetGlobalVolume(int volume) {
  globalVolume_ = std::clamp(volume, 0, kGlobalVolumeMax);
  Publish();
}

void TSynthesizer::SetFilter(bool enabled, int order) {
  filtering_ = enabled;
  if (TFirFilter::ValidOrder(order) && order != filter_.Order())
    filter_.Build(order, sampleRate_, chipClock_);
}

void TSynthesizer::SetDCType(int type) {
  if (type < kDCOff || type > kDCKorvel) return;
  dcType_ = type;
  Publish();
}

void TSynthesizer::SetDCCutOff(int cutoff) {
  if (cutoff < 3 || cutoff > 10) return;
  dcCutOff_ = cutoff;
  Publish();
}

void TSynthesizer::PrepareAyumi() {
  for (TAyumi& a : ayumi_) {
    a = TAyumi();
    a.Configure(chipType_ == kChipYM, sampleRate_, dcType_, chipClock_);
    a.SetDCCutOff(dcCutOff_);
    for (int c = 0; c < 3; ++c) a.SetPan(c, pan_[c] / 255.0, false);
  }
  // RefreshLive applies only differences from applied_, so it must match what the instances have
  // just received.
  applied_ = config_;
}

// ---------------------------------------------------------------------------------------------
// Player events and resets

void TSynthesizer::EnvelopeShapeSet(int chip, uint8_t shape) {
  if (chip < 1 || chip > kMaxChips) return;
  SetEnvelopeShape(emulation_[chip], shape);
}

void TSynthesizer::RegistersReset(int chip) {
  if (chip < 1 || chip > kMaxChips) return;
  ResetEmulation(emulation_[chip]);
  // The timing is shared, so resetting any one chip restarts the sample bookkeeping for all of
  // them.
  ResetBookkeeping();
  ayumi_[chip].Reset();
}

void TSynthesizer::MixerAmplitudeChanged(int chip) {
  if (chip < 1 || chip > kMaxChips) return;
  SetMixerAmplitudes(emulation_[chip], player_.Registers[chip]);
}

void TSynthesizer::ResetBookkeeping() {
  ticksDone_ = 0;
  ticksWanted_ = 0;
  ticksSinceSample_ = 0;
  renderTps_ = TicksPerSample();
  // Starting with one whole sample length puts the first sample that many ticks after the reset,
  // rounded down: 4 ticks for 325079.
  threshold_ = renderTps_;
  pending_ = false;
  accL_ = accR_ = 0;
  lastL_ = lastR_ = 0;
  totalSamples_ = 0;
}

void TSynthesizer::PlayReset() {
  totalSamples_ = 0;
  // Values left in the rings would otherwise leak into the first samples of the next play.
  if (engine_ == kEngineQuality && filtering_) filter_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Rendering

void TSynthesizer::RefreshLive() {
  // Refresh must be called on each pass, and the first pass goes on even with nothing new, because
  // front_ is still null then.
  if (!live_.Refresh() && front_) return;
  front_ = &live_.Front();
  if (engine_ != kEngineAyumi) return;
  const bool clockChanged = front_->ChipClock != applied_.ChipClock;
  for (TAyumi& a : ayumi_) ApplyAyumiConfig(a, *front_, clockChanged);
  // Updated only after the loop, since every chip is compared with the old values. While a tick
  // engine runs applied_ stays behind; SetEngine publishes, so the next refresh under ayumi
  // catches up.
  applied_ = *front_;
}

void TSynthesizer::ApplyAyumiConfig(TAyumi& a, const TLiveConfig& cfg, bool clockChanged) {
  for (int c = 0; c < 3; ++c)
    if (cfg.Pan[c] != applied_.Pan[c]) a.SetPan(c, cfg.Pan[c], false);
  if (cfg.IsYM != applied_.IsYM) a.SetChipType(cfg.IsYM);
  if (cfg.DCType != applied_.DCType) a.SetDCType(cfg.DCType);
  if (cfg.DCCutOff != applied_.DCCutOff) a.SetDCCutOff(cfg.DCCutOff);
  if (clockChanged) a.SetClock(cfg.ChipClock);
}

int TSynthesizer::ChipCount() const {
  return std::clamp(control_.NumberOfChips, 1, kMaxChips);
}

int TSynthesizer::FillBuffer(void* buffer, int length, TPositionRecord* positions) {
  out_ = static_cast<uint8_t*>(buffer);
  outLength_ = buffer ? std::max(length, 0) : 0;
  written_ = 0;
  // A zero Length is refused here because RecordPositions divides by it.
  positions_ = positions && positions->Entries && positions->Length ? positions : nullptr;
  if (outLength_ == 0) return 0;
  RefreshLive();

  if (pending_) {
    RenderInterrupt();
    // Still pending means this buffer filled up too. Stepping the player now would replace the
    // registers before their interrupt is finished.
    if (pending_) return written_;
  }
  if (control_.RenderFirst) {
    // The player already computed the registers of the first interrupt.
    control_.RenderFirst = false;
    RenderInterrupt();
  }
  while (!control_.AllFinished && written_ < outLength_) {
    if (SessionLock) {
      std::lock_guard<std::mutex> lock(*SessionLock);
      control_.StepAllChips();
    } else {
      control_.StepAllChips();
    }
    if (!control_.AllFinished) RenderInterrupt();
  }
  return written_;
}

void TSynthesizer::RenderInterrupt() {
  RenderTicks();
  // The samples of this interrupt are counted and placed by the ticks; the ayumi chips compute
  // them now, in one block (the registers stay the same until the next interrupt).
  if (engine_ == kEngineAyumi) FlushAyumi();
}

void TSynthesizer::RenderTicks() {
  // A resumed interrupt keeps its tick counts and renderTps_, so new timing values take effect
  // with the next interrupt.
  if (pending_) {
    pending_ = false;
  } else {
    ticksDone_ = 0;
    ticksWanted_ = TicksPerInt();
    renderTps_ = TicksPerSample();
    if (engine_ == kEngineAyumi)
      for (int chip = 1; chip <= ChipCount(); ++chip)
        PushRegisters(ayumi_[chip], player_.Registers[chip]);
  }

  if (engine_ == kEngineQuality) {
    const int chips = ChipCount();
    const bool stereo = channels_ == 2;
    while (ticksDone_ < ticksWanted_) {
      RefreshLive();
      const TLevelTables& t = front_->Levels;
      int32_t l = 0, r = 0;
      for (int chip = 1; chip <= chips; ++chip) {
        TChipEmulation& e = emulation_[chip];
        const TRegisters& regs = player_.Registers[chip];
        Tick(e, regs);
        if (stereo)
          MixStereo(e, regs, t, l, r);
        else
          MixMono(e, regs, t, l);
      }
      if (filtering_) {
        if (stereo)
          filter_.FilterStereo(l, r);
        else
          l = filter_.FilterMono(l);
      }
      accL_ += l;
      accR_ += r;
      // The tick is counted before samples are emitted, so a return on a full buffer does not run
      // it again on resuming.
      ++ticksDone_;
      ++ticksSinceSample_;
      if (EmitDueSamples()) return;
    }
  } else {
    // Only the sample times matter here: jump from one to the next.
    while (ticksDone_ < ticksWanted_) {
      const int64_t due = (threshold_ >> 16) - ticksSinceSample_;
      const uint32_t left = ticksWanted_ - ticksDone_;
      // At least one tick is taken, as due is 0 when a sample is shorter than a tick. With a
      // threshold of 4.96 and no ticks since the last sample the step is 4, or less if the
      // interrupt ends sooner.
      const uint32_t step = due < 1 ? 1 : static_cast<uint32_t>(std::min<int64_t>(due, left));
      ticksDone_ += step;
      ticksSinceSample_ += static_cast<int>(step);
      if (EmitDueSamples()) return;
    }
  }
  ticksDone_ = 0;
  ticksWanted_ = 0;
}

bool TSynthesizer::EmitDueSamples() {
  // More than one sample falls due in a tick only when a sample is shorter than a tick.
  while (ticksSinceSample_ >= (threshold_ >> 16)) {
    // The ticks used are subtracted and the remainder carried over, so the spacing averages
    // renderTps_ without drift. With 325079, the first sample comes after 4 ticks, the threshold
    // becomes 325079 + 325079 - 262144 = 388014, about 5.92, and the next comes after 5.
    threshold_ += int64_t{renderTps_} - (int64_t{ticksSinceSample_} << 16);
    switch (engine_) {
      case kEngineQuality:
        EmitQuality();
        break;
      case kEnginePerformance:
        EmitPerformance();
        break;
      default:
        // Only the place is taken here; FlushAyumi fills it.
        out_ += BytesPerSample();
        // ayumiOut_ holds one block per chip, so a full block is computed before another place is
        // reserved. out_ must already be past this sample, since FlushAyumi counts back from it.
        if (++ayumiDue_ == kAyumiBlock) FlushAyumi();
        break;
    }
    RecordPositions();
    ++written_;
    // Advanced after RecordPositions, which uses the old count as this sample's index.
    ++totalSamples_;
    accL_ = accR_ = 0;
    ticksSinceSample_ = 0;
    if (written_ >= outLength_) {
      if (ticksDone_ < ticksWanted_) {
        pending_ = true;
      } else {
        // The interrupt ended with the buffer: the next call starts a new one.
        ticksDone_ = 0;
        ticksWanted_ = 0;
      }
      return true;
    }
  }
  return false;
}

void TSynthesizer::EmitQuality() {
  // A further sample due within the same tick has no ticks of its own; it repeats the last
  // average, which also avoids dividing by zero.
  if (ticksSinceSample_ > 0) {
    lastL_ = static_cast<int32_t>(accL_ / ticksSinceSample_);
    lastR_ = static_cast<int32_t>(accR_ / ticksSinceSample_);
  }
  const auto put = [this](int32_t v) {
    if (bits_ == 8) {
      *out_++ = static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);
    } else {
      PutTickValue(std::clamp(v, -32768, 32767));
    }
  };
  put(lastL_);
  if (channels_ == 2) put(lastR_);
}

void TSynthesizer::EmitPerformance() {
  RefreshLive();
  const TLevelTables& t = front_->Levels;
  const bool stereo = channels_ == 2;
  int32_t l = 0, r = 0;
  for (int chip = 1; chip <= ChipCount(); ++chip) {
    TChipEmulation& e = emulation_[chip];
    const TRegisters& regs = player_.Registers[chip];
    // The chip advances by the exact 16.16 sample length, not by the whole ticks counted in
    // RenderTicks.
    AdvanceSample(e, regs, renderTps_);
    if (stereo)
      MixStereo(e, regs, t, l, r);
    else
      MixMono(e, regs, t, l);
  }
  // Several chips can add up past the range of one, so the sum is capped at the top of the format.
  const auto put = [this](int32_t v) {
    if (bits_ == 8)
      *out_++ = static_cast<uint8_t>(std::min(v, 255));
    else
      PutTickValue(std::min(v, 32767));
  };
  put(l);
  if (stereo) put(r);
}

namespace {

// Mixes the chips' frames and writes them in the output format; the format is fixed for the
// whole block, so each combination gets its own loop.
template <int kBits, bool kStereo>
uint8_t* WriteAyumiFrames(uint8_t* p, const std::array<TStereo, kAyumiBlockFrames>* frames,
                          int chips, int n, double factor) {
  for (int i = 0; i < n; ++i) {
    double l = 0, r = 0;
    for (int c = 0; c < chips; ++c) {
      l += frames[c][i][0];
      r += frames[c][i][1];
    }
    // Clamping before the conversion keeps it within 32 bits: 1.6 * 1342177279 is 2147483646.4,
    // just under the largest int32_t. The mono average of two clamped sides stays within the same
    // limit.
    l = std::clamp(l * factor, -kFloatSampleLimit, kFloatSampleLimit);
    r = std::clamp(r * factor, -kFloatSampleLimit, kFloatSampleLimit);
    if (kStereo) {
      p = PutFloatSample(p, l, kBits);
      p = PutFloatSample(p, r, kBits);
    } else {
      p = PutFloatSample(p, (l + r) / 2, kBits);
    }
  }
  return p;
}

}  // namespace

void TSynthesizer::FlushAyumi() {
  const int n = ayumiDue_;
  if (n == 0) return;
  ayumiDue_ = 0;
  RefreshLive();
  const int chips = ChipCount();
  for (int chip = 1; chip <= chips; ++chip)
    ayumi_[chip].ProcessBlock(ayumiOut_[chip - 1].data(), n);
  const double f = front_->VolumeFactor;
  // out_ already stands behind the reserved run, so the write starts n frames back: 256 frames of
  // 16-bit stereo begin 1024 bytes earlier. out_ itself is not moved.
  uint8_t* p = out_ - static_cast<ptrdiff_t>(n) * BytesPerSample();
  const auto* frames = ayumiOut_.data();
  const bool stereo = channels_ == 2;
  switch (bits_) {
    case 24:
      stereo ? WriteAyumiFrames<24, true>(p, frames, chips, n, f)
             : WriteAyumiFrames<24, false>(p, frames, chips, n, f);
      break;
    case 32:
      stereo ? WriteAyumiFrames<32, true>(p, frames, chips, n, f)
             : WriteAyumiFrames<32, false>(p, frames, chips, n, f);
      break;
    default:
      stereo ? WriteAyumiFrames<16, true>(p, frames, chips, n, f)
             : WriteAyumiFrames<16, false>(p, frames, chips, n, f);
      break;
  }
}

void TSynthesizer::PutTickValue(int32_t v) {
  const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  out_[0] = static_cast<uint8_t>(u & 0xFF);
  out_[1] = static_cast<uint8_t>(u >> 8);
  out_ += 2;
}

void TSynthesizer::RecordPositions() {
  if (!positions_) return;
  // With a Length of 1000, sample 2500 goes to index 500, overwriting sample 1500; chip 2 is then
  // entry 500 * 3 + 1 = 1501.
  const uint64_t index = totalSamples_ % positions_->Length;
  std::atomic<uint32_t>* entry = positions_->Entries + index * kMaxChips;
  for (int chip = 1; chip <= ChipCount(); ++chip)
    entry[chip - 1].store(PackPosition(player_.ChipStates[chip]), std::memory_order_relaxed);
}

}  // namespace nebrix
