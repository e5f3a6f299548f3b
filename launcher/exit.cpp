#include <memory>
#include <new>

#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr char16_t kLineEnd[] = u"\r\n";

void writeStderrLine(Platform& platform, const Text& text) {
  platform.windows.writeStderr(toUtf8(text));
}

// A new, empty file named "Exec" + a strong random number + ".log" in dir, open for writing;
// a taken name is drawn again.
std::unique_ptr<WritableFile> createNewLogFile(Platform& platform, const Path& dir) {
  for (;;) {
    uint64_t value = 0;
    if (!platform.windows.strongRandom(value)) {
      throw IoFailure(IoKind::Plain, u"No random value for the log file name");
    }
    const Path file = dir.resolve(Path::parse(u"Exec" + decimal(value) + u".log"));
    if (std::unique_ptr<WritableFile> opened = platform.files.createNewFile(file)) return opened;
  }
}

Path temporaryDirectory(Platform& platform) {
  const Text text = platform.properties.setting(kTempDirProperty, [&platform] {
    Text temp;
    const uint32_t error = platform.windows.getTempPath(temp);
    if (error != error::kSuccess) throw platform.files.ioFailure(error, u"GetTempPathW");
    return temp;
  });
  return Path::parse(text);
}

}  // namespace

void Exec::exit(Platform& platform, int status, const Failure* failure) {
  if (failure != nullptr) writeStderrLine(platform, stackTrace(failure->record(), kLineEnd));
  if (status != 0) {
    log(platform, status, failure);
    writeStderrLine(
        platform, u"Could not start launcher (error='" + decimalSigned(status) + u"'!" + kLineEnd);
  }
  platform.windows.exitProcess(static_cast<uint32_t>(status));
  __builtin_unreachable();
}

void Exec::log(Platform& platform, int status, const Failure* failure) {
  try {
    const std::unique_ptr<WritableFile> file = createLogFile(platform);
    Text text;
    text.reserve(2000);
    appendException(text, failure);
    text += u"Exit code: '" + decimalSigned(status) + u"'!\n";
    // Written into the file that the exclusive creation opened: nothing put under its name
    // meanwhile can take the text. A failed write or close loses the log, silently.
    file->write(toUtf8(text));
    file->close();
  } catch (const Failure&) {
    // A log that cannot be written is dropped silently, whatever the platform said.
  } catch (const std::bad_alloc&) {
    // So is one that the memory left cannot hold: the status line still follows.
  }
}

void Exec::appendException(Text& buffer, const Failure* failure) {
  if (failure == nullptr) return;
  const FailureRecord& record = failure->record();
  const Text& message = record.message ? *record.message : Text(u"null");
  Text block;
  block.reserve(message.size() + 130 * record.frames.size());
  block += message;
  block += u'\n';
  for (const Text& frame : record.frames) {
    block += u"     ";
    block += frame;
    block += u'\n';
  }
  buffer += block;
}

std::unique_ptr<WritableFile> Exec::createLogFile(Platform& platform) {
  KESTREL_FRAME("Exec.createLogFile");
  // Any failure on the way to the log folder (no environment block, a value that makes no
  // usable path, a drive without a working directory, a folder that cannot be made, the memory
  // left too small for the paths) sends the log to the temporary directory.
  try {
    if (const auto localAppData = platform.environment.lookup(u"LOCALAPPDATA")) {
      const Path dir = Path::joinTexts({*localAppData, u"VELMORA", u"Kestrel", u"log"});
      // A log folder that cannot be made, or a file in its place, sends the log on.
      platform.files.createDirectories(dir, Files::OnFolderFailure::Raise);
      return createNewLogFile(platform, dir);
    }
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  return createNewLogFile(platform, temporaryDirectory(platform));
}

}  // namespace kestrel
