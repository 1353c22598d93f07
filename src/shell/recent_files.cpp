#include "shell/recent_files.h"

#include <algorithm>
#include <cctype>

namespace nebrix {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

void TRecentFileList::AddFileName(const std::string& path) {
  if (SuppressRecent) return;
  const std::string key = Upper(path);
  for (int i = 0; i < kRecentFileSlots - 1; ++i) {
    if (Upper(entries_[i]) == key) {
      for (int j = i; j < kRecentFileSlots - 1; ++j) entries_[j] = entries_[j + 1];
      entries_[kRecentFileSlots - 1].clear();
      break;
    }
  }
  for (int j = kRecentFileSlots - 1; j > 0; --j) entries_[j] = entries_[j - 1];
  entries_[0] = path;
}

std::string TRecentFileList::Caption(int i) const {
  if (i < 0 || i >= kRecentFileSlots || entries_[i].empty()) return {};
  return std::to_string(i + 1) + ": " + FileNameOnly(entries_[i]);
}

std::string FileNameOnly(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace nebrix
