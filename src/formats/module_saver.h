// Saving a module, or the two or three modules of a Turbo Sound set, as a text module or as PT3
// (the set as a container of PT3 images with its trailer), and the names of backup files.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "model/module.h"

namespace nebrix {

// A save that failed, with the caption and text of the message box that reports it.
class ESaveError : public std::runtime_error {
 public:
  ESaveError(std::string caption, const std::string& message)
      : std::runtime_error(message), caption_(std::move(caption)) {}
  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

// Whether the file may be written: a missing file may; a read-only file has its write
// permission restored, and may be written when that works.
bool IsFileWritable(const std::string& fileName);

// Writes modules (chip order) to fileName as text or as PT3. The file is written beside the
// target and renamed over it, so a failed save leaves any old file as it was. Throws ESaveError:
// "File \"name\" is read only." (caption "Nebrix Tracker"), a PT3 compiler message (caption: the
// file name), or the system's reason when writing fails.
void SaveModules(const std::string& fileName, const std::vector<const TModule*>& modules,
                 bool asText);

// The file name with its extension replaced (".nx2" or ".pt3").
std::string WithExtension(const std::string& fileName, const std::string& extension);

// The backup beside a module file: the name without its extension and without any part from
// " ver " on, then " ver " + the counter as three digits + ".nx2".
std::string BackupFileName(const std::string& fileName, int counter);

}  // namespace nebrix
