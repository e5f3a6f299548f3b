// The fixture and the small helpers of the contract cases.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "contract/world.h"
#include "platform/windows.h"
#include "support/text_printing.h"
#include "support/windows_codes.h"

namespace kestrel::contract {

using testing::show;

class Contract : public ::testing::Test {
 protected:
  Contract() : world_(makeWorld()), windows(world_->windows()), dir(world_->folder()) {}

  World& world() { return *world_; }
  // A path under the case's folder.
  Text at(std::u16string_view relative) const { return dir + u"\\" + Text(relative); }
  Text longForm(std::u16string_view relative) const { return u"\\\\?\\" + at(relative); }

  uint32_t attributesOf(const Text& path, BasicAttributes* out = nullptr) {
    BasicAttributes attributes;
    const uint32_t error = windows.getFileAttributes(path, attributes);
    if (out) *out = attributes;
    return error;
  }
  bool isDirectory(const Text& path) {
    BasicAttributes attributes;
    return attributesOf(path, &attributes) == 0 && (attributes.attributes & attr::kDirectory);
  }
  bool isFile(const Text& path) {
    BasicAttributes attributes;
    return attributesOf(path, &attributes) == 0 && !(attributes.attributes & attr::kDirectory);
  }
  uint32_t informationOf(const Text& path, Links links, FileInformation& out) {
    return windows.getFileInformation(path, links, out);
  }
  // CreateProcessW for a start that is meant to succeed. Wine now and then loses a new process
  // while setting it up and answers ERROR_INTERNAL_ERROR (1359); nothing ran, so that start is
  // tried again. Windows never gives it here, and the fake does not.
  uint32_t startChild(ProcessStart& start, Handle& process) {
    constexpr uint32_t kInternalError = 1359;
    uint32_t error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      error = windows.createProcess(start, process);
      if (error != kInternalError) break;
      std::cerr << "[contract] Wine lost a new process at its start (error 1359); starting again\n";
    }
    return error;
  }
  Bytes contentOf(const Text& path) {
    Bytes bytes = "<unreadable>";
    windows.readFile(path, bytes);
    return bytes;
  }

 private:
  std::unique_ptr<World> world_;

 protected:
  Windows& windows;
  const Text dir;
};

// A whole listing: its first entry, every further one, how it ended and how it closed.
struct Listed {
  uint32_t opened = 0;
  std::vector<FindData> entries;
  uint32_t ended = 0;
  uint32_t closed = 0;

  std::vector<Text> names() const {
    std::vector<Text> out;
    for (const FindData& entry : entries) out.push_back(entry.name);
    return out;
  }
  const FindData* entry(const Text& name) const {
    for (const FindData& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
};

inline Listed listAll(Windows& windows, const Text& pattern, bool extended = false) {
  Listed listed;
  FindData entry;
  std::unique_ptr<Listing> listing;
  listed.opened = extended ? windows.findFirstEx(pattern, entry, listing)
                           : windows.findFirst(pattern, entry, listing);
  if (listed.opened != 0) return listed;
  listed.entries.push_back(entry);
  while ((listed.ended = listing->next(entry)) == 0) listed.entries.push_back(entry);
  listed.closed = listing->close();
  return listed;
}

inline std::vector<std::string> shown(const std::vector<Text>& texts) {
  std::vector<std::string> out;
  for (const Text& text : texts) out.push_back(show(text));
  return out;
}

}  // namespace kestrel::contract
