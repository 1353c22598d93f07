// The recent-files list of the File menu: six entries, most recent first, entered without
// duplicates (compared without regard to case, as the configuration's AddFileName does), the
// switch that keeps start-up and demo files out of it, and the captions of its menu items.
#pragma once

#include <array>
#include <string>

namespace nebrix {

inline constexpr int kRecentFileSlots = 6;

class TRecentFileList {
 public:
  // Entries 0..5; an empty string is a free slot.
  const std::array<std::string, kRecentFileSlots>& Entries() const { return entries_; }

  // Nothing happens while suppressed (demo songs, the start-up step, saving the template).
  bool SuppressRecent = false;

  // Puts path on top; an equal entry among the first five (ignoring case) is taken out first,
  // and the last entry drops out.
  void AddFileName(const std::string& path);
  void Clear() { entries_ = {}; }
  void SetEntries(const std::array<std::string, kRecentFileSlots>& entries) { entries_ = entries; }

  // "1: song.nx2": the caption of menu item i, empty when the slot is free.
  std::string Caption(int i) const;

 private:
  std::array<std::string, kRecentFileSlots> entries_{};
};

// The file name without its folder.
std::string FileNameOnly(const std::string& path);

}  // namespace nebrix
