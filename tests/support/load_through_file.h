// Writes a module image to a file with the given extension and loads it the way the program
// does (format detection, conversion, module check, normalisation), for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "formats/module_loader.h"

namespace nebrix::test_support {

inline std::unique_ptr<TModule> LoadThroughFile(const uint8_t* data, size_t size,
                                                const std::string& extension) {
  static std::atomic<int> counter{0};
  const std::string path =
      ::testing::TempDir() + "load_through_file_" + std::to_string(counter++) + extension;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::unique_ptr<TModule> module;
  try {
    TLoadedModules loaded = LoadTrackerModule(path, {});
    module = std::move(loaded.modules.at(0));
  } catch (const ELoadError& e) {
    ADD_FAILURE() << "loading " << path << " failed: " << e.Caption() << ": " << e.what();
  }
  std::filesystem::remove(path);
  return module;
}

}  // namespace nebrix::test_support
