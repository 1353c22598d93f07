// Conversion of FXM (AY Language) programs into the module model.
//
// An FXM module is a small program per channel: byte codes that play notes for a number of
// interrupts (ticks), jump, call and repeat, and name an amplitude program and a tone program
// that run per tick. The conversion runs the programs tick by tick and records what they do as
// pattern lines, each line's speed being the number of ticks it covers.
//
// How much to convert, where the loop starts and the line grid are not given by the file, so a
// conversion takes three steps shared by the GUI dialog and the command line:
//   1. ProposeFXMParams simulates the programs and proposes the parameters;
//   2. the user confirms or edits them (TFXMParams, checked with FXMParamsValid);
//   3. ConvertFXM converts with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/module.h"

namespace nebrix {

inline constexpr size_t kFXMImageSize = 65536;
inline constexpr int32_t kFXMMaxLength = 2167500;
// Ticks the length search simulates before it gives up, and the number of events per channel
// the proposal scan then reads instead of the length.
inline constexpr int32_t kFXMLengthSearchTicks = 180000;
inline constexpr int32_t kFXMScanWithoutLength = 15000;
inline constexpr int32_t kFXMDefaultPatternSize = 64;
inline constexpr uint8_t kFXMPlainNoiseMask = 31;

// What the loader read besides the data: the data sits in the 65536-byte image at LoadAddress
// and runs for DataSize bytes (cut at the end of the image). Programs may read only there.
struct TFXMSource {
  uint16_t LoadAddress = 0;
  uint32_t DataSize = 0;
  int32_t Length = 0;  // ticks, from an AY container; 0 = not given
  uint8_t NoiseMask = kFXMPlainNoiseMask;
  std::string Title;
  std::string Author;
};

// Places a plain ".fxm" file (4 bytes not read, the load address as a little-endian word, then
// the data) into image, a zero-filled buffer of kFXMImageSize bytes, and describes it in
// source (empty title and author, noise mask 31, no length). False when the file is shorter
// than its 6-byte header.
bool ReadFXMFile(const uint8_t* file, size_t fileSize, uint8_t* image, TFXMSource& source);

// An instrument: the tone program, the amplitude program (absolute addresses; -1 = none) and
// the channel's mixer (bit 0 set: tone off, bit 3 set: noise off) at a note.
struct TFXMInstrument {
  int32_t ToneProgram = -1;
  int32_t AmplitudeProgram = -1;
  uint8_t Mixer = 8;

  bool operator==(const TFXMInstrument&) const = default;
  auto operator<=>(const TFXMInstrument&) const = default;
};

// The six parameters of a conversion, as the dialog ("FXM Importer Parameters") shows them.
struct TFXMParams {
  int32_t Length = 0;                            // "Length:" ticks to convert, 1..kFXMMaxLength
  int32_t LoopTick = 0;                          // "Loop interrupt:" 0..Length - 1
  int32_t Tempo = 6;                             // "Initial tempo:" 1..255
  int32_t PatternSize = kFXMDefaultPatternSize;  // "Pattern size:" 1..256
  int32_t GlobalTranspose = 0;                   // "Global transpose:" -95..95
  int32_t NoiseMask = kFXMPlainNoiseMask;        // "amad_andsix:" 0, 1, 3, 7, 15 or 31
};

// Whether every parameter lies in its valid range (the dialog's "Start conversion" condition).
bool FXMParamsValid(const TFXMParams& params);

struct TFXMProposal {
  // Empty when the length search found no loop (the dialog then shows empty fields).
  std::optional<int32_t> Length;
  std::optional<int32_t> LoopTick;
  int32_t Tempo = 1;
  int32_t PatternSize = kFXMDefaultPatternSize;
  int32_t GlobalTranspose = -1;
  int32_t NoiseMask = kFXMPlainNoiseMask;
  // The instruments met by the scan, in order of first appearance after the fixed first one
  // (no programs, mixer 8). The conversion builds its samples and ornaments from these.
  std::vector<TFXMInstrument> Instruments;

  // The proposal as parameters, with the given length and loop where none was found.
  TFXMParams Params(int32_t lengthIfNone, int32_t loopIfNone = 0) const;
};

// Simulates the programs to propose the parameters. Nothing when the three program addresses at
// the load address lie outside the data.
//
// Length and loop (only when the source gives no length): the programs run tick by tick; when
// every channel's most recent event took a jump or ended a repeat by jumping back, and at least
// one jumped, the first tick (up to the first moment the same jumps were taken) at which all
// three channels start reading at the places they jumped to (for a repeat: its 0x82 code) is the
// loop tick and the current tick the length. Failing that within kFXMLengthSearchTicks ticks, no
// length is proposed. The scan for the other proposals reads as many events per channel as the
// length (kFXMScanWithoutLength without one, at most kFXMMaxLength) and collects at most 1024
// instruments. A duration byte of 0 lasts 256 ticks.
std::optional<TFXMProposal> ProposeFXMParams(const uint8_t* image, const TFXMSource& source);

// Converts with confirmed parameters; proposal is what ProposeFXMParams gave for the same image
// and source. module is fresh from NewModule. False when the parameters are out of range or the
// program addresses lie outside the data.
//
// Stops cleanly where the programs misbehave: a channel that reads outside the data, nests
// calls and repeats deeper than 256 words, returns or ends a repeat with too little on its
// stack, or reads 16384 codes without reaching an event (codes that jump in circles) reads no
// further events; an amplitude or tone program that does so gives 0 from then on. The
// conversion stops after 85 patterns, keeping them.
bool ConvertFXM(const uint8_t* image, const TFXMSource& source, const TFXMProposal& proposal,
                const TFXMParams& params, TModule& module);

}  // namespace nebrix
