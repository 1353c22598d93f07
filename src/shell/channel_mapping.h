// The channel mappings of the tool bar's mapping button: which chip channel each display column
// shows, and the button's caption.
#pragma once

#include <array>

namespace nebrix {

inline constexpr int kChannelMappingCount = 7;

struct TChannelMapping {
  const char* caption;
  std::array<int, 3> channels;  // display column k shows chip channel channels[k] (0 = A)
};

inline constexpr std::array<TChannelMapping, kChannelMappingCount> kChannelMappings = {{
    {"Mono", {0, 1, 2}},
    {"ABC", {0, 1, 2}},
    {"ACB", {0, 2, 1}},
    {"BAC", {1, 0, 2}},
    {"BCA", {1, 2, 0}},
    {"CAB", {2, 0, 1}},
    {"CBA", {2, 1, 0}},
}};

// The button steps Mono, ABC, ACB, BAC, BCA, CAB and back to Mono; CBA is reached only from the
// options, and steps on to Mono.
constexpr int NextChannelMapping(int index) {
  return index >= 0 && index < 5 ? index + 1 : 0;
}

}  // namespace nebrix
