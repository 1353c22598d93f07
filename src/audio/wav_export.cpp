#include "audio/wav_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "chip/float_samples.h"
#include "chip/level_tables.h"
#include "player/play_time.h"
#include "player/player.h"

namespace nebrix {

namespace {

constexpr int kBlockFrames = 4096;
constexpr int kHeaderBytes = 44;
// The data of a WAV file is counted in 32 bits, with the header's 36 on top.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

std::string SystemError(const std::string& what, const std::string& file) {
  return what + " \"" + file + "\": " + std::strerror(errno);
}

// A file written from the start; closed (and, unless kept, removed) when it goes.
class TOutFile {
 public:
  explicit TOutFile(std::string name) : name_(std::move(name)) {
    f_ = std::fopen(name_.c_str(), "wb");
    if (!f_) throw EExportError(SystemError("Cannot create", name_));
  }
  ~TOutFile() {
    if (f_) std::fclose(f_);
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(name_, ignored);
    }
  }
  TOutFile(const TOutFile&) = delete;
  TOutFile& operator=(const TOutFile&) = delete;

  void Write(const void* data, size_t bytes) {
    if (bytes && std::fwrite(data, 1, bytes, f_) != bytes)
      throw EExportError(SystemError("Cannot write", name_));
  }
  void Rewind() {
    if (std::fseek(f_, 0, SEEK_SET) != 0) throw EExportError(SystemError("Cannot write", name_));
  }
  void Close() {
    const int r = std::fclose(f_);
    f_ = nullptr;
    if (r != 0) throw EExportError(SystemError("Cannot write", name_));
  }
  // Renames the closed file; it is then no longer removed.
  void RenameTo(const std::string& target) {
    std::error_code e;
    std::filesystem::rename(name_, target, e);
    if (e) throw EExportError("Cannot write \"" + target + "\": " + e.message());
    kept_ = true;
  }

 private:
  std::string name_;
  std::FILE* f_ = nullptr;
  bool kept_ = false;
};

// Puts the channel switches of the modules back when a separate-files export ends in any way.
class TSwitchesKeeper {
 public:
  struct TSwitches {
    bool Tone, Noise, Envelope;
  };

  explicit TSwitchesKeeper(const std::vector<TModule*>& modules) : modules_(modules) {
    for (TModule* m : modules_)
      for (const TModuleChannel& ch : m->Chans)
        saved_.push_back({ch.ToneAllowed, ch.NoiseAllowed, ch.EnvelopeAllowed});
  }
  ~TSwitchesKeeper() { Restore(); }
  void Restore() {
    size_t i = 0;
    for (TModule* m : modules_) {
      for (TModuleChannel& ch : m->Chans) {
        ch.ToneAllowed = saved_[i].Tone;
        ch.NoiseAllowed = saved_[i].Noise;
        ch.EnvelopeAllowed = saved_[i].Envelope;
        ++i;
      }
    }
  }
  // Only channel `channel` (0-based over all chips: chip 1 A, B, C, chip 2 A, ...) sounds.
  void Solo(int channel) {
    for (size_t i = 0; i < modules_.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const bool on = static_cast<int>(i) * 3 + c == channel;
        TModuleChannel& ch = modules_[i]->Chans[c];
        ch.ToneAllowed = ch.NoiseAllowed = ch.EnvelopeAllowed = on;
      }
    }
  }

 private:
  std::vector<TModule*> modules_;
  std::vector<TSwitches> saved_;
};

// The positions an export plays, as positions of the reference chip's module.
struct TRange {
  int First = 0;
  int Last = 0;
  int ReferenceChip = 1;
  bool Selection = false;
  int Length() const { return Last - First + 1; }
};

TPositionSelection DefaultSelection(const IPlayWindow& w) {
  return {w.SelectedPosition(), w.SelectedPosition()};
}

TRange ChooseRange(const std::vector<IPlayWindow*>& windows, const TWavExportOptions& options,
                   const TSelectionOf& selectionOf) {
  TRange range;
  const TModule& first = *windows[0]->Module();
  if (!options.SelectedPositions) {
    range.Last = first.Positions.Length - 1;
    return range;
  }
  range.Selection = true;
  const auto clampTo = [](TPositionSelection s, const TModule& m) {
    const int last = m.Positions.Length - 1;
    s.First = std::clamp(s.First, 0, last);
    s.Last = std::clamp(s.Last, s.First, last);
    return s;
  };
  for (size_t i = 0; i < windows.size(); ++i) {
    const TPositionSelection s = clampTo(selectionOf(*windows[i]), *windows[i]->Module());
    if (s.Count() > 1) {
      range.First = s.First;
      range.Last = s.Last;
      range.ReferenceChip = static_cast<int>(i) + 1;
      return range;
    }
  }
  const TPositionSelection s = clampTo(selectionOf(*windows[0]), first);
  range.First = range.Last = s.First;
  return range;
}

// One export file being rendered.
class TRender {
 public:
  TRender(const std::vector<IPlayWindow*>& windows, const TWavExportOptions& options,
          const TRange& range, int channels, IExportProgress* progress)
      : windows_(windows),
        options_(options),
        range_(range),
        channels_(channels),
        progress_(progress),
        control_(player_) {
    chips_ = static_cast<int>(windows.size());
    const TModule& first = *windows[0]->Module();
    const int clock = options.ChipClock > 0 ? options.ChipClock : first.ChipFreq;
    const std::array<int, 3> pan =
        options.ChanAlloc == 0 ? kChanAllocPresets[1].Pan : options.Pan;  // "Mono" plays as ABC
    for (int chip = 1; chip <= chips_; ++chip) {
      auto a = std::make_unique<TAyumi>();
      a->Configure(options.ChipType == kChipYM, options.SampleRate, options.DCType, clock);
      for (int c = 0; c < 3; ++c) a->SetPan(c, pan[c] / 255.0, false);
      ayumi_[chip] = std::move(a);
    }
    intPerSample_ = (first.IntFreq / 1000.0) / options.SampleRate;

    // The player starts every chip at the range's first position.
    control_.PlayMode = kPlayPositions;
    control_.NumberOfChips = chips_;
    for (int chip = 1; chip <= chips_; ++chip) control_.PlayingWindows[chip] = windows[chip - 1];
    control_.ResetAllChips(true);
    for (int chip = 1; chip <= chips_; ++chip) {
      TModule* m = windows[chip - 1]->Module();
      player_.SelectChip(m, chip);
      player_.SetDelay(m->Speed);
      player_.SetPosition(std::min(range_.First, m->Positions.Length - 1));
    }
    control_.RepeatsLeft = options.Repeats;
    control_.RealEnd = false;
    lastPosition_ = player_.ChipStates[1].CurrentPosition;

    // A module that never reaches the end of its range (a position naming an absent pattern
    // never moves on) stops after the longest run its time values allow for, plus the longest
    // possible pattern.
    const TModule& ref = *windows[range_.ReferenceChip - 1]->Module();
    maxInterrupts_ = (ModuleLength(ref) + 1) * (options.Repeats + 1) + 256L * 255;
  }

  // The bar's maximum as the export shows it.
  int ProgressMax() const {
    const int loop = windows_[0]->Module()->Positions.Loop;
    const int repeats = options_.Repeats;
    return range_.Selection ? (repeats + 1) * range_.Length()
                            : (range_.Length() - loop) * repeats + range_.Length();
  }

  bool Ended() const { return control_.RealEnd || interrupts_ >= maxInterrupts_; }

  // Renders up to kBlockFrames frames into block; returns the bytes.
  size_t RenderBlock(uint8_t* block) {
    uint8_t* p = block;
    int frame = 0;
    int segment = 0;  // frames since the last interrupt, not yet computed
    while (frame < kBlockFrames) {
      accumulator_ += intPerSample_;
      if (accumulator_ >= 1) {
        accumulator_ -= 1;
        p = Compute(p, segment);
        segment = 0;
        Interrupt();
        if (Ended()) {
          p = Compute(p, 1);  // the frame in which the end came is written too
          return static_cast<size_t>(p - block);
        }
      }
      ++segment;
      ++frame;
    }
    p = Compute(p, segment);
    return static_cast<size_t>(p - block);
  }

 private:
  // One interrupt of every chip: the next line, at the end of a pattern the next position.
  void Interrupt() {
    ++interrupts_;
    for (int chip = 1; chip <= chips_; ++chip) {
      player_.SelectChip(windows_[chip - 1]->Module(), chip);
      if (player_.PlayLine() == kPlayPatternEnd) {
        NextPosition(chip);
        if (!control_.RealEnd) player_.PlayLine();
      }
      PushRegisters(*ayumi_[chip], player_.Registers[chip]);
    }
    const int position = player_.ChipStates[1].CurrentPosition;
    if (position != lastPosition_) {
      lastPosition_ = position;
      if (progress_) progress_->Step();
    }
  }

  // The next position of the chip at the end of its pattern. At the range's last position the
  // chip goes back to the loop position (whole module) or the range's start; the reference
  // chip's return counts a repeat, or ends the export when none is left. The other chips follow
  // without counting: they pass the end together with it, and a count per chip would use up the
  // repeats two or three times as fast. A partner with fewer positions than the range goes on
  // at its own loop position (or stays at its last position in a selection).
  void NextPosition(int chip) {
    const TModule& m = *player_.CurrentModule;
    const int own = m.Positions.Length - 1;
    const int current = player_.State().CurrentPosition;
    if (current == range_.Last) {
      player_.SetPosition(std::min(range_.Selection ? range_.First : m.Positions.Loop, own));
      if (chip == range_.ReferenceChip) {
        if (control_.RepeatsLeft > 0)
          --control_.RepeatsLeft;
        else
          control_.RealEnd = true;
      }
    } else if (current >= own) {
      player_.SetPosition(range_.Selection ? std::min(range_.First, own) : m.Positions.Loop);
    } else {
      player_.SetPosition(current + 1);
    }
  }

  // Computes n frames of every chip and writes them mixed.
  uint8_t* Compute(uint8_t* p, int n) {
    if (n == 0) return p;
    for (int chip = 1; chip <= chips_; ++chip) ayumi_[chip]->ProcessBlock(frames_[chip].data(), n);
    for (int i = 0; i < n; ++i) {
      double l = 0, r = 0;
      for (int chip = 1; chip <= chips_; ++chip) {
        l += frames_[chip][i][0];
        r += frames_[chip][i][1];
      }
      // Each added chip takes the sum down by 1.2.
      for (int chip = 2; chip <= chips_; ++chip) {
        l /= 1.2;
        r /= 1.2;
      }
      l = std::clamp(l, -kFloatSampleLimit, kFloatSampleLimit);
      r = std::clamp(r, -kFloatSampleLimit, kFloatSampleLimit);
      if (channels_ == 2) {
        p = PutFloatSample(p, l, options_.Bits);
        p = PutFloatSample(p, r, options_.Bits);
      } else {
        p = PutFloatSample(p, (l + r) / 2, options_.Bits);
      }
    }
    return p;
  }

  std::vector<IPlayWindow*> windows_;
  const TWavExportOptions& options_;
  TRange range_;
  int channels_;
  IExportProgress* progress_;
  Player player_;
  TPlaybackControl control_;
  int chips_ = 1;
  std::array<std::unique_ptr<TAyumi>, kMaxChips + 1> ayumi_;
  std::array<std::array<TStereo, kBlockFrames>, kMaxChips + 1> frames_{};
  double intPerSample_ = 0;
  double accumulator_ = 1.0;
  int lastPosition_ = 0;
  long interrupts_ = 0;
  long maxInterrupts_ = 0;
};

void CheckOptions(const TWavExportOptions& o) {
  if (o.SampleRate < 1 || (o.Bits != 16 && o.Bits != 24 && o.Bits != 32) ||
      (o.Channels != 1 && o.Channels != 2))
    throw EExportError("Wrong params");
}

// Renders one file: the samples go to file + ".tmp" after room for the header, then the header
// is written and the temporary file renamed. Returns false when cancelled.
bool RenderFile(const std::string& tempName, const std::string& target,
                const std::vector<IPlayWindow*>& windows, const TWavExportOptions& options,
                const TRange& range, int channels, IExportProgress* progress) {
  auto render = std::make_unique<TRender>(windows, options, range, channels, progress);
  if (progress) progress->SetMax(render->ProgressMax());
  TOutFile temp(tempName);
  const std::array<uint8_t, kHeaderBytes> placeholder{};
  temp.Write(placeholder.data(), placeholder.size());
  std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * 4 * 2);
  uint64_t dataBytes = 0;
  for (int blocks = 0; !render->Ended(); ++blocks) {
    if (progress && progress->Cancelled()) return false;  // the temporary file goes with temp
    const size_t bytes = render->RenderBlock(block.data());
    dataBytes += bytes;
    if (dataBytes > kMaxDataBytes)
      throw EExportError("Cannot write \"" + target +
                         "\": the recording is longer than a WAV file can hold");
    temp.Write(block.data(), bytes);
    if (progress && blocks % 2 == 1) progress->ProcessMessages();
  }
  const auto header =
      WriteWavHeader(static_cast<uint32_t>(dataBytes), options.SampleRate, options.Bits, channels);
  temp.Rewind();
  temp.Write(header.data(), header.size());
  temp.Close();
  temp.RenameTo(target);
  return true;
}

int ItemOr(int index, int count, int fallback) {
  return index >= 0 && index < count ? index : fallback;
}

}  // namespace

TWavExportOptions WavExportOptionsFromSettings(const TSettings& s) {
  TWavExportOptions o;
  o.SampleRate = kExportSampleRates[ItemOr(s.ExportSampleRate, kExportSampleRates.size(), 1)];
  o.Bits = kExportBits[ItemOr(s.ExportBitRate, kExportBits.size(), 0)];
  o.Channels = ItemOr(s.ExportChannels, 2, 1) + 1;
  o.ChipType = ItemOr(s.ExportChip, 2, 1) == 0 ? kChipAY : kChipYM;
  o.Repeats = std::clamp(s.ExportRepeats, 0, kMaxExportRepeats);
  o.DCType = s.DCType >= kDCOff && s.DCType <= kDCKorvel ? s.DCType : kDCAyumi;
  o.ChanAlloc = ItemOr(s.ChanAllocIndex, kChanAllocCount, 1);
  o.Pan = {s.PanoramA, s.PanoramB, s.PanoramC};
  return o;
}

void StoreWavExportOptions(const TWavExportOptions& o, TSettings& s) {
  const auto indexOf = [](const auto& table, int value, int fallback) {
    const auto it = std::find(table.begin(), table.end(), value);
    return it == table.end() ? fallback : static_cast<int>(it - table.begin());
  };
  s.ExportSampleRate = indexOf(kExportSampleRates, o.SampleRate, 1);
  s.ExportBitRate = indexOf(kExportBits, o.Bits, 0);
  s.ExportChannels = o.Channels == 1 ? 0 : 1;
  s.ExportChip = o.ChipType == kChipAY ? 0 : 1;
  s.ExportRepeats = std::clamp(o.Repeats, 0, kMaxExportRepeats);
}

std::vector<IPlayWindow*> TakingPartWindows(IPlayWindow* w) {
  Player player;
  TPlaybackControl control(player);
  const int chips = control.ChoosePlayingWindows(w);
  return {control.PlayingWindows.begin() + 1, control.PlayingWindows.begin() + 1 + chips};
}

bool SelectionPreferred(IPlayWindow* w, const TSelectionOf& selection) {
  const TSelectionOf of = selection ? selection : DefaultSelection;
  for (IPlayWindow* p : TakingPartWindows(w))
    if (of(*p).Count() > 1) return true;
  return false;
}

TWavExportResult ExportWav(const std::string& file, IPlayWindow* w,
                           const TWavExportOptions& options, IExportProgress* progress,
                           const TSelectionOf& selection) {
  CheckOptions(options);
  if (!w || !w->Module() || w->Module()->Positions.Length == 0)
    throw EExportError("Nothing to export: the module has no positions");
  const std::vector<IPlayWindow*> windows = TakingPartWindows(w);
  std::vector<TModule*> modules;
  for (IPlayWindow* p : windows) modules.push_back(p->Module());
  const TRange range = ChooseRange(windows, options, selection ? selection : DefaultSelection);

  TWavExportResult result;
  const std::string tempName = file + ".tmp";
  if (!options.SeparateChannels) {
    result.Cancelled =
        !RenderFile(tempName, file, windows, options, range, options.Channels, progress);
    if (!result.Cancelled) result.Files.push_back(file);
    return result;
  }
  TSwitchesKeeper switches(modules);
  const int files = 3 * static_cast<int>(windows.size());
  for (int j = 0; j < files; ++j) {
    switches.Solo(j);
    const std::string target = ChannelFileName(file, j);
    if (!RenderFile(tempName, target, windows, options, range, 1, progress)) {
      result.Cancelled = true;
      return result;
    }
    result.Files.push_back(target);
    switches.Restore();
  }
  return result;
}

std::array<uint8_t, 44> WriteWavHeader(uint32_t dataBytes, int sampleRate, int bits, int channels) {
  if (sampleRate < 1 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      (channels != 1 && channels != 2))
    throw EExportError("Wrong params");
  std::array<uint8_t, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], dataBytes + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], 1);
  Put16(&h[22], static_cast<uint32_t>(channels));
  Put32(&h[24], static_cast<uint32_t>(sampleRate));
  Put32(&h[28], static_cast<uint32_t>(bits / 8) * static_cast<uint32_t>(sampleRate) *
                    static_cast<uint32_t>(channels));
  Put16(&h[32], static_cast<uint32_t>(bits * channels / 8));
  Put16(&h[34], static_cast<uint32_t>(bits));
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], dataBytes);
  return h;
}

std::string ChannelFileName(const std::string& file, int j) {
  const std::filesystem::path p(file);
  const std::string name =
      p.stem().string() + "(" + std::to_string(j + 1) + ")" + p.extension().string();
  return (p.parent_path() / name).string();
}

bool ExportFileUsable(const std::string& file) {
  std::error_code e;
  if (!std::filesystem::exists(file, e)) return true;
  std::FILE* f = std::fopen(file.c_str(), "r+b");
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string TExportName::Path() const {
  std::string path = Folder.empty() ? Name : Folder + "/" + Name;
  for (const char* doubled : {"//", "\\\\"}) {
    for (size_t at; (at = path.find(doubled)) != std::string::npos;) path.erase(at, 1);
  }
  return path;
}

TExportName DefaultExportFileName(const TExportNameSource& s, const std::string& extension) {
  std::string base;
  if (s.UseCaption) {
    base = s.Caption;
  } else {
    for (const std::string* n : {&s.FileName, &s.FirstPartnerFileName, &s.SecondPartnerFileName}) {
      if (!n->empty()) {
        base = *n;
        break;
      }
    }
  }
  TExportName name;
  // Only the name: the folder comes from the dialog's rules.
  std::string stem = std::filesystem::path(base).filename().stem().string();
  name.Name = (stem.empty() ? std::string("MyBestTrack") : stem) + extension;
  for (const std::string* f : {&s.LastDialogFolder, &s.PassedFolder, &s.RecentFileFolder}) {
    if (!f->empty()) {
      name.Folder = *f;
      break;
    }
  }
  return name;
}

}  // namespace nebrix
