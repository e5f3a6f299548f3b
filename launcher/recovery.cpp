#include "launcher/Exec.h"
#include "launcher/not_built.h"

namespace kestrel {

void Exec::recoverMissingFiles() { notBuiltYet("Recovery"); }
void Exec::recoverMissingFiles0() { notBuiltYet("Recovery"); }
void RecoveryVisitor::preVisitDirectory(const Path&, const FileInformation&) {
  notBuiltYet("preVisitDirectory");
}
void RecoveryVisitor::visitFile(const Path&, const FileInformation&) { notBuiltYet("visitFile"); }
Path RecoveryVisitor::mirrored(const Path&) const { notBuiltYet("mirrored"); }

}  // namespace kestrel
