// The resource section of a real program (the platform's tests, built with
// resources of their own) replaced by a larger and a smaller content: the
// binutils read the same section back, and the program still runs.
#include "tools/publish/elf_section_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/common/temp_folder.h"

namespace {

// The section both tests rewrite; the refusal cases also try .text and a section the program
// lacks.
constexpr char kSection[] = ".installer_resources";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Owner read, write and execute, so the test can run the rewritten program as well as hand it to
// objcopy and readelf.
void WriteProgram(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
  boost::filesystem::permissions(path, boost::filesystem::owner_all);
}

// Reads all of the child's output before pclose, with standard error merged into it. Returns the
// exit status, or -1 when the pipe cannot be opened or the child did not exit normally, as when a
// signal ends it.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char buffer[4096];
  size_t got = 0;
  output->clear();
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output->append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ElfSectionWriterTest, AGrownOrShrunkSectionLeavesAProgramThatRuns) {
  const std::vector<uint8_t> own = ReadBytes(INSTALLER_PROGRAM_WITH_RESOURCES);
  TempFolder folder;
  // 10 bytes shrink the section and 300001 bytes grow it; the i % 253 pattern differs from a plain
  // fill, so a shifted or cut copy fails the comparison.
  for (size_t size : {size_t{10}, size_t{300001}}) {
    std::vector<uint8_t> content(size);
    for (size_t i = 0; i < size; ++i)
      content[i] = static_cast<uint8_t>(i % 253);
    std::vector<uint8_t> image = own;
    std::string why;
    ASSERT_TRUE(ReplaceElfSection(&image, kSection, content, &why)) << why;
    std::vector<uint8_t> read_back;
    ASSERT_TRUE(ElfSectionContent(image, kSection, &read_back, &why)) << why;
    EXPECT_EQ(read_back, content);

    const std::string program = folder.Join("program");
    const std::string dumped = folder.Join("dumped");
    WriteProgram(program, image);
    std::string output;
    // objcopy must find the same section at the same place as ElfSectionContent: it exits 0 and
    // dumps exactly the written content.
    ASSERT_EQ(
        RunCommand("objcopy --dump-section " + std::string(kSection) + "=" +
                       dumped + " " + program + " " + folder.Join("copy"),
                   &output),
        0)
        << output;
    EXPECT_EQ(ReadBytes(dumped), content) << size;
    // Standard output goes to /dev/null, so only readelf's warnings reach output, and there must
    // be none.
    EXPECT_EQ(RunCommand("readelf -S -W " + program + " >/dev/null", &output),
              0);
    EXPECT_EQ(output, "") << "readelf complains about the layout";
    // Running the rewritten program shows that it still loads and starts; listing one test group
    // is enough to prove that.
    ASSERT_EQ(RunCommand(program + " --gtest_list_tests "
                                   "--gtest_filter=ResourceBlockTest.*",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("WhatIsWrittenIsReadBack"), std::string::npos);
  }
}

TEST(ElfSectionWriterTest, RefusesWhatItCannotReplaceSafely) {
  const std::vector<uint8_t> own = ReadBytes(INSTALLER_PROGRAM_WITH_RESOURCES);
  struct Case {
    std::vector<uint8_t> image;
    const char* section;
    const char* why;
  } cases[] = {
      {own, ".text", "its section .text is loaded with the program"},
      {own, ".nothing", "it has no section .nothing"},
      {{'#', '!', '/', 'b', 'i', 'n'}, kSection, "it is not an ELF file"},
      {std::vector<uint8_t>(own.begin(), own.begin() + 4096), kSection,
       "a loaded segment lies outside the file"},
  };
  // Each refusal must give its exact reason and leave the image equal to the copy taken before the
  // call. The last case keeps only the first 4096 bytes, so the segments its headers describe end
  // past the file.
  for (Case& c : cases) {
    const std::vector<uint8_t> before = c.image;
    std::string why;
    EXPECT_FALSE(ReplaceElfSection(&c.image, c.section, {1, 2, 3}, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_TRUE(c.image == before) << "a refused image was changed";
  }
}

}  // namespace
