// The process's command line as an editable list of strings, and an option parser over it.
//
// The parser removes from the list every option it recognises, with the option's arguments,
// and calls the caller's callback once per option; what remains (file names, unknown options
// in the tolerant mode, everything after "--") is left for the program. Several passes over
// the same list are usual: the window layer first takes out its standard options in the
// tolerant mode, which leaves unknown options in place, then the program parses its own in
// the strict mode, which rejects anything unknown, and reads the remaining file names.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <initializer_list>

#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

// Any error in the command line. Each message is a complete sentence, shown to the user as
// it is (ExceptionMessageText shows the message alone).
OSTREL_DECLARE_EXCEPTION(EInvalidParams, EShortErrorMessage);
OSTREL_DECLARE_EXCEPTION(EInvalidShortOption, EInvalidParams);
OSTREL_DECLARE_EXCEPTION(EInvalidLongOption, EInvalidParams);
OSTREL_DECLARE_EXCEPTION(EWrongOptionArgument, EInvalidParams);
OSTREL_DECLARE_EXCEPTION(EExcessiveOptionArgument, EWrongOptionArgument);
OSTREL_DECLARE_EXCEPTION(EMissingOptionArgument, EWrongOptionArgument);

// What an option takes after it.
enum class TOptionArgumentKind : int32_t {
  akNone = 0,      // nothing
  akOptional = 1,  // an argument only in the form option=argument
  akRequired = 2,  // one argument: after "=" or as the next parameter
  akSeparate2 = 3, // kind - 1 arguments (2 .. 9), each a separate following parameter
  akSeparate3 = 4,
  akSeparate4 = 5,
  akSeparate5 = 6,
  akSeparate6 = 7,
  akSeparate7 = 8,
  akSeparate8 = 9,
  akSeparate9 = 10,
};

// The number of separate arguments of a kind (kind - 1; meaningful for akSeparate2 .. 9).
constexpr int32_t SeparateArgsCount(TOptionArgumentKind kind) {
  return static_cast<int32_t>(kind) - 1;
}

// One row of the caller's option table.
struct TOption {
  char Short = 0;        // the short form's character; 0: no short form
  std::string Long;      // the long form without the leading dashes; empty: no long form
  TOptionArgumentKind Argument = TOptionArgumentKind::akNone;
};

// The separate arguments of an option, indexed 1 to 9; entries beyond the option's count
// are empty. Indexing outside 1..9 raises ERangeError.
class TSeparateArgs {
public:
  std::string& operator[](int i) {
    if (i < 1 || i > 9) RaiseRangeError();
    return FItems[static_cast<size_t>(i - 1)];
  }
  const std::string& operator[](int i) const {
    if (i < 1 || i > 9) RaiseRangeError();
    return FItems[static_cast<size_t>(i - 1)];
  }
  bool operator==(const TSeparateArgs&) const = default;

private:
  std::array<std::string, 9> FItems;
};

// All nine entries empty.
extern const TSeparateArgs EmptySeparateArgs;

// Called once per recognised option: its row in the option table, whether an argument was
// given (always false for the separate kinds), the argument, the separate arguments and
// the caller's data pointer.
using TOptionCallback = void (*)(int32_t OptionNum, bool HasArgument, const std::string& Argument,
                                 const TSeparateArgs& SeparateArgs, void* Data);

// The command line: entry 0 is the program's path as the system gave it, entries 1 .. High
// the arguments in order. Comparisons are case-sensitive.
class TParameters : public TOstrelStringList {
  OSTREL_CLASS(TParameters, TOstrelStringList)
public:
  TParameters() = default;

  // Count - 1: the index of the last argument (0 when there are none; -1 for an empty list).
  int32_t High() const { return static_cast<int32_t>(Count() - 1); }
  // True when an entry 1 .. High equals one of `names` exactly; entry 0 is never looked at.
  bool IsPresent(std::initializer_list<std::string_view> names) const;
  bool IsPresent(std::span<const std::string> names) const;

  // Parses the options of the table, from entry 1 on. Recognised options and their
  // arguments are deleted and passed to `callback`; parsing stops at "--" (deleted in the
  // strict mode, kept in the tolerant one). `onlyKnown` selects the tolerant mode: unknown
  // options and combined short options ("-xyz") stay in the list; otherwise they raise.
  // Raises the errors declared above, at the moment each is found: options handled before
  // it have already been deleted and passed to the callback.
  void Parse(std::span<const TOption> options, TOptionCallback callback, void* data,
             bool onlyKnown);
  void Parse(std::initializer_list<TOption> options, TOptionCallback callback, void* data,
             bool onlyKnown) {
    Parse(std::span<const TOption>(options.begin(), options.size()), callback, data, onlyKnown);
  }
  void Parse(const TOption* options, int32_t optionsCount, TOptionCallback callback, void* data,
             bool onlyKnown) {
    Parse(std::span<const TOption>(options, options ? static_cast<size_t>(optionsCount) : 0),
          callback, data, onlyKnown);
  }
};

// The one global command line. Filled by InitializeOstrelParameters, or on first use from
// /proc/self/cmdline.
TParameters& Parameters();

// Fills Parameters with argv[0 .. argc - 1] (the program's main passes its arguments).
void InitializeOstrelParameters(int argc, const char* const* argv);
// Fills Parameters from /proc/self/cmdline (leaves it empty when that cannot be read).
void InitializeOstrelParameters();
// Frees Parameters (a later use fills it again from /proc/self/cmdline).
void FinalizeOstrelParameters();

}  // namespace ostrel
