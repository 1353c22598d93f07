/*
 * Builds file contents for one to three modules and puts them in place through a temporary file,
 * and works out the names of saved and backup files. SaveModules checks the target first, then has
 * CompileSet build the complete PT3 data in memory, so a compile error arrives before the disk is
 * touched. Text goes straight to the temporary file, one module after another. A failure while
 * writing removes the temporary file and leaves as an ESaveError.
 */
#include "formats/module_saver.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/pt3_writer.h"
#include "formats/text_module.h"

namespace nebrix {

namespace {

namespace fs = std::filesystem;

// Stores the low 16 bits, low byte first: 3000 (0x0BB8) becomes B8 0B.
void AppendWord(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// PT3 images of the set, one after another, then the container trailer when there are several.
std::vector<uint8_t> CompileSet(const std::string& fileName,
                                const std::vector<const TModule*>& modules) {
  std::vector<uint8_t> out;
  std::vector<size_t> sizes;
  for (const TModule* m : modules) {
    TPT3CompileResult r = CompilePT3(*m);
    if (!r.Ok()) throw ESaveError(fileName, r.message);
    out.insert(out.end(), r.image.begin(), r.image.end());
    sizes.push_back(r.image.size());
  }
  if (modules.size() > 1) {
    // Each module adds a 6-byte entry in the order of the images, so two modules give 6 + 6 + 4 =
    // 16 trailer bytes with the closing mark.
    for (size_t size : sizes) {
      out.insert(out.end(), {'P', 'T', '3', '!'});
      AppendWord(out, size);
    }
    const char* mark = modules.size() == 2 ? "02TS" : "03TS";
    out.insert(out.end(), mark, mark + 4);
  }
  return out;
}

}  // namespace

bool IsFileWritable(const std::string& fileName) {
  struct stat st;
  // Only a missing name counts as writable here; when stat fails for another reason, the answer is
  // false.
  if (stat(fileName.c_str(), &st) != 0) return errno == ENOENT;
  if (access(fileName.c_str(), W_OK) == 0) return true;
  // Access is asked again after chmod, because an owner write bit does not help a user who is not
  // the owner.
  return chmod(fileName.c_str(), st.st_mode | S_IWUSR) == 0 && access(fileName.c_str(), W_OK) == 0;
}

void SaveModules(const std::string& fileName, const std::vector<const TModule*>& modules,
                 bool asText) {
  if (modules.empty()) return;
  if (!IsFileWritable(fileName))
    throw ESaveError("Nebrix Tracker", "File \"" + fileName + "\" is read only.");

  std::vector<uint8_t> binary;
  if (!asText) binary = CompileSet(fileName, modules);

  // "music/song.pt3" is written as "music/.song.pt3.part"; staying in the same directory keeps the
  // rename within one file system.
  const std::string temp =
      (fs::path(fileName).parent_path() / ("." + fs::path(fileName).filename().string() + ".part"))
          .string();
  try {
    if (asText) {
      for (size_t i = 0; i < modules.size(); ++i) SaveTextModule(temp, *modules[i], i > 0);
    } else {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(binary.data()),
                static_cast<std::streamsize>(binary.size()));
      // Closing flushes the buffer, so the test after it also catches a write that fails only at
      // this point.
      out.close();
      if (!out)
        throw ESaveError("Nebrix Tracker",
                         "Cannot write file \"" + fileName + "\": " + std::strerror(errno));
    }
    // Keep the permissions of the file being replaced.
    std::error_code ec;
    const fs::perms perms = fs::status(fileName, ec).permissions();
    if (!ec && fs::exists(fileName)) fs::permissions(temp, perms, ec);
    fs::rename(temp, fileName);
  } catch (const ESaveError&) {
    // ESaveError needs its own handler ahead of std::exception, which would replace its caption.
    // The error code overload keeps a failed removal from hiding the first error.
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw ESaveError("Nebrix Tracker", e.what());
  }
}

std::string WithExtension(const std::string& fileName, const std::string& extension) {
  return fs::path(fileName).replace_extension(extension).string();
}

// "song ver 004.nx2" with counter 5 gives "song ver 005.nx2"; without the cut, each backup of a
// backup would grow another suffix.
std::string BackupFileName(const std::string& fileName, int counter) {
  fs::path p(fileName);
  std::string stem = p.stem().string();
  const size_t ver = stem.find(" ver ");
  if (ver != std::string::npos) stem.erase(ver);
  return (p.parent_path() / fmt::format("{} ver {:03}.nx2", stem, counter)).string();
}

}  // namespace nebrix
