/*
 * Builds the menu in one pass over the names, carrying the last leading number along so that a
 * change of number puts a separator first.
 */
#include "shell/demo_songs.h"

#include <optional>
#include <regex>

namespace nebrix {

std::vector<TDemoMenuEntry> UnpackDemosongs(const std::vector<std::string>& names,
                                            const std::string& demoFolder) {
  static const std::regex kNumbered("^([0-9]+)_.*$");
  std::vector<TDemoMenuEntry> menu;
  std::optional<std::string> previous;
  for (const auto& name : names) {
    std::optional<std::string> number = previous;
    std::smatch m;
    if (std::regex_match(name, m, kNumbered)) number = m[1].str();
    // Numbers are compared as text: 1_a, 1_b, 2_c give one separator, before 2_c.
    if (previous && number && *previous != *number) menu.push_back({true, "-", ""});
    previous = number;
    menu.push_back({false, name, demoFolder + "/" + name});
  }
  return menu;
}

}  // namespace nebrix
