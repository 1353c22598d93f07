// Note tables (tone periods per note) and the volume table.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "model/module.h"

namespace nebrix {

inline constexpr int kNoteTableCount = 6;
inline constexpr int kCustomNoteTable = 5;
extern const char* const kNoteTableNames[6];

// The tone period of a note 0..95; table numbers above 4 select the custom table.
uint16_t NoteToTone(int table, int note);

// The envelope period that sounds a tone period: tone / 16, halves to the even neighbour.
uint16_t EnvelopePeriodOfTone(uint16_t tone);

// Round to nearest, halves to the even neighbour.
int32_t RoundHalfEven(double v);

// The note whose envelope period (entry / 16, rounded) equals period; failing that, the nearest
// one, lowest note winning a tie.
int ToneToNote(int table, int period);

// Keeps the pitch of every envelope period when a module moves from oldTable to newTable.
void RetuneEnvelopes(TModule& module, int oldTable, int newTable);

// Reads the custom table from a text file of comma-separated integers; returns how many entries
// were set. Throws std::runtime_error when the file cannot be opened.
int LoadCustomNoteTable(const std::string& fileName);
void SetCustomNoteTableEntry(int note, uint16_t tone);
// Puts the custom table back to its initial copy of table 2.
void ResetCustomNoteTable();

// VolumeTable[volume][amplitude] = volume * amplitude / 15, rounded to nearest.
inline constexpr auto kVolumeTable = [] {
  std::array<std::array<uint8_t, 16>, 16> t{};
  for (int v = 0; v < 16; ++v)
    for (int a = 0; a < 16; ++a) t[v][a] = static_cast<uint8_t>((2 * v * a + 15) / 30);
  return t;
}();

// "C-1".."B-8" for 0..95, "---" for no note, "R--" for sound off.
inline constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                               "F#", "G-", "G#", "A-", "A#", "B-"};

}  // namespace nebrix
