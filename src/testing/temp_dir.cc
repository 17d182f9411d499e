/*
 * Creates a uniquely named directory and deletes it on destruction.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace norv::testing {

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string templ = (parent / "norv-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace norv::testing
