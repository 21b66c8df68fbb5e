// Whether the package manager owns the running executable: such a file is
// replaced by the package manager, never by the self-update.

#include "platform/files.h"
#include "base/strings.h"
#include "updater/updater.h"

namespace morlo::updater {

namespace {

// Whether the list of paths in the file at `list`, one a line, holds exe.
bool listed(const std::string& list, const std::string& exe) {
  auto paths = ReadRegularFile(list, 16 << 20);
  if (!paths) return false;
  for (const auto& line : Split(*paths, "\n"))
    if (line == exe) return true;
  return false;
}

}  // namespace

std::optional<std::string> packageUpdateCommand(const std::string& exe, const std::string& name,
                                                const std::string& root) {
  // dpkg lists every path a package installed.
  if (listed(root + "/var/lib/dpkg/info/" + name + ".list", exe))
    return "sudo apt update && sudo apt install --only-upgrade " + name;
  // rpm keeps its lists in a database of its own: the package names the
  // executable in a file of its own instead. dnf reads the repository's
  // news only every few days unless told to.
  if (listed(root + "/usr/share/" + name + "/installed-by-rpm", exe)) return "sudo dnf upgrade --refresh " + name;
  return std::nullopt;
}

std::string packageUpdateHint(const std::string& exe, const std::string& name, const std::string& command) {
  return exe + " was installed by the package " + name +
         " and is updated by the package manager, not by itself: run \"" + command + "\"";
}

}  // namespace morlo::updater
