#include "base/OstrelParameters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;

namespace {

struct TCall {
  int32_t Option;
  bool HasArgument;
  std::string Argument;
  TSeparateArgs Separate;
  bool operator==(const TCall&) const = default;
};

void Record(int32_t option, bool hasArgument, const std::string& argument,
            const TSeparateArgs& separate, void* data) {
  static_cast<std::vector<TCall>*>(data)->push_back({option, hasArgument, argument, separate});
}

TSeparateArgs Sep(std::initializer_list<std::string> items) {
  TSeparateArgs r;
  int i = 1;
  for (const std::string& s : items) r[i++] = s;
  return r;
}

// Options: h, v (akNone); a (akNone); b (akRequired); --size (akSeparate2);
// --out (akRequired); --verbose (akOptional); --help (akNone).
const std::vector<TOption> Table = {
    {'h', "", TOptionArgumentKind::akNone},
    {'v', "", TOptionArgumentKind::akNone},
    {'a', "", TOptionArgumentKind::akNone},
    {'b', "", TOptionArgumentKind::akRequired},
    {0, "size", TOptionArgumentKind::akSeparate2},
    {0, "out", TOptionArgumentKind::akRequired},
    {0, "verbose", TOptionArgumentKind::akOptional},
    {0, "help", TOptionArgumentKind::akNone},
    {'r', "req", TOptionArgumentKind::akRequired},
};

struct TResult {
  std::vector<TCall> Calls;
  std::vector<std::string> Rest;  // the list after parsing, without entry 0
  std::string Error;              // "Class: message" when it raised
};

TResult ParseArgs(std::vector<std::string> args, bool onlyKnown,
            const std::vector<TOption>& table = Table) {
  TParameters params;
  params.Add("/usr/bin/prog");
  for (const std::string& a : args) params.Add(a);
  TResult r;
  try {
    params.Parse(std::span<const TOption>(table), Record, &r.Calls, onlyKnown);
  } catch (const EInvalidParams& e) {
    r.Error = std::string(e.ClassName()) + ": " + e.Message();
  }
  for (int64_t i = 1; i < params.Count(); ++i) r.Rest.push_back(params[i]);
  return r;
}

TEST(OstrelParameters, StrictTable) {
  struct TCase {
    std::vector<std::string> Args;
    std::vector<TCall> Calls;
    std::vector<std::string> Rest;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      // combined short options
      {{"-hv"}, {{0, false, "", {}}, {1, false, "", {}}}, {}, ""},
      {{"-ab=5"}, {{2, false, "", {}}, {3, true, "5", {}}}, {}, ""},
      {{"-b", "7", "file"}, {{3, true, "7", {}}}, {"file"}, ""},
      {{"-ba"},
       {},
       {"-ba"},
       "EMissingOptionArgument: Missing argument for short option -b; when combining short "
       "options only the last option can have an argument"},
      // separate arguments
      {{"--size", "10", "20", "x"}, {{4, false, "", Sep({"10", "20"})}}, {"x"}, ""},
      {{"--size=10"},
       {},
       {},
       "EExcessiveOptionArgument: Option --size requires 2 arguments, you cannot give them using "
       "the form --option=argument, you must give all the arguments as separate parameters"},
      {{"--size", "10"},
       {},
       {},
       "EMissingOptionArgument: Not enough arguments for option --size, this option needs 2 "
       "arguments but we have only 1"},
      // required arguments: next entry whatever it looks like, or after '='
      {{"--out", "-x"}, {{5, true, "-x", {}}}, {}, ""},
      {{"--out=a=b"}, {{5, true, "a=b", {}}}, {}, ""},
      {{"--out"}, {}, {}, "EMissingOptionArgument: Missing argument for option --out"},
      {{"-r"}, {}, {}, "EMissingOptionArgument: Missing argument for option -r"},
      // optional arguments exist only after '='
      {{"--verbose="}, {{6, true, "", {}}}, {}, ""},
      {{"--verbose", "x"}, {{6, false, "", {}}}, {"x"}, ""},
      {{"--help=1"}, {}, {}, "EExcessiveOptionArgument: Excessive argument for option --help"},
      {{"-h=1"}, {}, {}, "EExcessiveOptionArgument: Excessive argument for option -h"},
      // not options
      {{"-", "file.png", "-h"}, {{0, false, "", {}}}, {"-", "file.png"}, ""},
      {{"--=x"}, {}, {"--=x"}, "EInvalidParams: Invalid empty parameter \"--=x\""},
      {{"-=x"}, {}, {"-=x"}, "EInvalidParams: Invalid empty parameter \"-=x\""},
      {{"--nope"}, {}, {"--nope"}, "EInvalidLongOption: Invalid long option \"--nope\""},
      {{"--HELP"}, {}, {"--HELP"}, "EInvalidLongOption: Invalid long option \"--HELP\""},
      {{"-hx"},
       {},
       {"-hx"},
       "EInvalidShortOption: Invalid short option character \"x\" in parameter \"-hx\""},
      {{std::string("-\0", 2)},
       {},
       {std::string("-\0", 2)},
       std::string("EInvalidShortOption: Invalid short option character \"#0 (null char)\" in "
                   "parameter \"-") + '\0' + "\""},
      // "--" ends parsing and is removed in the strict mode
      {{"-h", "--", "-v", "--nope"}, {{0, false, "", {}}}, {"-v", "--nope"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TResult r = ParseArgs(c.Args, false);
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(r.Calls, c.Calls);
    EXPECT_EQ(r.Rest, c.Rest);
  }
}

TEST(OstrelParameters, TolerantThenStrict) {
  TParameters params;
  for (const char* s : {"prog", "-xyz", "--unknown", "-h", "--", "-v"}) params.Add(s);
  std::vector<TCall> calls;
  params.Parse(std::span<const TOption>(Table), Record, &calls, true);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Option, 0);
  EXPECT_EQ(params.Text(), "prog\n-xyz\n--unknown\n--\n-v\n");
  // The tolerant mode leaves combined short options alone even when they are known.
  EXPECT_EQ(ParseArgs({"-hv"}, true).Rest, std::vector<std::string>{"-hv"});
  // A later strict pass reports what the tolerant pass left.
  try {
    params.Parse(std::span<const TOption>(Table), Record, &calls, false);
    FAIL();
  } catch (const EInvalidShortOption& e) {
    EXPECT_EQ(e.Message(), "Invalid short option character \"x\" in parameter \"-xyz\"");
    EXPECT_EQ(ExceptionMessageText(e), e.Message());
  }
}

TEST(OstrelParameters, EarlierOptionsAreAlreadyHandledWhenAnErrorIsFound) {
  TResult r = ParseArgs({"-h", "a.png", "--out"}, false);
  EXPECT_EQ(r.Error, "EMissingOptionArgument: Missing argument for option --out");
  EXPECT_EQ(r.Calls.size(), 1u);
  EXPECT_EQ(r.Rest, std::vector<std::string>{"a.png"});
}

TEST(OstrelParameters, HighAndIsPresent) {
  TParameters params;
  params.Add("--help");
  EXPECT_EQ(params.High(), 0);
  EXPECT_FALSE(params.IsPresent({"--help"}));
  params.Add("-V");
  EXPECT_EQ(params.High(), 1);
  EXPECT_TRUE(params.IsPresent({"--version", "-V"}));
  EXPECT_FALSE(params.IsPresent({"-v"}));
  TSeparateArgs s;
  EXPECT_THROW(s[0], ERangeError);
  EXPECT_THROW(s[10], ERangeError);
}

TEST(OstrelParameters, GlobalFromArgv) {
  const char* argv[] = {"/bin/prog", "a", "--b"};
  InitializeOstrelParameters(3, argv);
  EXPECT_EQ(Parameters().High(), 2);
  EXPECT_EQ(Parameters()[2], "--b");
  FinalizeOstrelParameters();
  // On first use the list comes from the process's own command line.
  EXPECT_GE(Parameters().Count(), 1);
  FinalizeOstrelParameters();
}

}  // namespace
