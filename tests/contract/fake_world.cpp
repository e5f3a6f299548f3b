// The contract's world on FakeWindows: the fake's builders lay the files out, listings come in
// NTFS's order, and the child is a file in the tree whose report comes from what createProcess
// recorded, split by the hand-written copy of the runtime library's rules.
#include <algorithm>

#include "contract/world.h"
#include "fake/fake_windows.h"
#include "support/crt_command_line.h"

namespace kestrel::contract {
namespace {

constexpr uint64_t kNanosPerMilli = 1'000'000;

class ContractFake : public FakeWindows {
 public:
  // A plan is queued for each start; one that a failed start left untaken serves the next.
  uint32_t createProcess(ProcessStart& start, Handle& process) override {
    if (!planQueued_) queueChild(ChildPlan::endingAt(nowNanos() + runsFor_ * kNanosPerMilli));
    planQueued_ = true;
    const uint32_t error = FakeWindows::createProcess(start, process);
    if (process != kNullHandle) planQueued_ = false;
    return error;
  }
  uint64_t runsFor_ = 0;

 private:
  bool planQueued_ = false;
};

class FakeWorld final : public World {
 public:
  FakeWorld() {
    fake_.setSortedListings(true);
    fake_.setModuleFileName(u"C:\\Tests\\contract_test.exe");
    fake_.addFile(u"C:\\Tests\\contract_test.exe", "MZ");
    Text temp;
    fake_.getTempPath(temp);
    folder_ = temp + u"kestrel-contract";
    fake_.addDirectory(folder_);
  }

  Windows& windows() override { return fake_; }
  bool wine() const override { return false; }
  const Text& folder() const override { return folder_; }

  void addFile(const Text& path, const Bytes& content) override { fake_.addFile(path, content); }
  void addDirectory(const Text& path) override { fake_.addDirectory(path); }
  void setCurrentDirectory(const Text& path) override { fake_.setCurrentDirectory(path); }
  void setEnvironmentVariable(const Text& name, const Text& value) override {
    environment_.push_back(name + u"=" + value);
    fake_.setEnvironment(environment_);
  }

  Text childProgram() override {
    const Text program = folder_ + u"\\javaw.exe";
    if (!fake_.exists(program)) fake_.addFile(program, "MZ");
    return program;
  }
  void planChild(uint32_t milliseconds) override { fake_.runsFor_ = milliseconds; }

  std::optional<ChildReport> childReport() override {
    const std::vector<RecordedStart>& starts = fake_.starts();
    auto started = std::find_if(starts.rbegin(), starts.rend(),
                                [](const RecordedStart& s) { return s.process != kNullHandle; });
    if (started == starts.rend()) return std::nullopt;
    ChildReport report;
    report.commandLine = started->commandLine;
    report.arguments = testing::splitLikeRuntimeLibrary(started->commandLine);
    std::u16string_view block;
    if (started->environmentBlock) {
      block = *started->environmentBlock;
    } else if (!fake_.getEnvironmentStrings(block)) {
      block = {};
    }
    for (size_t start = 0; start < block.size();) {
      const size_t end = block.find(u'\0', start);
      if (end == start || end == std::u16string_view::npos) break;
      report.environment.emplace_back(block.substr(start, end - start));
      start = end + 1;
    }
    report.currentDirectory =
        started->workingDirectory.empty() ? fake_.currentDirectory() : started->workingDirectory;
    if (started->stdInput == kNullHandle)
      report.stdinKind = "none";
    else if (fake_.isPipe(started->stdInput) && started->stdInputInheritable)
      report.stdinKind = "pipe";
    else
      report.stdinKind = "unknown";
    return report;
  }

 private:
  ContractFake fake_;
  Text folder_;
  std::vector<Text> environment_;
};

}  // namespace

std::unique_ptr<World> makeWorld() {
  return std::make_unique<FakeWorld>();
}

}  // namespace kestrel::contract
