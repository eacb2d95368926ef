// The node-class generator's diagnostics: a description with an error stops the build with the
// description's file and line and a message naming the problem; a good one generates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../files/OstrelFilesTestSupport.h"

namespace {

// The outcome of one generator run. Status is 0 only for a run that succeeded; Output is what a
// failing test prints to show why.
struct TRun {
  int Status;
  std::string Output;
};

// Runs the generator on `description` (written to a file of a fresh directory).
TRun Generate(const std::string& description, ostrel::files_tests::TTempDir& dir) {
  // The tests rebuild this path as dir.Name + "nodes.txt" to match the diagnostics, so the file
  // name must stay the same in both places.
  const std::string input = dir.File("nodes.txt", description);
  // The single quotes keep a path with spaces as one argument. The pipe carries standard output
  // only, so 2>&1 is needed to bring standard error into Output too.
  const std::string command = std::string("'") + OSTREL_PYTHON + "' '" + OSTREL_X3D_GENERATOR + "' '" + input +
                              "' '" + dir.Name + "out' 2>&1";
  // Starting at -1 makes a pipe that cannot be opened look like a failed run with empty Output: a
  // test expecting success fails on the status, one expecting an error fails on the absent
  // message.
  TRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.Output.append(buffer, n);
  // The output is read to its end first, so the generator is not left blocked on a full pipe.
  // pclose returns a wait status, not the plain exit code (on Linux, exit code 1 arrives as 256),
  // so callers compare it with 0 only.
  run.Status = pclose(pipe);
  return run;
}

// A good description of three classes; `extra` is added at the end of the type lines.
std::string Description(const std::string& rows, const std::string& registers = "register\tRegisterTestNodes\tTBoxNode\n") {
  return "# test\n"
         "type\tX3DNode\tTAbstractNode\tTX3DNode\tabstract\tchange \"None\"\n"
         "\tmetadata\tTSFNode\tinputOutput\tNULL\t-\tclasses TAbstractNode\t-\n"
         "\n"
         "type\tBox\tTBoxNode\tTAbstractNode\tcontainer \"geometry\"\n"
         "\tsize\tTSFVec3f\tinitializeOnly\t2 2 2\t\"Geometry\"\t-\tget, set\n" +
         rows + "\n" + registers;
}

}  // namespace

TEST(X3DNodeGenerator, GoodDescriptionGenerates) {
  ostrel::files_tests::TTempDir dir;
  TRun run = Generate(Description("\tmode\tTSFStringEnum\tinputOutput\t\"B\"\t-\tnames \"A\" \"B\"\tget\n"
                                  "\ttouched\tTSFBoolEvent\toutputOnly\t-\t-\tondemand\t-\n"),
                      dir);
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::ifstream header(dir.Name + "out/x3d/nodes/X3DNodesGenerated.h");
  std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("class TBoxNode : public TAbstractNode"), std::string::npos);
  EXPECT_NE(text.find("TSFVec3f* FdSize = nullptr;"), std::string::npos);
  EXPECT_NE(text.find("TX3DOnDemandEvent<TSFBoolEvent> EventTouched;"), std::string::npos);
  EXPECT_NE(text.find("void RegisterTestNodes();"), std::string::npos);
  // Even this small description must give all eight numbered parts.
  for (int part = 1; part <= 8; ++part)
    EXPECT_TRUE(std::filesystem::exists(dir.Name + "out/x3d/nodes/X3DNodesGenerated" + std::to_string(part) + ".cpp"));
}

TEST(X3DNodeGenerator, BadDescriptionsNameTheirFileAndLine) {
  struct TCase {
    const char* Name;
    std::string Description;
    int Line;
    const char* Message;
  };
  const TCase cases[] = {
      {"unknown field class", Description("\tdepth\tTSFVec9f\tinputOutput\t0\t-\t-\t-\n"), 7,
       "unknown class TSFVec9f"},
      {"default the class cannot parse", Description("\tdepth\tTSFFloat\tinputOutput\tabc\t-\t-\t-\n"), 7,
       "'abc' is not a number"},
      {"vector default of the wrong size", Description("\tcenter\tTSFVec3f\tinputOutput\t0 0\t-\t-\t-\n"), 7,
       "must be 3 numbers"},
      {"duplicate field in the parent chain", Description("\tmetadata\tTSFNode\tinputOutput\tNULL\t-\tclasses TAbstractNode\t-\n"),
       7, "metadata is declared again in TBoxNode: TAbstractNode already declares it at line 3"},
      {"unknown parent", Description("type\tCone\tTConeNode\tTNoSuchNode\n"), 7, "unknown parent class TNoSuchNode"},
      {"enum default not among the names",
       Description("\tmode\tTSFStringEnum\tinputOutput\t\"C\"\t-\tnames \"A\" \"B\"\t-\n"), 7,
       "enum default 'C' is not among the names \"A\" \"B\""},
      {"unknown allowed class", Description("\tchild\tTSFNode\tinputOutput\tNULL\t-\tclasses TNoNode\t-\n"), 7,
       "unknown class TNoNode in classes"},
      {"unknown change kind", Description("\tdepth\tTSFFloat\tinputOutput\t0\t\"Sometimes\"\t-\t-\n"), 7,
       "unknown change kind \"Sometimes\""},
      {"a field declared twice in one type", Description("\tsize\tTSFFloat\tinputOutput\t0\t-\t-\t-\n"), 7,
       "TBoxNode declares size twice (first at line 6)"},
      {"an event with a default", Description("\ttouched\tTSFBoolEvent\toutputOnly\tTRUE\t-\t-\t-\n"), 7,
       "an event has no default"},
      {"an event with a note but ondemand", Description("\ttouched\tTSFBoolEvent\toutputOnly\t-\t-\tweak\t-\n"), 7,
       "notes (but ondemand)"},
      {"a field made on demand", Description("\tdepth\tTSFFloat\tinputOutput\t0\t-\tondemand\t-\n"), 7,
       "ondemand is a note of events"},
      {"a row of six columns", Description("\tdepth\tTSFFloat\tinputOutput\t0\t-\t-\n"), 7, "a row has 7 columns"},
      {"a class registered twice", Description("", "register\tRegisterA\tTBoxNode\nregister\tRegisterB\tTBoxNode\n"),
       9, "class TBoxNode is registered twice (first at line 8)"},
      {"an abstract class registered", Description("", "register\tRegisterA\tTAbstractNode\n"), 8,
       "abstract class TAbstractNode cannot be registered"},
      {"a class in no register line", Description("type\tCone\tTConeNode\tTAbstractNode\n"), 7,
       "class TConeNode is in no register line"},
      {"a template argument of the wrong kind",
       Description("type\t-\tTAbstractTNode\tTAbstractNode\tabstract\ttemplate TField\n"
                   "\tvalue\tTField\tinputOutput\tempty\t-\t-\t-\n"
                   "type\tCone\tTConeNode\tTAbstractTNode<TSFFloatEvent>\n",
                   "register\tR\tTBoxNode\tTConeNode\n"),
       9, "template argument TSFFloatEvent of TField: value is inputOutput, so it needs a field class"},
      {"a class template serving some versions",
       Description("type\t-\tTAbstractTNode\tTAbstractNode\tabstract\ttemplate TField\tversions >1\n"), 7,
       "a class template takes no versions, bbox or vrml1children attribute"},
      {"a default line naming no inherited field", Description("type\tCone\tTConeNode\tTBoxNode\ndefault\tdepth\t1\n",
       "register\tR\tTBoxNode\tTConeNode\n"), 8, "default names depth, which no ancestor of TConeNode declares"},
  };
  for (const TCase& c : cases) {
    // Declared inside the loop so that the check for an absent header cannot meet another case's
    // output.
    ostrel::files_tests::TTempDir dir;
    TRun run = Generate(c.Description, dir);
    EXPECT_NE(run.Status, 0) << c.Name;
    const std::string expected = dir.Name + "nodes.txt:" + std::to_string(c.Line) + ": error: ";
    EXPECT_NE(run.Output.find(expected), std::string::npos) << c.Name << ": " << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << c.Name << ": " << run.Output;
    // A rejected description must leave no header behind, even when the error comes as late as the
    // register lines.
    EXPECT_FALSE(std::filesystem::exists(dir.Name + "out/x3d/nodes/X3DNodesGenerated.h")) << c.Name;
  }
}

TEST(X3DNodeGenerator, TheEngineDescriptionIsSound) {
  ostrel::files_tests::TTempDir dir;
  std::ifstream in(OSTREL_X3D_DESCRIPTION);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The description is run as a copy in the temporary directory, so the results land there too.
  TRun run = Generate(text, dir);
  EXPECT_EQ(run.Status, 0) << run.Output;
  // Success must also be silent: since Output includes standard error, even a warning with status
  // 0 fails here.
  EXPECT_EQ(run.Output, "");
}
