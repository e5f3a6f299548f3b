#include "platform/failure.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace kestrel {

namespace {

thread_local std::vector<const FrameSite*> trail;

Text frameText(const FrameSite& site) {
  const char* file = site.file;
  for (const char* p = site.file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') file = p + 1;
  }
  Text out = fromUtf8(site.name);
  out += u'(';
  out += fromUtf8(file);
  out += u':';
  out += decimal(static_cast<uint64_t>(site.line));
  out += u')';
  return out;
}

struct TraceWriter {
  std::u16string_view lineEnd;
  Text out;
  std::vector<const FailureRecord*> seen;

  void line(std::u16string_view prefix, std::u16string_view a, std::u16string_view b = {}) {
    out += prefix;
    out += a;
    out += b;
    out += lineEnd;
  }

  void enclosed(const FailureRecord& failure, const std::vector<Text>& enclosingFrames,
                std::u16string_view caption, const Text& prefix) {
    if (std::find(seen.begin(), seen.end(), &failure) != seen.end()) {
      line(prefix, caption, u"[CIRCULAR REFERENCE: " + headLine(failure) + u"]");
      return;
    }
    seen.push_back(&failure);
    const auto& frames = failure.frames;
    size_t inCommon = 0;
    while (inCommon < frames.size() && inCommon < enclosingFrames.size() &&
           frames[frames.size() - 1 - inCommon] ==
               enclosingFrames[enclosingFrames.size() - 1 - inCommon]) {
      ++inCommon;
    }
    line(prefix, caption, headLine(failure));
    for (size_t i = 0; i + inCommon < frames.size(); ++i) line(prefix, u"\tat ", frames[i]);
    if (inCommon != 0) line(prefix, u"\t... ", decimal(inCommon) + u" more");
    rest(failure, prefix);
  }

  void rest(const FailureRecord& failure, const Text& prefix) {
    for (const auto& s : failure.suppressed) {
      enclosed(*s, failure.frames, u"Suppressed: ", prefix + u"\t");
    }
    if (failure.cause) enclosed(*failure.cause, failure.frames, u"Caused by: ", prefix);
  }
};

}  // namespace

Failure::Failure(FailureClass failureClass, std::string kind, std::optional<Text> message,
                 const Failure* cause)
    : record_(std::make_shared<FailureRecord>()) {
  record_->failureClass = failureClass;
  record_->kind = std::move(kind);
  record_->message = std::move(message);
  record_->frames = currentFrames();
  if (cause != nullptr) record_->cause = cause->share();
}

const char* ioKindName(IoKind kind) {
  switch (kind) {
    case IoKind::NoSuchFile:
      return "NoSuchFileError";
    case IoKind::AccessDenied:
      return "AccessDeniedError";
    case IoKind::AlreadyExists:
      return "FileAlreadyExistsError";
    case IoKind::FileSystem:
      return "FileSystemError";
    case IoKind::Decoding:
      return "MalformedInputError";
    case IoKind::Plain:
      break;
  }
  return "IOError";
}

IoFailure::IoFailure(IoKind ioKind, Text message)
    : OrdinaryFailure(ioKindName(ioKind), std::move(message), nullptr), ioKind_(ioKind) {}

DecodingFailure::DecodingFailure(int malformedLength)
    : IoFailure(IoKind::Decoding,
                u"Input length = " + decimal(static_cast<uint64_t>(malformedLength))) {}

FrameScope::FrameScope(const FrameSite* site) {
  trail.push_back(site);
}
FrameScope::~FrameScope() {
  trail.pop_back();
}

std::vector<Text> currentFrames() {
  std::vector<Text> frames;
  frames.reserve(trail.size());
  for (auto it = trail.rbegin(); it != trail.rend(); ++it) frames.push_back(frameText(**it));
  return frames;
}

Text headLine(const FailureRecord& failure) {
  Text out = fromUtf8(failure.kind);
  if (failure.message) {
    out += u": ";
    out += *failure.message;
  }
  return out;
}

Text stackTrace(const FailureRecord& failure, std::u16string_view lineEnd) {
  TraceWriter writer{lineEnd, {}, {&failure}};
  writer.line({}, headLine(failure));
  for (const auto& frame : failure.frames) writer.line({}, u"\tat ", frame);
  writer.rest(failure, Text());
  return writer.out;
}

}  // namespace kestrel
