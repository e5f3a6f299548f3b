#include "launcher/Exec.h"
#include "launcher/not_built.h"

namespace kestrel {

std::vector<Text> Exec::build() { notBuiltYet("The child's command"); }
void Exec::addProperty(std::vector<Text>&, const Text&) { notBuiltYet("addProperty"); }
ChildProcessSpec Exec::createProcessBuilder() { notBuiltYet("The child's start"); }
void Exec::prepareEnvironment(ChildEnvironment&) { notBuiltYet("prepareEnvironment"); }
ChildProcess ChildProcessSpec::start() { notBuiltYet("The child's start"); }
bool ChildProcess::waitForExit(uint64_t) { notBuiltYet("waitForExit"); }
bool ChildProcess::isRunning() { notBuiltYet("isRunning"); }

}  // namespace kestrel
