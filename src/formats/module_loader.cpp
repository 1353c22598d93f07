/*
 * Loads a tracker file of a supported format into one to three modules. The extension picks a
 * format, the file is read into a 64 KiB image, and a trailer at its end may override the format
 * and announce further modules. Whatever is not recognised as binary gets the text code and goes
 * to the text loader. Each module is converted, then checked, and normalised at the very end.
 * Failures leave as ELoadError, which carries a caption and a message.
 */
#include "formats/module_loader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/asc_import.h"
#include "formats/ay_container.h"
#include "formats/fls_import.h"
#include "formats/ftc_import.h"
#include "formats/gtr_import.h"
#include "formats/psc_import.h"
#include "formats/psm_import.h"
#include "formats/pt1_import.h"
#include "formats/pt2_import.h"
#include "formats/sqt_import.h"
#include "formats/stc_import.h"
#include "formats/stp_import.h"
#include "formats/text_module.h"

namespace nebrix {

namespace {

constexpr const char* kMainCaption = "Nebrix Tracker";
constexpr const char* kTextLoaderCaption = "Text module loader error";

// The result includes the dot, so "Song.PT3" gives ".pt3". The unsigned cast is needed because
// tolower is undefined for negative chars.
std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

const char* FormatName(int code) {
  switch (code) {
    case kFormatSTC:
      return "Sound Tracker";
    case kFormatASC:
      return "ASC Sound Master";
    case kFormatSTP:
      return "Sound Tracker Pro";
    case kFormatPSC:
      return "Pro Sound Creator";
    case kFormatFLS:
      return "Flash Tracker";
    case kFormatFTC:
      return "Fast Tracker";
    case kFormatPT1:
      return "ProTracker 1";
    case kFormatPT2:
      return "ProTracker 2";
    case kFormatPT3:
      return "ProTracker 3";
    case kFormatSQT:
      return "SQ-Tracker";
    case kFormatGTR:
      return "Global Tracker";
    case kFormatFXM:
      return "FXM";
    case kFormatPSM:
      return "Pro Sound Maker";
    default:
      return "text";
  }
}

// The converter of a binary format; false when the image is not a module of that format.
// FXM: propose the parameters, let the caller confirm them, convert.
bool ConvertFXMModule(const uint8_t* image, const TFXMSource& source, TModule& module,
                      const TLoadOptions& options) {
  std::optional<TFXMProposal> proposal = ProposeFXMParams(image, source);
  if (!proposal) return false;
  // These defaults are converted as they stand when the caller supplies no callback.
  TFXMParams params = proposal->Params(kFXMScanWithoutLength, 0);
  if (options.fxmParams && !options.fxmParams(*proposal, params))
    throw ELoadError(kMainCaption, "Module loading error\r\nFXM conversion cancelled");
  // Comes after the callback, so that whatever it leaves in params is tested before the conversion
  // uses it.
  if (!FXMParamsValid(params))
    throw ELoadError(kMainCaption, "Module loading error\r\nInvalid FXM conversion parameters");
  return ConvertFXM(image, source, *proposal, params, module);
}

// Returns false for an image that is not of the format, which ImportModule turns into an error.
// Only LoadPT3 is handed second, so no other format can fill it. FXM without a source record also
// counts as not valid.
bool Convert(int code, const uint8_t* image, size_t size, TModule& module,
             std::unique_ptr<TModule>& second, const TLoadOptions& options, const TFXMSource* fxm) {
  switch (code) {
    case kFormatGTR:
      return ImportGTR(image, size, module);
    case kFormatPSM:
      return ImportPSM(image, size, module);
    case kFormatFXM:
      return fxm && ConvertFXMModule(image, *fxm, module, options);
    case kFormatPT3:
      return LoadPT3(image, size, module, second, options.settings, options.askYesNo);
    case kFormatSTC:
      return ImportSTC(image, size, module);
    case kFormatASC:
      return ImportASC(image, size, module);
    case kFormatPT2:
      return ImportPT2(image, size, module, options.settings);
    case kFormatSQT:
      return ImportSQT(image, size, module);
    case kFormatPSC:
      return ImportPSC(image, size, module);
    case kFormatFTC:
      return ImportFTC(image, size, module);
    case kFormatFLS:
      return ImportFLS(image, size, module);
    case kFormatPT1:
      return ImportPT1(image, size, module);
    case kFormatSTP:
      return ImportSTP(image, size, module);
    default:
      throw ELoadError(kMainCaption, std::string("Module loading error\r\n") + FormatName(code) +
                                         " modules cannot be read yet");
  }
}

// CheckModule also clamps tone shifts, so the module can change even when no error is thrown.
void CheckOrThrow(TModule& module) {
  std::string message = CheckModule(module);
  if (!message.empty()) throw ELoadError(kMainCaption, "Module loading error\r\n" + message);
}

// Reads `count` bytes at `offset` into the zeroed buffer; returns the bytes read.
size_t ReadAt(const std::string& fileName, size_t offset, size_t count, uint8_t* buffer) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw ELoadError("Can't open file", "Cannot read file \"" + fileName + "\"");
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
  // A file that ends early sets the stream's fail state, but gcount still tells how much arrived;
  // the rest of the buffer keeps its zeros.
  return static_cast<size_t>(in.gcount());
}

}  // namespace

// ".ay" and ".fxm" share one code; ReadModuleFile looks at the extension again to pick the right
// reader. An unknown extension means text.
int FormatCodeOfExtension(const std::string& fileName) {
  static const std::pair<const char*, int> kExtensions[] = {
      {".stc", kFormatSTC}, {".asc", kFormatASC}, {".stp", kFormatSTP}, {".psc", kFormatPSC},
      {".fls", kFormatFLS}, {".ftc", kFormatFTC}, {".pt1", kFormatPT1}, {".pt2", kFormatPT2},
      {".pt3", kFormatPT3}, {".sqt", kFormatSQT}, {".gtr", kFormatGTR}, {".fxm", kFormatFXM},
      {".ay", kFormatFXM},  {".psm", kFormatPSM}};
  const std::string ext = LowerExtension(fileName);
  for (const auto& [e, code] : kExtensions)
    if (ext == e) return code;
  return kFormatText;
}

// Needs four readable bytes at tag. There is no tag for FXM, so a trailer cannot announce such a
// module, and an unknown tag comes back as text.
int FormatCodeOfTag(const uint8_t* tag) {
  static const std::pair<const char*, int> kTags[] = {
      {"STC!", kFormatSTC}, {"ASC!", kFormatASC}, {"STP!", kFormatSTP}, {"PSC!", kFormatPSC},
      {"FLS!", kFormatFLS}, {"FTC!", kFormatFTC}, {"PT1!", kFormatPT1}, {"PT2!", kFormatPT2},
      {"PT3!", kFormatPT3}, {"SQT!", kFormatSQT}, {"GTR!", kFormatGTR}, {"PSM!", kFormatPSM}};
  for (const auto& [t, code] : kTags)
    if (std::memcmp(tag, t, 4) == 0) return code;
  return kFormatText;
}

TModuleImage ReadModuleFile(const std::string& fileName) {
  TModuleImage img;
  img.code = FormatCodeOfExtension(fileName);
  // The image stays unfilled here, as the text loader opens the file by name itself.
  if (img.code == kFormatText) return img;

  std::error_code ec;
  const auto fileSize = std::filesystem::file_size(fileName, ec);
  if (ec) throw ELoadError("Can't open file", "Cannot read file \"" + fileName + "\"");

  if (img.code != kFormatFXM) {
    // Besides sending tiny files to the text loader, this keeps fileSize - 22 below from wrapping
    // around.
    if (fileSize <= 22) {
      img.code = kFormatText;
      return img;
    }
    uint8_t tail[22] = {};
    ReadAt(fileName, fileSize - 22, 22, tail);
    size_t toRead = kModuleImageSize;
    const bool two = std::memcmp(tail + 18, "02TS", 4) == 0;
    const bool three = std::memcmp(tail + 18, "03TS", 4) == 0;
    if (two || three) {
      // 02TS: tag1 size1 tag2 size2 "02TS" in the last 16 bytes; 03TS adds tag3 size3 (22).
      const uint8_t* t = three ? tail : tail + 6;
      // An entry is a 4-byte tag and a 2-byte size, so two entries and the mark take 16 bytes.
      // That is why t starts 6 bytes into the 22-byte tail for 02TS and at its start for 03TS.
      img.code = FormatCodeOfTag(t);
      img.firstSize = Word(t + 4);
      img.extraCount = three ? 2 : 1;
      img.extraCode[0] = FormatCodeOfTag(t + 6);
      img.extraSize[0] = Word(t + 10);
      if (three) {
        img.extraCode[1] = FormatCodeOfTag(t + 12);
        img.extraSize[1] = Word(t + 16);
      }
      if (img.code == kFormatText) return img;
      // Limits the image to the first module, so its converter does not take the following modules
      // or the trailer for its own data.
      toRead = img.firstSize;
    }
    img.size = ReadAt(fileName, 0, std::min(toRead, kModuleImageSize), img.data.data());
  } else {
    // FXM data is placed at its load address: plain files after a 6-byte head, AY containers
    // ("ZXAY" + "AMAD") where their song record says. Containers are small; a file beyond 1 MiB
    // is not one.
    const size_t limit = 1 << 20;
    if (fileSize < 6 || fileSize > limit) {
      img.code = kFormatText;
      return img;
    }
    std::vector<uint8_t> file(fileSize);
    // A short read is handled like an unsuitable size: the file goes to the text loader.
    if (ReadAt(fileName, 0, fileSize, file.data()) != fileSize) {
      img.code = kFormatText;
      return img;
    }
    const bool ok = LowerExtension(fileName) == ".ay"
                        ? ReadAYContainer(file.data(), file.size(), img.data.data(), img.fxm)
                        : ReadFXMFile(file.data(), file.size(), img.data.data(), img.fxm);
    if (!ok) img.code = kFormatText;
    // The data sits at its load address, so the file length says nothing about where it ends and
    // the whole image counts as valid.
    img.size = kModuleImageSize;
    return img;
  }
  PrepareModuleImage(img.data.data(), img.code, img.size);
  return img;
}

// Works on the image in place and only for the two formats named here. On failure code becomes
// text: for the main module the file then goes to the text loader, for a further module it ends
// the list.
void PrepareModuleImage(uint8_t* image, int& code, size_t size) {
  if (code == kFormatSQT && !PrepareSQTImage(image, size)) code = kFormatText;
  if (code == kFormatFLS && !PrepareFLSImage(image, size)) code = kFormatText;
}

// Returns an empty text when the module is acceptable. The loops stop at the first fault, while
// the speed and note table tests run regardless and replace an earlier message. An empty positions
// list passes, and so does an ornament of length 0.
std::string CheckModule(TModule& m) {
  std::string message;
  for (int p = 0; p < kMaxPatterns && message.empty(); ++p)
    if (m.Patterns[p] && (m.Patterns[p]->Length < 1 || m.Patterns[p]->Length > 256))
      message = "Incorrect pattern[" + std::to_string(p) +
                "] length: " + std::to_string(m.Patterns[p]->Length);
  for (int i = 0; i < m.Positions.Length && i < kMaxPositions && message.empty(); ++i)
    if (m.Positions.Value[i] < 0 || m.Positions.Value[i] >= kMaxPatterns)
      message = "Incorrect position[" + std::to_string(i) +
                "] pattern number: " + std::to_string(m.Positions.Value[i]);
  // Up to 64 ticks pass; kPreviewSlot itself is checked too.
  for (int s = 1; s <= kPreviewSlot && message.empty(); ++s)
    if (m.Samples[s] && m.Samples[s]->Length >= 65)
      message = "Incorrect sample[" + std::to_string(s) +
                "] length: " + std::to_string(m.Samples[s]->Length);
  for (int o = 0; o <= kPreviewSlot && message.empty(); ++o)
    if (m.Ornaments[o] && (m.Ornaments[o]->Length < 0 || m.Ornaments[o]->Length > 255))
      message = "Incorrect ornament[" + std::to_string(o) +
                "] length: " + std::to_string(m.Ornaments[o]->Length);
  // Out-of-range shifts are corrected, not reported: 5000 becomes 4095. The AY tone period has 12
  // bits, so 4095 is its largest value.
  for (int s = 1; s <= kPreviewSlot; ++s)
    if (m.Samples[s])
      for (TSampleTick& t : m.Samples[s]->Items)
        t.ToneShift = static_cast<int16_t>(std::clamp<int>(t.ToneShift, -4095, 4095));
  if (m.Speed == 0) message = "Initial delay = 0";
  if (m.NoteTable > 5) message = "Invalid Ton table (>5) = " + std::to_string(m.NoteTable);
  return message;
}

void ImportModule(int code, const uint8_t* image, size_t size, TModule& module,
                  std::unique_ptr<TModule>& second, std::unique_ptr<TModule>& third,
                  const TLoadOptions& options, const TFXMSource* fxm) {
  // Results of an earlier load must not survive, since the caller takes a non-null second as a
  // module this file brought.
  second.reset();
  third.reset();
  if (!Convert(code, image, size, module, second, options, fxm)) {
    second.reset();
    throw ELoadError(kMainCaption, std::string("Module loading error\r\nNot a valid ") +
                                       FormatName(code) + " module");
  }
  CheckOrThrow(module);
  if (second) CheckOrThrow(*second);
}

// Brings a checked module into a uniform state: entries past the length are cleared and loops are
// pulled inside their lists.
void NormalizeLoadedModule(TModule& m) {
  for (int s = 1; s <= kMaxSamples; ++s) {
    TSample* smp = m.Samples[s].get();
    if (!smp) continue;
    smp->Enabled = true;
    for (int t = smp->Length; t < kMaxSampleLength; ++t) smp->Items[t] = TSampleTick{};
    // Length 4 with loop 9 gives loop 3; an empty sample gets loop 0.
    if (smp->Loop >= smp->Length) smp->Loop = smp->Length > 0 ? smp->Length - 1 : 0;
  }
  for (int o = 1; o <= kMaxOrnaments; ++o) {
    TOrnament* orn = m.Ornaments[o].get();
    if (!orn) continue;
    // The max keeps a negative length from becoming a negative index.
    for (int i = std::max(orn->Length, 0); i < kMaxOrnamentLength; ++i) orn->Items[i] = 0;
    if (orn->Loop < 0 || orn->Loop >= orn->Length)
      orn->Loop = orn->Length > 0 ? orn->Length - 1 : 0;
  }
  // Unlike samples and ornaments, a bad loop here goes back to the first position, not to the
  // last.
  if (m.Positions.Loop < 0 || m.Positions.Loop >= m.Positions.Length) m.Positions.Loop = 0;
}

TLoadedModules LoadTrackerModule(const std::string& fileName, const TLoadOptions& options) {
  if (!std::filesystem::exists(fileName))
    throw ELoadError("Can't open file", "File not found: \"" + fileName + "\"");

  TLoadedModules result;
  // Judged by the name alone, so it stays true even if the content turns out to be text.
  result.savePT3 = LowerExtension(fileName) == ".pt3";
  std::unique_ptr<TModule> first = NewModule(options.settings), second, third;

  TModuleImage img = ReadModuleFile(fileName);
  // Reached by unknown extensions and also by binary files that ReadModuleFile gave up on.
  if (img.code == kFormatText) {
    TTextLoadResult r;
    try {
      r = LoadTextModule(fileName, *first, second, third, options.settings);
    } catch (const std::exception& e) {
      throw ELoadError(kTextLoaderCaption, e.what());
    }
    if (r.code != kTextOk) throw ELoadError(kTextLoaderCaption, TextModuleErrorMessage(r));
    CheckOrThrow(*first);
    // Further modules of a text file take over the first one's info text and its display flag.
    for (TModule* m : {second.get(), third.get()}) {
      if (!m) continue;
      CheckOrThrow(*m);
      m->Info = first->Info;
      m->ShowInfo = first->ShowInfo;
    }
  } else {
    ImportModule(img.code, img.data.data(), img.size, *first, second, third, options, &img.fxm);
    // Further modules that a container trailer announces, when the first did not bring its own.
    size_t offset = img.firstSize;
    // A second module delivered by the converter itself takes precedence, and the trailer's
    // entries are then ignored.
    if (!second && img.extraCount > 0) {
      for (int i = 0; i < img.extraCount; ++i) {
        std::vector<uint8_t> buffer(kModuleImageSize);
        const size_t want = std::min(img.extraSize[i], kModuleImageSize);
        const size_t got = want ? ReadAt(fileName, offset, want, buffer.data()) : 0;
        // Modules lie back to back: with sizes 3000 and 2000 the second starts at 3000 and the
        // third at 5000.
        offset += img.extraSize[i];
        // An empty or cut-off module ends the list quietly and keeps those already loaded. One
        // that is complete but fails conversion throws below, and the whole load fails.
        if (want == 0 || got != want) break;
        int code = img.extraCode[i];
        PrepareModuleImage(buffer.data(), code, got);
        if (code == kFormatText) break;
        std::unique_ptr<TModule> extra = NewModule(options.settings), ignored2, ignored3;
        // Modules that this one brings along are dropped, as each trailer entry fills just one
        // slot.
        ImportModule(code, buffer.data(), got, *extra, ignored2, ignored3, options);
        (i == 0 ? second : third) = std::move(extra);
      }
    }
  }

  result.modules.push_back(std::move(first));
  if (second) result.modules.push_back(std::move(second));
  if (third) result.modules.push_back(std::move(third));
  // Runs after all checks, because it uses the lengths they have tested as loop bounds.
  for (auto& m : result.modules) NormalizeLoadedModule(*m);
  return result;
}

}  // namespace nebrix
