// The two operations of the driver file: finding the input and settling the
// output name, and clearing a codebook; and one whole run in process.
#include <gtest/gtest.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "talivo.h"

// Checks name resolution and codebook clearing directly, then runs the entry point once in each
// direction on real files. Tests that need files create a TempDir first and an InDirectory after
// it, so reverse destruction leaves the directory before the TempDir object goes. Calls expected
// to end the process run through RunInChild, and the parent compares the status and output that
// come back.
int TalivoMain(int argc, char** argv);

namespace talivo {
namespace {

using testing::ChildResult;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteBytes;

// Works inside the directory for the lifetime of the object, so that names
// are short and relative as a user gives them.
class InDirectory {
 public:
  // The member initializer runs before the body, so previous_ holds the old directory when chdir
  // changes it. With a null buffer, getcwd allocates the result itself.
  explicit InDirectory(const TempDir& dir) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);  // NOLINT: getcwd's buffer comes from malloc
  }
  // A copy would share previous_, and the second destructor would free it again.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char* previous_;
};

const std::string kCodebookLine = "VQ CODEBOOK 2.0\n";
const std::string kPartitioningLine = "VQ PARTITIONING 2.0\n";
const std::string kTrainingSetLine = "VQ TRAINING SET 2.0\n";

struct ExtensionCase {
  // Becomes part of the gtest test name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;  // name, first line
  std::string input;
  // Empty asks AddExtensions to derive the name from the input it found.
  std::string output;
  // In the table, 0 goes with a codebook as input and 1 with a partitioning or a training set.
  int result;
  std::string resolvedInput;
  std::string resolvedOutput;
};

class AddExtensionsTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(AddExtensionsTest, ResolvesInputAndOutput) {
  const ExtensionCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, content] : c.files) WriteBytes(dir / name, content);
  InDirectory inside(dir);
  // AddExtensions rewrites both names in place, so it gets copies of the constant parameter's
  // strings.
  std::string input = c.input;
  std::string output = c.output;
  EXPECT_EQ(AddExtensions(input, output), c.result);
  EXPECT_EQ(input, c.resolvedInput);
  EXPECT_EQ(output, c.resolvedOutput);
}

// The files hold nothing but their first line, which is enough to settle type and names. A derived
// output drops everything from the first dot: "a.b.cb" gives "a" and then "a.pa", not "a.b.pa".
INSTANTIATE_TEST_SUITE_P(
    Table, AddExtensionsTest,
    ::testing::Values(
        ExtensionCase{"CodebookAsGiven", {{"x.cb", kCodebookLine}}, "x.cb", "", 0, "x.cb", "x.pa"},
        ExtensionCase{"CodebookFoundWithCb", {{"x.cb", kCodebookLine}}, "x", "", 0, "x.cb", "x.pa"},
        ExtensionCase{
            "PartitioningFoundWithPa", {{"x.pa", kPartitioningLine}}, "x", "", 1, "x.pa", "x.cb"},
        ExtensionCase{"CbTriedBeforePa",
                      {{"x.cb", kCodebookLine}, {"x.pa", kPartitioningLine}},
                      "x",
                      "",
                      0,
                      "x.cb",
                      "x.pa"},
        ExtensionCase{"TrainingSetGivesCodebookOutput",
                      {{"x.ts", kTrainingSetLine}},
                      "x.ts",
                      "",
                      1,
                      "x.ts",
                      "x.cb"},
        ExtensionCase{
            "DerivedUpToFirstDot", {{"a.b.cb", kCodebookLine}}, "a.b.cb", "", 0, "a.b.cb", "a.pa"},
        ExtensionCase{
            "GivenOutputGetsExtension", {{"x.cb", kCodebookLine}}, "x", "out", 0, "x.cb", "out.pa"},
        ExtensionCase{"GivenExtensionKept",
                      {{"x.pa", kPartitioningLine}},
                      "x",
                      "out.pa",
                      1,
                      "x.pa",
                      "out.pa"}),
    [](const ::testing::TestParamInfo<ExtensionCase>& c) { return std::string(c.param.label); });

TEST(AddExtensions, MissingInputEndsWithGivenName) {
  TempDir dir;
  WriteBytes(dir / "x.ts", kTrainingSetLine);  // not a candidate for "x"'s order
  WriteBytes(dir / "y.cb", "some text\n");     // found, but of no known type
  InDirectory inside(dir);
  for (const std::string name : {"x", "y"}) {
    const ChildResult result = RunInChild([&] {
      std::string input = name;
      std::string output;
      AddExtensions(input, output);
    });
    EXPECT_EQ(result.status, 255);
    // The message carries the name as given, so the rejected candidate y.cb is still reported as
    // "y".
    EXPECT_EQ(result.out, "ERROR: input file " + name + " not found\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(EmptyCodebook, ClearsEntriesInUseOnly) {
  using testing::Entry;
  CODEBOOK codebook = testing::MakeCodebook(2, 1, {{{1, 2}, 3, "a"}, {{-4, 5}, 6, nullptr}});
  IncreaseCodebookSize(codebook, 3);
  codebook.Book[2].Vector[0] = 9;
  codebook.Book[2].Freq = 9;
  // Puts Book[2] beyond the entries in use while its memory stays; the nines in it show whether
  // clearing stops at CodebookSize.
  codebook.CodebookSize = 2;
  EmptyCodebook(codebook);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(testing::Elements(codebook.Book[i], 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(codebook.Book[i].Freq, 0);
  }
  // Clearing zeroes elements and frequency but keeps the name.
  EXPECT_STREQ(codebook.Book[0].Name, "a");
  EXPECT_EQ(codebook.Book[2].Vector[0], 9);
  EXPECT_EQ(codebook.Book[2].Freq, 9);
  EXPECT_EQ(codebook.BlockSizeX, 2);
  FreeCodebook(codebook);
}

// Both directions through the entry point in this process, so that the
// sanitizers see the whole run.
TEST(Entry, BothDirectionsBalanceTheirAllocations) {
  TempDir dir;
  InDirectory inside(dir);
  CODEBOOK trainingSet =
      testing::MakeTrainingSet(1, 2, {{{0, 0}, 1, "p"}, {{10, 10}, 1, "q"}, {{1, 2}, 2, nullptr}});
  CODEBOOK codebook = testing::MakeCodebook(1, 2, {{{1, 1}, 1, nullptr}, {{9, 9}, 1, nullptr}});
  WriteCodebook("t.ts", trainingSet, 0);
  WriteCodebook("c.cb", codebook, 0);
  FreeCodebook(trainingSet);
  FreeCodebook(codebook);

  const ChildResult forward = RunInChild([] {
    char program[] = "anything", ts[] = "t", input[] = "c";
    char* argv[] = {program, ts, input, nullptr};
    // _Exit passes the return value on as the child's status without running exit handlers or
    // static destructors.
    std::_Exit(TalivoMain(3, argv));
  });
  EXPECT_EQ(forward.status, 0);
  EXPECT_EQ(forward.out, "");
  // By squared distance p is nearer to (1,1), 2 against 162, and q to (9,9). The unnamed (1,2) has
  // 1 against 113, so its line is a bare "1".
  EXPECT_EQ(testing::ReadBytes(dir / "c.pa"),
            "VQ PARTITIONING 2.0\n2\n3\n-------------------------------------\n1 p\n2 q\n1\n");

  const ChildResult back = RunInChild([] {
    // The input needs its extension here, because a plain "c" would find c.cb first. The output is
    // named because the derived c.cb already exists and would be refused.
    char program[] = "anything", ts[] = "t", input[] = "c.pa", output[] = "back";
    char* argv[] = {program, ts, input, output, nullptr};
    std::_Exit(TalivoMain(4, argv));
  });
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, "");
  CODEBOOK result;
  ReadCodebook(dir / "back.cb", result);
  // Stops the test on a wrong size, since the lines below index both entries.
  ASSERT_EQ(result.CodebookSize, 2);
  // The vector (1,2) counts twice, so the means are 0.67 and 1.33, and both round to 1.
  EXPECT_EQ(testing::Elements(result.Book[0], 2), (std::vector<int>{1, 1}));  // (0+2)/3, (0+4)/3
  EXPECT_EQ(result.Book[0].Freq, 3);
  EXPECT_EQ(testing::Elements(result.Book[1], 2), (std::vector<int>{10, 10}));
  FreeCodebook(result);
}

}  // namespace
}  // namespace talivo
