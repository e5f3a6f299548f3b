#include <algorithm>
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

// Creates dir and every missing folder above it, outermost first. A folder that already
// exists as a directory is accepted; any other failure ends the attempt. Only one folder's path
// is held at a time, so a deep value of LOCALAPPDATA costs no more memory than a shallow one.
void createDirectories(Files& files, const Path& dir) {
  Path current = dir;
  for (;;) {
    const uint32_t error = files.windows().createDirectory(files.systemPath(current));
    if (error == error::kSuccess) break;
    if (error == error::kAlreadyExists || error == error::kFileExists) {
      FileInformation info;
      if (files.attributes(current, Links::Follow, info) != error::kSuccess ||
          (info.attributes & attr::kDirectory) == 0) {
        throw files.ioFailure(error::kAlreadyExists, current.text());
      }
      break;
    }
    std::optional<Path> parent = current.parent();
    if (error != error::kPathNotFound || !parent) throw files.ioFailure(error, current.text());
    current = std::move(*parent);
  }
  // Every folder below the one made or found is a prefix of dir's text, one name longer.
  const std::u16string_view target = dir.text();
  while (current.text().size() < target.size()) {
    size_t start = current.text().size();
    if (target[start] == u'\\') ++start;
    const size_t end = std::min(target.find(u'\\', start), target.size());
    current = Path::parse(target.substr(0, end));
    const uint32_t error = files.windows().createDirectory(files.systemPath(current));
    if (error != error::kSuccess && error != error::kAlreadyExists) {
      throw files.ioFailure(error, current.text());
    }
  }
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
    std::unique_ptr<WritableFile> opened;
    const uint32_t error = platform.windows.createNewFile(platform.files.systemPath(file), opened);
    if (error == error::kSuccess) return opened;
    if (error != error::kFileExists) throw platform.files.ioFailure(error, file.text());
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
      createDirectories(platform.files, dir);
      return createNewLogFile(platform, dir);
    }
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  return createNewLogFile(platform, temporaryDirectory(platform));
}

}  // namespace kestrel
