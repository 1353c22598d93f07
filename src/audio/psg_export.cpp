/*
 * Runs a module through a private player and records the register changes of each interrupt as a
 * byte stream. ExportPSG settles the names first, then dumps the modules in turn. Each dump
 * compares the player's registers with the values last written, lets PsgRegisterSkipped hold back
 * inaudible changes and sends the rest through a buffered file. A failed create or write throws
 * and ends the export, leaving dumps already finished in place.
 */
#include "audio/psg_export.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/wav_export.h"
#include "player/play_time.h"
#include "player/player.h"

namespace nebrix {

bool PsgRegisterSkipped(int r, const std::array<uint8_t, 14>& regs) {
  const uint8_t m = regs[7];
  // A set mixer bit switches its source off: bits 0 to 2 are the channels' tones, 3 to 5 their
  // noise. With regs[7] = 0x3E only channel 0's tone is on, so registers 2 to 6 are skipped, and 0
  // and 1 too if regs[8] is 0.
  const auto silentOrOff = [&](int c, int bit) { return regs[8 + c] == 0 || (m & (1 << bit)); };
  switch (r) {
    case 0:
    case 1:
      return silentOrOff(0, 0);
    case 2:
    case 3:
      return silentOrOff(1, 1);
    case 4:
    case 5:
      return silentOrOff(2, 2);
    case 6:
      return (m & 0x38) == 0x38 || (silentOrOff(0, 3) && silentOrOff(1, 4) && silentOrOff(2, 5));
    default:
      return false;
  }
}

namespace {

class TDumpFile {
 public:
  explicit TDumpFile(const std::string& name) : name_(name) {
    f_ = std::fopen(name.c_str(), "wb");
    if (!f_) Fail("Cannot create");
  }
  // Closes without flushing, so buffered bytes are lost unless Close ran first; this path serves
  // unwinding after an exception, where a second throw would terminate the program.
  ~TDumpFile() {
    if (f_) std::fclose(f_);
  }
  TDumpFile(const TDumpFile&) = delete;
  TDumpFile& operator=(const TDumpFile&) = delete;

  void Put(uint8_t b) {
    buffer_.push_back(b);
    if (buffer_.size() >= 65536) Flush();
  }
  void Put(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(p[i]);
  }
  void Close() {
    Flush();
    const int r = std::fclose(f_);
    // Cleared before the check because fclose releases the stream even when it fails, and the
    // destructor must not close it again.
    f_ = nullptr;
    if (r != 0) Fail("Cannot write");
  }

 private:
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), f_) != buffer_.size())
      Fail("Cannot write");
    buffer_.clear();
  }
  [[noreturn]] void Fail(const char* what) {
    throw EExportError(std::string(what) + " \"" + name_ + "\": " + std::strerror(errno));
  }

  std::string name_;
  std::FILE* f_ = nullptr;
  std::vector<uint8_t> buffer_;
};

bool EndsWithPsg(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".psg";
}

}  // namespace

void SavePSGRegisterDump(const std::string& file, TModule& module, int chip) {
  TDumpFile out(file);
  out.Put(kPsgHeader.data(), kPsgHeader.size());
  // Zeros stand for the state before the first interrupt, so a register that starts at 0 is not
  // written.
  std::array<uint8_t, 14> remembered{};

  auto player = std::make_unique<Player>();
  player->SelectChip(&module, chip);
  player->ResetChip(true);
  player->SetDelay(module.Speed);
  player->SetPosition(0);

  // A position naming an absent pattern never moves on: stop after the longest pass the time
  // values allow for, plus the longest possible pattern.
  const long cap = ModuleLength(module) + 1 + 256L * 255;
  for (long n = 0; n < cap && player->PlayModule() != kPlayPositionsEnd; ++n) {
    out.Put(kPsgInterrupt);
    const std::array<uint8_t, 14> regs = player->Registers[chip].Bytes();
    for (int r = 0; r < 14; ++r) {
      if (regs[r] == remembered[r] || PsgRegisterSkipped(r, regs)) continue;
      out.Put(static_cast<uint8_t>(r));
      out.Put(regs[r]);
      remembered[r] = regs[r];
    }
  }
  out.Close();
}

std::vector<std::string> PsgFileNames(const std::string& chosen, int modules) {
  if (modules <= 1) return {chosen};
  // For two modules, "tune.PSG" and "tune" both give "tune.1.psg" and "tune.2.psg".
  const std::string base = EndsWithPsg(chosen) ? chosen.substr(0, chosen.size() - 4) : chosen;
  std::vector<std::string> names;
  for (int i = 1; i <= modules && i <= 3; ++i)
    names.push_back(base + "." + std::to_string(i) + ".psg");
  return names;
}

std::vector<std::string> ExportPSG(const std::string& chosen,
                                   const std::vector<TModule*>& modules) {
  const int count = static_cast<int>(modules.size() < 3 ? modules.size() : 3);
  const std::vector<std::string> names = PsgFileNames(chosen, count);
  for (int i = 0; i < count; ++i) SavePSGRegisterDump(names[i], *modules[i], i + 1);
  return names;
}

}  // namespace nebrix
