/*
 * Runs deid_file end to end on the fixture file inside a temporary folder. One call succeeds, and
 * the test checks the returned output name, the bytes written, the file mode and the held report
 * rows. A table of failing calls follows, and each must name its step (Read, Write or Deid) and
 * its message. The file named "taken" is written first so that one case hits an existing target;
 * the closing checks show that a failure leaves that target untouched and creates no new file.
 */
#include "kiv/context/deid_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "deid_fixture.hpp"
#include "test_support.hpp"

namespace kiv::context {
namespace {

namespace fs = std::filesystem;
using Step = DeidFileError::Step;

// Reads the whole file in binary so the bytes can be compared exactly with deid_dcm's output.
std::string read(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

constexpr std::string_view kProfile = R"(
version: 1
dicom:
  filenames:
    - input-regex: ^(?P<stem>.*)\.dcm$
      output: '{stem}_{PatientID}.dcm'
  fields:
    - name: PatientID
      replace-with: P7
    - name: AccessionNumber
      remove: true
)";

// What the file's own caller would get: the bytes of deid_dcm, the held rows
// and the rule's name; each failing step named, and nothing left behind.
TEST(DeidFile, WritesWhatDeidDcmGivesOrNamesTheStepThatFailed) {
  testing::TempDir dir;
  const std::string input = testing::deid_fixture_file();
  testing::write_file(dir.path / "in.dcm", input);
  testing::write_file(dir.path / "taken", "mine");
  Context ctx;
  ASSERT_TRUE(ctx.deid_profile(kProfile));

  deid::DeidReport rows;
  // The second field is the name the filename rule sees. "a/in.dcm" yields "in_P7.dcm", so the
  // rule matches only the last path segment: stem "in" plus the replaced PatientID.
  auto name = deid_file(ctx, {(dir.path / "in.dcm").string(), "a/in.dcm", (dir.path / "out").string(), 0640}, &rows);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "in_P7.dcm");
  EXPECT_EQ(read(dir.path / "out"), *ctx.profile->deid_dcm(input));
  struct stat info{};
  ASSERT_EQ(::stat((dir.path / "out").c_str(), &info), 0);
  // Checks only that no permission bit outside 0640 is set, since the process umask may clear more
  // bits than were asked for.
  EXPECT_EQ(info.st_mode & 0777 & ~0640u, 0u);
  ASSERT_EQ(rows.size(), 1u);  // AccessionNumber, which the file lacks, gives none
  EXPECT_EQ(rows[0].path, "PatientID");
  EXPECT_EQ(rows[0].value_after, "P7");

  Context hashing;
  // PatientBirthDate is a DA element, and its hashed value then fails to parse as DA, as the
  // Deid-step case's message shows.
  ASSERT_TRUE(hashing.deid_profile("version: 1\ndicom:\n  fields:\n    - name: PatientBirthDate\n      hash: true\n"));
  struct Case {
    const Context* ctx;
    std::string source, target;
    Step step;
    std::string message;
  };
  const Case cases[] = {
      {&ctx, "missing.dcm", "out2", Step::Read, "No such file or directory (os error 2)"},
      {&ctx, "in.dcm", "taken", Step::Write, "File exists"},
      {&ctx, "in.dcm", "no/such/folder/out", Step::Write, "No such file or directory"},
      {&hashing, "in.dcm", "out3", Step::Deid, "Failed to apply hash action: (0010,0030): 5f5d421b9fb6ce8b cannot be parsed as DA"},
  };
  for (const Case& c : cases) {
    // The rows pointer may be null when no report is wanted.
    auto failed = deid_file(*c.ctx, {(dir.path / c.source).string(), "in.dcm", (dir.path / c.target).string(), 0644}, nullptr);
    ASSERT_FALSE(failed) << c.target;
    EXPECT_EQ(failed.error().step, c.step) << c.target;
    EXPECT_EQ(failed.error().message, c.message) << c.target;
  }
  EXPECT_EQ(read(dir.path / "taken"), "mine");
  EXPECT_FALSE(fs::exists(dir.path / "out2"));
  EXPECT_FALSE(fs::exists(dir.path / "out3"));
}

}  // namespace
}  // namespace kiv::context
