#include "testing/debian_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace morlo::testing {

std::string DebianRoot(const std::string& suite) {
  const std::string number = suite == "bullseye" ? "11" : suite == "trixie" ? "13" : "";
  if (number.empty()) {
    ADD_FAILURE() << "no Debian release named " << suite;
    return "";
  }
  const char* kept = std::getenv(("MORLO_DEBIAN" + number + "_ROOT").c_str());
  std::string root = kept && *kept ? kept : MORLO_BUILD_DIR "/debian" + number;
  ProcessOptions make;
  make.argv = {MORLO_SOURCE_DIR "/scripts/debian-root", suite, root};
  make.timeoutSeconds = 1800;
  auto made = RunProcess(make);
  EXPECT_EQ(made.status, 0) << "no Debian " << number << " root: " << made.out << made.err;
  return made.status == 0 ? root : "";
}

DebianOverlay::DebianOverlay(std::string root) : root_(std::move(root)) {
  for (const char* dir : {"upper", "work", "merged"}) std::filesystem::create_directories(changes_.path() + "/" + dir);
}

void DebianOverlay::Put(const std::string& path, const std::string& content, mode_t mode) const {
  changes_.Write("upper" + path, content, static_cast<int>(mode));
}

ProcessResult DebianOverlay::Run(const std::string& script, const std::vector<std::string>& assignments,
                                 const std::string& input) const {
  ProcessOptions options;
  options.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--fork", "sh", "-ec",
                  "mount -t overlay overlay -o \"lowerdir=$1,upperdir=$2/upper,workdir=$2/work\" \"$2/merged\"\n"
                  "mount -t proc proc \"$2/merged/proc\"\n"
                  "root=$2/merged script=$3\n"
                  "shift 3\n"
                  "exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C \"$@\" "
                  "chroot \"$root\" sh -ec \"$script\"",
                  "-", root_, changes_.path(), script};
  options.argv.insert(options.argv.end(), assignments.begin(), assignments.end());
  options.stdinData = input;
  options.timeoutSeconds = 600;
  return RunProcess(options);
}

}  // namespace morlo::testing
