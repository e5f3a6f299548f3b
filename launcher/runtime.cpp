#include "launcher/Exec.h"
#include "launcher/not_built.h"

namespace kestrel {

std::vector<Path> Exec::detectJavaReleases(const Path&) { notBuiltYet("detectJavaReleases"); }
ReleaseMap Exec::toReleaseMap(const Path&) { notBuiltYet("toReleaseMap"); }
std::optional<Text> Exec::detectLatestJre() { notBuiltYet("detectLatestJre"); }
bool Exec::prefer(const ReleaseMap&, const Text&, const Text&) { notBuiltYet("prefer"); }
bool Exec::startsWith(const ReleaseMap&, const Text&, const Text&) { notBuiltYet("startsWith"); }
int Exec::compare(const ReleaseMap&, const ReleaseMap&) { notBuiltYet("compare"); }
std::optional<int> Exec::compareEntry(const ReleaseMap&, const ReleaseMap&, const Text&) {
  notBuiltYet("compareEntry");
}
Text Exec::getVmVariant() { notBuiltYet("getVmVariant"); }
Text Exec::getVmArch() { notBuiltYet("getVmArch"); }
Text Exec::getJavaMainVersion() { notBuiltYet("getJavaMainVersion"); }
bool Exec::is64BitOS() { notBuiltYet("is64BitOS"); }
Text Exec::getJavaHome() { notBuiltYet("getJavaHome"); }
std::optional<Path> Exec::detectJreDir(const Path&) { notBuiltYet("detectJreDir"); }
Text Exec::getJreBin() { notBuiltYet("getJreBin"); }
Text Exec::getJreCommand() { notBuiltYet("getJreCommand"); }

}  // namespace kestrel
