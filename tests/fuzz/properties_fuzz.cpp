// Feeds arbitrary bytes to the reading of the properties file, as pure functions: strict UTF-8
// decoding (straight into lines, and whole), line splitting and the map of keys and values with
// its comments and quotes. Each result is held to the plain models of those rules: the same
// text or the same "Input length = N", the same lines, the same map or the same format message.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main replays the files named
// on its command line (every file of a directory), so the seed corpus runs as a test.
#include <cstddef>
#include <cstdint>

#include "fuzz/models.h"
#include "launcher/Exec.h"
#include "platform/text.h"
#include "support/split_lines.h"

namespace kestrel {
namespace {

void check(bool condition, const char* what) {
  if (!condition) model::broken("properties_fuzz", what);
}

void fuzzOne(const Bytes& bytes) {
  const model::Decoded expected = model::decode(bytes);
  const Text malformed =
      u"Input length = " + decimal(static_cast<uint64_t>(expected.malformedLength));

  try {
    const Text text = decodeUtf8Strict(bytes);
    check(expected.text.has_value(), "ill-formed UTF-8 was decoded");
    check(text == *expected.text, "the decoded text differs");
    check(toUtf8(text) == bytes, "the text does not encode back to its bytes");
    check(splitLines(text) == model::lines(text), "the lines of the text differ");
  } catch (const DecodingFailure& failure) {
    check(!expected.text.has_value(), "well-formed UTF-8 was refused");
    check(failure.record().message == malformed, "the decoding failure has another length");
  }

  std::vector<Text> lines;
  try {
    lines = decodeUtf8Lines(bytes);
    check(expected.text.has_value(), "ill-formed UTF-8 was decoded into lines");
    check(lines == model::lines(*expected.text), "the lines decoded from the bytes differ");
  } catch (const DecodingFailure& failure) {
    check(!expected.text.has_value(), "well-formed UTF-8 was refused as lines");
    check(failure.record().message == malformed, "the decoding failure of the lines differs");
    return;
  }

  const model::KeyValues map = model::keyValues(lines, model::Comments::Skipped,
                                                model::Quotes::Removed, u"VelmoraKestrel.ini");
  try {
    const TextMap read = toKeyValueMap(std::move(lines), Comments::Skipped, Quotes::Removed,
                                       u"VelmoraKestrel.ini");
    check(!map.failure, "a malformed properties file was accepted");
    check(read == map.map, "the map differs from the file's lines");
  } catch (const FormatFailure& failure) {
    check(map.failure.has_value(), "a well-formed properties file was refused");
    check(failure.record().message == map.failure, "the format failure has another message");
  }
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(kestrel::Bytes(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "fuzz/replay_main.h"
