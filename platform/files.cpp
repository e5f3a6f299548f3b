#include "platform/files.h"

#include "launcher/not_built.h"

namespace kestrel {

Files::Files(Windows& windows, ProcessProperties& properties)
    : windows_(windows), properties_(properties) {}
Path Files::makeAbsolute(const Path&) { notBuiltYet("Files::makeAbsolute"); }
Text Files::systemPath(const Path&) { notBuiltYet("Files::systemPath"); }
bool Files::exists(const Path&) { notBuiltYet("Files::exists"); }
bool Files::isSymbolicLink(const Path&) { notBuiltYet("Files::isSymbolicLink"); }
Path Files::readSymbolicLink(const Path&) { notBuiltYet("Files::readSymbolicLink"); }
uint32_t Files::attributes(const Path&, bool, FileInformation&) { notBuiltYet("Files::attributes"); }
Files::DirectoryListing::~DirectoryListing() = default;
std::optional<FindData> Files::DirectoryListing::next() { notBuiltYet("DirectoryListing::next"); }
void Files::DirectoryListing::close() {}
Files::DirectoryListing Files::list(const Path&) { notBuiltYet("Files::list"); }
Bytes Files::readAll(const Path&) { notBuiltYet("Files::readAll"); }
std::vector<Text> Files::readLines(const Path&) { notBuiltYet("Files::readLines"); }
IoFailure Files::ioFailure(uint32_t, const Text&, const Text*) { notBuiltYet("Files::ioFailure"); }
std::optional<Text> Files::systemText(uint32_t, uint32_t) { notBuiltYet("Files::systemText"); }

}  // namespace kestrel
