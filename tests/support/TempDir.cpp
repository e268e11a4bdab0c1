/*
 * Test helpers: a uniquely named scratch folder deleted on destruction, binary whole-file write
 * and read, and paths into the fixtures folder.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavelo::testing {

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the trailing XXXXXX in place, so the edited buffer becomes the created
  // folder's path.
  std::string pattern = (parent / "tavelo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + parent.string());
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps remove_all from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path fixturePath(const std::string& name) { return std::filesystem::path(TAVELO_FIXTURES_DIR) / name; }

}  // namespace tavelo::testing
