/*
 * Prints a text summary of one module: its header values, the patterns, samples and ornaments in
 * use, and its length. Only patterns named in the positions list are searched, so a sample found
 * solely in an unused pattern is not listed.
 */
#include "cli/module_info.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "player/play_time.h"

namespace nebrix::cli {

namespace {

std::string JoinNumbers(const std::set<int>& values) {
  // The numbers 1, 2 and 5 come out as "1 2 5 (3)", the count last.
  if (values.empty()) return "none";
  std::string s;
  for (int v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
  return fmt::format("{} ({})", s, values.size());
}

}  // namespace

void WriteModuleInfo(std::ostream& out, const TModule& m) {
  std::set<int> patterns, samples, ornaments;
  for (int i = 0; i < m.Positions.Length; ++i) patterns.insert(m.Positions.Value[i]);
  for (int p : patterns) {
    const TPattern* pat = p >= 0 && p < kMaxPatterns ? m.Patterns[p].get() : nullptr;
    if (!pat) continue;
    for (int l = 0; l < pat->Length; ++l)
      for (const TChannelLine& c : pat->Items[l].Channel) {
        // Zero means that the line sets no sample or ornament, so it is not collected.
        if (c.Sample) samples.insert(c.Sample);
        if (c.Ornament) ornaments.insert(c.Ornament);
      }
  }
  const long length = ModuleLength(m);
  // IntFreq is in thousandths of a hertz: 5000 interrupts at 50000 last 100 seconds, printed as
  // 1:40. A rate of zero gives 0:00 instead of a division by zero.
  const long seconds = m.IntFreq > 0 ? length * 1000 / m.IntFreq : 0;

  out << fmt::format("Title:           {}\n", m.Title);
  out << fmt::format("Author:          {}\n", m.Author);
  out << fmt::format("Chip clock:      {} Hz\n", m.ChipFreq);
  out << fmt::format("Interrupt rate:  {}.{:03} Hz\n", m.IntFreq / 1000, m.IntFreq % 1000);
  out << fmt::format("Speed:           {}\n", m.Speed);
  out << fmt::format("Positions:       {}\n", m.Positions.Length);
  out << fmt::format("Loop position:   {}\n", m.Positions.Loop);
  out << fmt::format("Patterns used:   {}\n", JoinNumbers(patterns));
  out << fmt::format("Samples used:    {}\n", JoinNumbers(samples));
  out << fmt::format("Ornaments used:  {}\n", JoinNumbers(ornaments));
  out << fmt::format("Length:          {} interrupts ({}:{:02})\n", length, seconds / 60,
                     seconds % 60);
}

}  // namespace nebrix::cli
