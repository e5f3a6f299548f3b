#include "platform/failure.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/text.h"

namespace kestrel {
namespace {

// Raises a failure inside nested operations so that its frames are real.
template <typename F>
auto raiseIn(const char* outer, const char* inner, F make) {
  FrameSite outerSite{outer, "outer.cpp", 10};
  FrameScope outerScope(&outerSite);
  FrameSite innerSite{inner, "inner.cpp", 20};
  FrameScope innerScope(&innerSite);
  return make();
}

TEST(StackTrace, PrintsHeadFramesAndCauseWithFramesInCommonFolded) {
  FrameSite mainSite{"Exec.main", "start.cpp", 5};
  FrameScope mainScope(&mainSite);
  IoFailure cause = raiseIn("Exec.getProperties", "Files.readLines",
                            [] { return IoFailure(IoKind::NoSuchFile, u"C:\\App\\x.ini"); });
  // Both failures share their two outermost frames, Exec.getProperties and Exec.main, so the cause
  // prints just Files.readLines and folds the rest into "2 more".
  OrdinaryFailure failure = raiseIn("Exec.getProperties", "Exec.<init>", [&] {
    return OrdinaryFailure(u"Could not read ini file 'C:\\App\\x.ini'!", &cause);
  });
  EXPECT_EQ(toUtf8(stackTrace(failure.record(), u"\r\n")),
            "LauncherError: Could not read ini file 'C:\\App\\x.ini'!\r\n"
            "\tat Exec.<init>(inner.cpp:20)\r\n"
            "\tat Exec.getProperties(outer.cpp:10)\r\n"
            "\tat Exec.main(start.cpp:5)\r\n"
            "Caused by: NoSuchFileError: C:\\App\\x.ini\r\n"
            "\tat Files.readLines(inner.cpp:20)\r\n"
            "\t... 2 more\r\n");
}

// The launcher's own failures record no suppressed failures and no cycle of causes; the form
// of the text for both is pinned on records made by hand.
TEST(StackTrace, SuppressedFailuresAreIndentedAndCircularCausesStop) {
  const auto record = [](const char* kind, std::optional<Text> message) {
    auto made = std::make_shared<FailureRecord>();
    made->kind = kind;
    made->message = std::move(message);
    return made;
  };
  const auto a = record("LauncherError", u"a");
  const auto b = record("LauncherError", u"b");
  b->cause = a;
  a->suppressed.push_back(record("FatalError", std::nullopt));
  a->cause = b;  // a -> b -> a
  EXPECT_EQ(toUtf8(stackTrace(*a, u"\n")),
            "LauncherError: a\n"
            "\tSuppressed: FatalError\n"
            "Caused by: LauncherError: b\n"
            "Caused by: [CIRCULAR REFERENCE: LauncherError: a]\n");
  a->cause.reset();  // break the cycle so that the records can be freed
}

TEST(StackTrace, FailureWithoutMessageHasItsKindAloneAsHead) {
  Interruption failure;
  EXPECT_EQ(toUtf8(stackTrace(failure.record(), u"\r\n")), "InterruptedError\r\n");
}

}  // namespace
}  // namespace kestrel
