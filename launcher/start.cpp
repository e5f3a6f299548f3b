#include "launcher/Exec.h"
#include "launcher/not_built.h"

namespace kestrel {

Exec::Exec(Platform& platform, std::vector<Text> args) : platform_(platform), args_(std::move(args)) {}
void Exec::main(Platform& platform, std::vector<Text>) { platform.windows.exitProcess(1); __builtin_unreachable(); }
void Exec::exit(int status, const Failure*) { platform_.windows.exitProcess(static_cast<uint32_t>(status)); __builtin_unreachable(); }
void Exec::log(int, const Failure*) {}
void Exec::appendException(Text&, const Failure*) {}
Text Exec::createLogFile() { notBuiltYet("createLogFile"); }
const TextMap& Exec::getProperties() { notBuiltYet("getProperties"); }
const Path& Exec::getExecDir() { notBuiltYet("getExecDir"); }
const Path& Exec::getKestrelDir() { notBuiltYet("getKestrelDir"); }
const Path& Exec::getLauncherDir() { notBuiltYet("getLauncherDir"); }
const Path& Exec::getJavaDir() { notBuiltYet("getJavaDir"); }
Text Exec::getLauncherJar() { notBuiltYet("getLauncherJar"); }
const std::vector<Text>& Exec::getLauncherArgs() { notBuiltYet("getLauncherArgs"); }
const TextMap& Exec::getLauncherProperties() { notBuiltYet("getLauncherProperties"); }
std::optional<Text> Exec::getLauncherProperty(const Text&) { notBuiltYet("getLauncherProperty"); }
TextMap toKeyValueMap(const std::vector<Text>&, bool, bool, const Text&) { notBuiltYet("toKeyValueMap"); }

}  // namespace kestrel
