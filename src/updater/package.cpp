// Whether the package manager owns the running executable: such a file is
// replaced by the package manager, never by the self-update.

#include "platform/files.h"
#include "base/strings.h"
#include "updater/updater.h"

namespace morlo::updater {

bool installedByPackage(const std::string& exe, const std::string& name, const std::string& dpkgInfo) {
  // dpkg lists every path a package installed, one a line.
  auto list = ReadRegularFile(dpkgInfo + "/" + name + ".list", 16 << 20);
  if (!list) return false;
  for (const auto& line : Split(*list, "\n"))
    if (line == exe) return true;
  return false;
}

std::string packageUpdateHint(const std::string& exe, const std::string& name) {
  return exe + " was installed by the package " + name +
         " and is updated by the package manager, not by itself: run \"sudo apt update && sudo apt install " +
         "--only-upgrade " + name + "\"";
}

}  // namespace morlo::updater
