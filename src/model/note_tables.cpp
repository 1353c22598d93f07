/*
 * Converts between note numbers and tone periods through five constant tables and one that can be
 * replaced at run time, and derives envelope periods from tone periods. Lookups go through
 * NoteToTone, which the reverse search in ToneToNote and the envelope conversion in
 * RetuneEnvelopes build on. The replaceable table is a single object shared by the whole program,
 * so a change to it affects the next lookup for any module that uses it.
 */
#include "model/note_tables.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nebrix {

namespace {

// Tone periods of the five fixed tables, 96 notes each, lowest note first.
constexpr uint16_t kFixedTables[5][96] = {
    {
        3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743, 1645, 1553, 1466,
        1383, 1306, 1232, 1163, 1098, 1036, 978,  923,  871,  823,  776,  733,  692,  653,
        616,  582,  549,  518,  489,  462,  436,  411,  388,  366,  346,  326,  308,  291,
        274,  259,  245,  231,  218,  206,  194,  183,  173,  163,  154,  145,  137,  130,
        122,  115,  109,  103,  97,   92,   86,   82,   77,   73,   69,   65,   61,   58,
        54,   51,   49,   46,   43,   41,   39,   36,   34,   32,   31,   29,   27,   26,
        24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,   12,
    },
    {
        3832, 3600, 3424, 3200, 3032, 2856, 2696, 2544, 2400, 2272, 2136, 2016, 1916, 1800,
        1712, 1600, 1516, 1428, 1348, 1272, 1200, 1136, 1068, 1021, 958,  900,  856,  800,
        758,  714,  674,  636,  600,  568,  534,  504,  479,  450,  428,  400,  379,  357,
        337,  318,  300,  284,  266,  252,  239,  225,  214,  200,  189,  178,  168,  159,
        150,  142,  133,  126,  119,  112,  107,  100,  94,   89,   84,   79,   75,   71,
        66,   63,   59,   56,   53,   50,   47,   44,   42,   39,   37,   35,   33,   31,
        29,   28,   26,   25,   23,   22,   21,   19,   18,   17,   16,   15,
    },
    {
        3344, 3157, 2980, 2812, 2655, 2506, 2365, 2232, 2107, 1989, 1877, 1772, 1672, 1578,
        1490, 1406, 1327, 1253, 1182, 1116, 1053, 994,  939,  886,  836,  789,  745,  703,
        664,  626,  591,  558,  527,  497,  469,  443,  418,  395,  372,  352,  332,  313,
        296,  279,  263,  249,  235,  221,  209,  197,  186,  176,  166,  157,  148,  140,
        132,  124,  117,  111,  105,  99,   93,   88,   83,   78,   74,   70,   66,   62,
        59,   55,   52,   49,   47,   44,   41,   39,   37,   35,   33,   31,   29,   28,
        26,   25,   23,   22,   21,   20,   18,   17,   16,   15,   14,   13,
    },
    {
        3290, 3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743, 1645, 1553,
        1466, 1383, 1306, 1232, 1163, 1098, 1036, 978,  923,  871,  823,  776,  733,  692,
        653,  616,  582,  549,  518,  489,  462,  436,  411,  388,  366,  346,  326,  308,
        291,  274,  259,  245,  231,  218,  206,  194,  183,  173,  163,  154,  145,  137,
        130,  122,  115,  109,  103,  97,   92,   86,   82,   77,   73,   69,   65,   61,
        58,   54,   51,   49,   46,   43,   41,   39,   36,   34,   32,   31,   29,   27,
        26,   24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,
    },
    {
        2880, 2700, 2560, 2400, 2304, 2160, 2025, 1920, 1800, 1728, 1620, 1536, 1440, 1350,
        1280, 1200, 1152, 1080, 1013, 960,  900,  864,  810,  768,  720,  675,  640,  600,
        576,  540,  506,  480,  450,  432,  405,  384,  360,  338,  320,  300,  288,  270,
        253,  240,  225,  216,  203,  192,  180,  169,  160,  150,  144,  135,  127,  120,
        113,  108,  101,  96,   90,   84,   80,   75,   72,   68,   63,   60,   56,   54,
        51,   48,   45,   42,   40,   38,   36,   34,   32,   30,   28,   27,   25,   24,
        23,   21,   20,   19,   18,   17,   16,   15,   14,   14,   13,   12,
    },
};

// The custom table belongs to the running program; it may be reloaded while the filling thread
// reads it, hence the relaxed atomics (a reload mid-interrupt mixes old and new entries, which is
// harmless).
struct CustomTable {
  // Starts as a copy of fixed table 2, so the custom table gives usable periods before any file is
  // loaded.
  CustomTable() {
    for (int i = 0; i < 96; ++i) entries[i].store(kFixedTables[2][i], std::memory_order_relaxed);
  }
  std::atomic<uint16_t>& operator[](int i) { return entries[i]; }
  std::array<std::atomic<uint16_t>, 96> entries;
};
CustomTable gCustomTable;

}  // namespace

// Indexed by table number: 0..4 match the rows of kFixedTables, and 5 is the custom table, which
// NoteToTone reaches through its out-of-range branch.
const char* const kNoteTableNames[6] = {"ProTracker 3.3",          "Sound Tracker",
                                        "ASM or PSC (1.75 MHz)",   "RealSound",
                                        "Zorvane NATURAL Cmaj/Am", "Custom"};

// Any table number outside 0..4 selects the custom table. note is not checked and must be 0..95,
// so callers have to filter out kNoNote and kSoundOff first.
uint16_t NoteToTone(int table, int note) {
  if (table > 4 || table < 0) return gCustomTable[note].load(std::memory_order_relaxed);
  return kFixedTables[table][note];
}

// nearbyint follows the current floating-point rounding mode. In the default mode halves go to the
// even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

uint16_t EnvelopePeriodOfTone(uint16_t tone) {
  // Division by 16 with halves going to the even neighbour: an exact half is tone % 16 == 8.
  uint32_t q = tone / 16, r = tone % 16;
  // Tone 24 gives q = 1, r = 8 and rounds up to 2; tone 40 gives q = 2, r = 8 and stays at 2.
  if (r > 8 || (r == 8 && (q & 1))) ++q;
  return static_cast<uint16_t>(q);
}

// period is an envelope period, a sixteenth of a tone period, so each table entry is reduced the
// same way before comparing. An exact match returns at once, which picks the lowest note where
// several share a value: in table 0, period 1 gives note 85 although notes 86 to 95 also reduce to
// 1.
int ToneToNote(int table, int period) {
  int best = 0;
  long bestDist = -1;
  for (int n = 0; n < 96; ++n) {
    long v = EnvelopePeriodOfTone(NoteToTone(table, n));
    if (v == period) return n;
    long d = std::labs(v - period);
    // The strict comparison keeps the lower note when two are equally near. Periods above the
    // whole table end up at note 0.
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = n;
    }
  }
  return best;
}

// Rewrites the envelope periods of all patterns, the test line included, so that they keep their
// notes under the new table. The module's NoteTable field is not touched.
void RetuneEnvelopes(TModule& module, int oldTable, int newTable) {
  const double ratio = static_cast<double>(NoteToTone(oldTable, 0)) / NoteToTone(newTable, 0);
  for (int p = kTestLinePattern; p < kMaxPatterns; ++p) {
    TPattern* pat = module.Patterns[p].get();
    if (!pat) continue;
    // Lines beyond the pattern's Length keep their old envelope values.
    for (int l = 0; l < pat->Length && l < kMaxPatternLength; ++l) {
      uint16_t& env = pat->Items[l].Envelope;
      // Zero stays zero; without this skip the search would match it to the nearest note and write
      // a period.
      if (env == 0) continue;
      int n = ToneToNote(oldTable, env);
      // Note 0 may only mean that the period lies above the table, so it is scaled by the ratio of
      // the two lowest tones instead. From table 0 to 1, period 183 is note 1 and becomes 3600 /
      // 16 = 225, while 300 finds note 0 and becomes 300 * 3832 / 3106, rounded to 370.
      double v = n != 0 ? NoteToTone(newTable, n) / 16.0 : env / ratio;
      env = static_cast<uint16_t>(RoundHalfEven(v));
    }
  }
}

void SetCustomNoteTableEntry(int note, uint16_t tone) {
  gCustomTable[note].store(tone, std::memory_order_relaxed);
}

// Reads integers separated by commas or line ends and returns how many entries were set. Entries
// past that count keep their earlier values, and a file that cannot be opened throws before
// anything changes. A piece that is not a number uses up no entry: "100,abc,200" sets entries 0
// and 1.
int LoadCustomNoteTable(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + fileName + "\"");
  int entry = 0;
  std::string line;
  while (entry < 96 && std::getline(in, line)) {
    // A byte order mark left in place would make the first number fail the digit test.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    std::stringstream pieces(line);
    std::string piece;
    while (entry < 96 && std::getline(pieces, piece, ',')) {
      size_t b = piece.find_first_not_of(" \t\r\n");
      size_t e = piece.find_last_not_of(" \t\r\n");
      if (b == std::string::npos) continue;
      piece = piece.substr(b, e - b + 1);
      // The whole piece must be an integer, optionally signed.
      size_t i = (piece[0] == '-' || piece[0] == '+') ? 1 : 0;
      if (i == piece.size()) continue;
      bool digits = true;
      for (size_t k = i; k < piece.size(); ++k)
        if (piece[k] < '0' || piece[k] > '9') digits = false;
      // Eleven characters are enough for -2147483648, and the limit also keeps stoll from throwing
      // on very long digit runs.
      if (!digits || piece.size() > 11) continue;
      long long v = std::stoll(piece);
      if (v < INT32_MIN || v > INT32_MAX) continue;
      // Only the low 16 bits are stored, so -1 becomes 65535.
      SetCustomNoteTableEntry(entry++, static_cast<uint16_t>(v & 0xFFFF));
    }
  }
  return entry;
}

// Restores the same values the table has at program start.
void ResetCustomNoteTable() {
  for (int i = 0; i < 96; ++i) SetCustomNoteTableEntry(i, kFixedTables[2][i]);
}

}  // namespace nebrix
