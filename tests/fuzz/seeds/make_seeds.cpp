// Writes the seed corpus of the fuzz targets: make_seeds OUT_DIR puts each seed in
// OUT_DIR/<target>/<name>. The binary seeds are the images of the importer tests' fixtures; the
// PT3, text, instrument and container seeds come from the text modules in tests/data, the demo
// song and the round-trip tests' module.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/instrument_files.h"
#include "formats/module_saver.h"
#include "formats/pt3_writer.h"
#include "formats/text_module.h"
#include "seeds.h"

namespace fs = std::filesystem;
using namespace nebrix;
using namespace nebrix::fuzz_seeds;

namespace {

fs::path outDir;

void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = outDir / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void Write(const std::string& target, const TSeeds& seeds) {
  for (const TSeed& s : seeds) Write(target, s.name, s.bytes);
}

std::vector<uint8_t> Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> CompiledOrDie(const TModule& m) {
  TPT3CompileResult r = CompilePT3(m);
  if (!r.Ok()) {
    std::cerr << "cannot compile a seed module: " << r.message << "\n";
    std::exit(1);
  }
  return r.image;
}

// A container file for the container target: the extension selector byte (0 picks ".pt3"), the
// modules one after another, the tag and size of each, and "02TS" or "03TS".
std::vector<uint8_t> Container(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& parts) {
  std::vector<uint8_t> file{0};
  for (const auto& [tag, bytes] : parts) file.insert(file.end(), bytes.begin(), bytes.end());
  for (const auto& [tag, bytes] : parts) {
    file.insert(file.end(), tag.begin(), tag.end());
    file.push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
    file.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  }
  const std::string mark = parts.size() == 3 ? "03TS" : "02TS";
  file.insert(file.end(), mark.begin(), mark.end());
  return file;
}

std::vector<std::unique_ptr<TModule>> LoadTextSet(const fs::path& file) {
  std::vector<std::unique_ptr<TModule>> set;
  set.push_back(NewModule());
  std::unique_ptr<TModule> second, third;
  const TTextLoadResult r =
      LoadTextModule(file.string(), *set[0], second, third, DefaultSettings());
  if (r.code != kTextOk) {
    std::cerr << file << ": " << TextModuleErrorMessage(r) << "\n";
    std::exit(1);
  }
  if (second) set.push_back(std::move(second));
  if (third) set.push_back(std::move(third));
  return set;
}

// The module's samples, ornaments and patterns as instrument files (the writers take files).
void WriteInstruments(const std::string& prefix, const TModule& m, int count) {
  const fs::path tmp = fs::temp_directory_path() / "nebrix-make-seeds.tmp";
  int samples = 0, ornaments = 0, patterns = 0;
  for (int s = 1; s <= kMaxSamples && samples < count; ++s)
    if (m.Samples[s]) {
      SaveSampleFile(tmp.string(), m.Samples[s].get());
      Write("nxs", prefix + "_sample" + std::to_string(s) + ".nxs", Slurp(tmp));
      ++samples;
    }
  for (int o = 1; o <= kMaxOrnaments && ornaments < count; ++o)
    if (m.Ornaments[o]) {
      SaveOrnamentFile(tmp.string(), m.Ornaments[o].get());
      Write("nxo", prefix + "_ornament" + std::to_string(o) + ".nxo", Slurp(tmp));
      ++ornaments;
    }
  for (int p = 0; p < kMaxPatterns && patterns < count; ++p)
    if (m.Patterns[p]) {
      SavePatternFile(tmp.string(), *m.Patterns[p]);
      Write("nxp", prefix + "_pattern" + std::to_string(p) + ".nxp", Slurp(tmp));
      ++patterns;
    }
  fs::remove(tmp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUT_DIR\n";
    return 2;
  }
  outDir = argv[1];

  const TSeeds stc = StcSeeds(), asc = AscSeeds(), pt2 = Pt2Seeds(), sqt = SqtSeeds(),
               pt1 = Pt1Seeds(), stp = StpSeeds(), psc = PscSeeds(), ftc = FtcSeeds(),
               fls = FlsSeeds();
  Write("stc", stc);
  Write("asc", asc);
  Write("pt2", pt2);
  Write("sqt", sqt);
  Write("pt1", pt1);
  Write("stp", stp);
  Write("psc", psc);
  Write("ftc", ftc);
  Write("fls", fls);
  Write("pt3", Pt3ReaderSeeds());
  const TSeeds gtr = GtrSeeds(), psm = PsmSeeds(), fxm = FxmSeeds(), ay = AySeeds();
  Write("gtr", gtr);
  Write("psm", psm);
  Write("fxm", fxm);
  Write("ay", ay);

  // Text modules as they are, compiled as PT3, and Turbo Sound sets saved as containers.
  const fs::path texts[] = {fs::path(NEBRIX_TEST_DATA) / "cli" / "envelope_noise.nx2",
                            fs::path(NEBRIX_TEST_DATA) / "cli" / "ts_pair.nx2",
                            fs::path(NEBRIX_TEST_DATA) / "text" / "turbo_sound_4.nx2",
                            fs::path(NEBRIX_RESOURCES) / "demosongs" / "nebrix-demo.nx2"};
  for (const fs::path& text : texts) {
    const std::string stem = text.stem().string();
    // The demo song's text is large; the round-trip module below covers its syntax.
    if (stem != "nebrix-demo") Write("nx2", stem + ".nx2", Slurp(text));
    const auto set = LoadTextSet(text);
    Write("pt3", stem + ".pt3", CompiledOrDie(*set[0]));
    if (set.size() > 1) {
      const fs::path tmp = fs::temp_directory_path() / "nebrix-make-seeds.pt3";
      std::vector<const TModule*> modules;
      for (const auto& m : set) modules.push_back(m.get());
      SaveModules(tmp.string(), modules, false);
      std::vector<uint8_t> file{0};  // ".pt3"
      const std::vector<uint8_t> saved = Slurp(tmp);
      file.insert(file.end(), saved.begin(), saved.end());
      Write("container", stem + "_pt3", file);
      fs::remove(tmp);
    }
  }

  // The module with every command: as text, compiled at each features level, its instruments.
  auto rich = RichSeedModule();
  {
    std::ostringstream out;
    SaveTextModule(out, *rich, false);
    Write("nx2", "rich.nx2", Bytes(out.str()));
  }
  for (int level : {0, 1, 2}) {
    rich->FeaturesLevel = level;
    Write("pt3", "rich_level" + std::to_string(level) + ".pt3", CompiledOrDie(*rich));
  }
  WriteInstruments("rich", *rich, 4);
  WriteInstruments("demo", *LoadTextSet(texts[3])[0], 2);

  // Containers of other formats, the relocated ones among them, and one file without a trailer.
  Write("container", "stc_asc", Container({{"STC!", stc[0].bytes}, {"ASC!", asc[0].bytes}}));
  Write("container", "sqt_fls_pt2",
        Container({{"SQT!", sqt[0].bytes}, {"FLS!", fls[1].bytes}, {"PT2!", pt2[0].bytes}}));
  Write("container", "gtr_psm", Container({{"GTR!", gtr[0].bytes}, {"PSM!", psm[0].bytes}}));
  // Files without a trailer: the extension (the first byte's choice) decides.
  const std::pair<const char*, std::pair<uint8_t, const TSeed*>> plainFiles[] = {
      {"plain_stc", {1, &stc[0]}}, {"plain_fxm", {12, &fxm[0]}}, {"plain_ay", {13, &ay[0]}}};
  for (const auto& [name, choice] : plainFiles) {
    std::vector<uint8_t> file{choice.first};
    file.insert(file.end(), choice.second->bytes.begin(), choice.second->bytes.end());
    Write("container", name, file);
  }
  return 0;
}
