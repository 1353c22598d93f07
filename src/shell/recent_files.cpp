/*
 * Guards and formats the recent list, leaving insertion to the configuration's routine.
 */
#include "shell/recent_files.h"

#include "shell/config.h"

namespace nebrix {

void TRecentFileList::AddFileName(const std::string& path) {
  if (SuppressRecent) return;
  // Qualified to reach the namespace's free function; the plain name would find this member
  // instead.
  nebrix::AddFileName(entries_, path);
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
