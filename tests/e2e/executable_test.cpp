// What ships: the built VelmoraKestrel.exe itself, read from its PE headers (objdump) and
// through Windows' own resource calls (resource_probe.exe under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "e2e_support.h"

#ifndef KESTREL_MINGW_OBJDUMP
// Fallback when the build defines no objdump path: the bare name is looked up through PATH by the
// shell that popen starts.
#define KESTREL_MINGW_OBJDUMP "x86_64-w64-mingw32-objdump"
#endif

namespace kestrel::e2e {
namespace {

// Returns objdump's text with stderr merged in, so an error message from the tool shows up in the
// caller's failure output. The tool's exit status is not looked at; the caller's search for the
// file format line has to catch a failed dump. Empty when the pipe cannot be opened.
std::string privateHeaders(const fs::path& exe) {
  std::string command = std::string(KESTREL_MINGW_OBJDUMP) + " -p '" + exe.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Gives the hex digits as text, leading zeros included, hence comparisons such as "020b"; empty
// when nothing matches. Anchoring at a line start keeps a name from matching the tail of a longer
// one. The name goes into the pattern unescaped.
std::string headerValue(const std::string& headers, const std::string& name) {
  std::smatch match;
  std::regex line("(^|\n)" + name + "\\s+([0-9a-fA-F]+)");
  return std::regex_search(headers, match, line) ? match[2].str() : std::string();
}

TEST(Executable, IsAHardenedWindowlessPe32PlusImportingOnlyBaseDlls) {
  const fs::path exe = windowsBuild().launcher();
  const std::string headers = privateHeaders(exe);
  ASSERT_NE(headers.find("file format pei-x86-64"), std::string::npos) << headers;

  EXPECT_EQ(headerValue(headers, "Magic"), "020b") << "PE32+";
  EXPECT_EQ(headerValue(headers, "Subsystem"), "00000002") << "Windows GUI";
  // The flags are tested bit by bit so that others may be set as well: 00000160 would pass all
  // three checks, being 0x0100 + 0x0040 + 0x0020. If the field is missing, stoul throws on the
  // empty string and the test fails there.
  const unsigned long characteristics =
      std::stoul(headerValue(headers, "DllCharacteristics"), nullptr, 16);
  EXPECT_EQ(characteristics & 0x0020, 0x0020u) << "HIGH_ENTROPY_VA";
  EXPECT_EQ(characteristics & 0x0040, 0x0040u) << "DYNAMIC_BASE";
  EXPECT_EQ(characteristics & 0x0100, 0x0100u) << "NX_COMPAT";

  std::set<std::string> imported;
  std::regex dll("DLL Name: (\\S+)");
  for (auto it = std::sregex_iterator(headers.begin(), headers.end(), dll);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1].str();
    // DLL names are case-insensitive on Windows, so they are lowered before comparing. The
    // unsigned char parameter matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    imported.insert(name);
  }
  EXPECT_TRUE(imported.contains("kernel32.dll"));
  // An allow list: kernel32 must be there, the other two may be, and any further import fails by
  // name.
  for (const std::string& name : imported)
    EXPECT_TRUE(name == "kernel32.dll" || name == "advapi32.dll" || name == "msvcrt.dll")
        << "imports " << name;

  EXPECT_LT(fs::file_size(exe), 512u * 1024u);
}

TEST(Executable, CarriesItsVersionBlockAndIconAndNoManifest) {
  Installation installation;
  const fs::path report = installation.runDir() / "resources.txt";
  ASSERT_EQ(WineSession::instance().run(windowsBuild().resourceProbe(),
                                        {windowsPath(installation.exe()), windowsPath(report)}),
            0);
  std::map<std::string, std::string> found;
  for (const std::string& line : splitLines(readFile(report))) {
    size_t space = line.find(' ');
    std::string value = line.substr(space + 1);
    // For string.* keys the text up to the first colon is dropped, so "x:1.1.17" is kept as
    // "1.1.17"; other values keep their colons.
    if (size_t colon = value.find(':'); colon != std::string::npos && line.starts_with("string."))
      value = value.substr(colon + 1);
    found[line.substr(0, space)] = value;
  }

  const std::map<std::string, std::string> expected{
      {"fileVersion", "1.1.17.0"},
      {"translation", "040904b0"},
      {"string.CompanyName", "Velmora"},
      {"string.FileDescription", "Velmora Kestrel launcher"},
      {"string.FileVersion", "1.1.17"},
      {"string.InternalName", "VelmoraKestrel"},
      {"string.OriginalFilename", "VelmoraKestrel.exe"},
      {"string.ProductName", "Velmora Kestrel"},
      {"string.ProductVersion", "1.1.17_#038c37d"},
      {"RT_GROUP_ICON", "1"},
      {"RT_MANIFEST", "0"},
      {"iconLoads", "yes"},
  };
  // Indexing found inserts an empty string for a key the report lacks, so an absent entry fails as
  // a mismatch under its own name.
  for (const auto& [key, value] : expected) EXPECT_EQ(found[key], value) << key;
  EXPECT_NE(found["RT_ICON"], "0");
}

}  // namespace
}  // namespace kestrel::e2e
