// The failures of a run: ordinary failures (with their kinds), the fatal failure and the
// interruption. Each carries a kind name, an optional message, the frames of the launcher's
// operations that were open when it was raised (innermost first), an optional cause and its
// suppressed failures. Copies share one record, so a failure keeps its identity when it is
// stored as a cause.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kestrel {

enum class FailureClass { Ordinary, Fatal, Interruption };

enum class IoKind { NoSuchFile, AccessDenied, AlreadyExists, FileSystem, Plain, Decoding };

struct FailureRecord {
  FailureClass failureClass = FailureClass::Ordinary;
  std::string kind;
  std::optional<Text> message;
  std::vector<Text> frames;
  std::shared_ptr<const FailureRecord> cause;
  std::vector<std::shared_ptr<const FailureRecord>> suppressed;
};

class Failure : public std::exception {
 public:
  const FailureRecord& record() const { return *record_; }
  std::shared_ptr<const FailureRecord> share() const { return record_; }
  FailureClass failureClass() const { return record_->failureClass; }
  const char* what() const noexcept override { return record_->kind.c_str(); }

 protected:
  Failure(FailureClass failureClass, std::string kind, std::optional<Text> message,
          const Failure* cause);
  std::shared_ptr<FailureRecord> record_;
};

// Any failure that is neither fatal nor an interruption.
class OrdinaryFailure : public Failure {
 public:
  explicit OrdinaryFailure(std::optional<Text> message, const Failure* cause = nullptr)
      : OrdinaryFailure("LauncherError", std::move(message), cause) {}

 protected:
  OrdinaryFailure(std::string kind, std::optional<Text> message, const Failure* cause)
      : Failure(FailureClass::Ordinary, std::move(kind), std::move(message), cause) {}
};

// A line without an equals sign, or a key given twice.
class FormatFailure : public OrdinaryFailure {
 public:
  explicit FormatFailure(Text message)
      : OrdinaryFailure("FormatError", std::move(message), nullptr) {}
};

// A text that the path rules refuse.
class InvalidPathFailure : public OrdinaryFailure {
 public:
  explicit InvalidPathFailure(Text message)
      : OrdinaryFailure("InvalidPathError", std::move(message), nullptr) {}
};

// A failed file operation. Its kind follows the system error.
class IoFailure : public OrdinaryFailure {
 public:
  IoFailure(IoKind ioKind, Text message);
  IoKind ioKind() const { return ioKind_; }

 private:
  IoKind ioKind_;
};

// Bytes that are not well-formed UTF-8.
class DecodingFailure : public IoFailure {
 public:
  explicit DecodingFailure(int malformedLength);
};

// Memory or stack exhausted, and the few platform failures that end a run with 998.
class FatalFailure : public Failure {
 public:
  explicit FatalFailure(std::optional<Text> message, std::string kind = "FatalError")
      : Failure(FailureClass::Fatal, std::move(kind), std::move(message), nullptr) {}
};

// The waiting thread was asked to stop waiting.
class Interruption : public Failure {
 public:
  Interruption() : Failure(FailureClass::Interruption, "InterruptedError", std::nullopt, nullptr) {}
};

// The kind name for an input/output failure of a kind.
const char* ioKindName(IoKind kind);

// One open operation of the launcher, recorded into the frames of a failure raised inside it.
struct FrameSite {
  const char* name;
  const char* file;
  int line;
};

class FrameScope {
 public:
  explicit FrameScope(const FrameSite* site);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
};

// The frames of the operations open on this thread, innermost first.
std::vector<Text> currentFrames();

#define KESTREL_FRAME_CAT2(a, b) a##b
#define KESTREL_FRAME_CAT(a, b) KESTREL_FRAME_CAT2(a, b)
#define KESTREL_FRAME(name)                                                                       \
  static constexpr ::kestrel::FrameSite KESTREL_FRAME_CAT(kestrelSite_, __LINE__){name, __FILE__, \
                                                                                  __LINE__};      \
  ::kestrel::FrameScope KESTREL_FRAME_CAT(kestrelScope_,                                          \
                                          __LINE__)(&KESTREL_FRAME_CAT(kestrelSite_, __LINE__))

// The head line: kind, and ": " and the message when there is one.
Text headLine(const FailureRecord& failure);
// The whole stack trace (head, "\tat " frames, "Suppressed: ", "Caused by: ", "... N more"),
// every line ended by lineEnd.
Text stackTrace(const FailureRecord& failure, std::u16string_view lineEnd);

}  // namespace kestrel
