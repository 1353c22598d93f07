// The seed corpus generator's pieces: each *_seeds.cpp file compiles one importer test file
// together with a function that hands out the images its fixtures build, so that the seeds are
// the very images the tests check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"

namespace nebrix::fuzz_seeds {

struct TSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};
using TSeeds = std::vector<TSeed>;

// The first size bytes of a fixture's image.
inline std::vector<uint8_t> FileBytes(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

TSeeds StcSeeds();
TSeeds AscSeeds();
TSeeds Pt2Seeds();
TSeeds SqtSeeds();
TSeeds Pt1Seeds();
TSeeds StpSeeds();
TSeeds PscSeeds();
TSeeds FtcSeeds();
TSeeds FlsSeeds();
TSeeds Pt3ReaderSeeds();
TSeeds GtrSeeds();
TSeeds PsmSeeds();
TSeeds FxmSeeds();
TSeeds AySeeds();
// The round-trip tests' module that uses every command, tick field and ornament form.
std::unique_ptr<TModule> RichSeedModule();

}  // namespace nebrix::fuzz_seeds
