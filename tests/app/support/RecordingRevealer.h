// A file revealer that only records what it was asked to show.
#pragma once

#include <filesystem>
#include <vector>

#include "app/screens/common/FileRevealer.h"

namespace tavelo::testing {

class RecordingRevealer final : public FileRevealing {
 public:
  void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
  std::vector<std::filesystem::path> revealed;
};

}  // namespace tavelo::testing
