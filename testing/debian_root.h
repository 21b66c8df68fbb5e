#pragma once
// Debian roots of other releases (scripts/debian-root), made once and kept,
// and overlays that change one for a test's runs only.

#include <string>
#include <sys/types.h>

#include "testing/process.h"

namespace morlo::testing {

// The root of a Debian release ("bullseye" for 11, "trixie" for 13): where
// MORLO_DEBIAN11_ROOT or MORLO_DEBIAN13_ROOT says (CI keeps them across
// clones), else in the build tree. Made here when missing; empty, with a
// failure added, when it cannot be made.
std::string DebianRoot(const std::string& suite);

// The root seen through an overlay whose upper layer is a TempDir: each run
// mounts it in a mount namespace of its own, which goes, mounts and all,
// when the run ends. The kept root is never written.
class DebianOverlay {
 public:
  explicit DebianOverlay(std::string root);
  // Writes a file as the runs see it at `path` (absolute in the root).
  void Put(const std::string& path, const std::string& content, mode_t mode = 0644) const;
  // Runs the script with sh -e as root in the root, in a clean environment
  // (PATH, LC_ALL=C and the given assignments, "NAME=value").
  ProcessResult Run(const std::string& script, const std::vector<std::string>& assignments = {},
                    const std::string& input = "") const;

 private:
  std::string root_;
  TempDir changes_;
};

}  // namespace morlo::testing
