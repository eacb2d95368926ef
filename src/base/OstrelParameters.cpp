/*
 * Holds the program's command line as a global list and parses options out of it. Parse walks the
 * list from index 1, matches entries against a table of options, removes those it recognises
 * together with their arguments, and reports each through a callback with its row number. What
 * remains is for the program itself. The list is filled from a given argv or, on first use, from
 * the system's record of the process's command line.
 */
#include "base/OstrelParameters.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace ostrel {

const TSeparateArgs EmptySeparateArgs{};

namespace {

std::unique_ptr<TParameters>& GlobalParameters() {
  static std::unique_ptr<TParameters> p;
  return p;
}

// One entry split into the option name and its "=argument".
struct TSplit {
  std::string Name;
  bool HasArgument = false;
  std::string Argument;
};

// `dashes` leading dashes are skipped; the name ends at the first '='.
TSplit SplitEntry(const std::string& entry, size_t dashes) {
  TSplit r;
  size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    r.Name = entry.substr(dashes);
  } else {
    r.Name = entry.substr(dashes, eq - dashes);
    r.HasArgument = true;
    r.Argument = entry.substr(eq + 1);
  }
  if (r.Name.empty())
    throw EInvalidParams("Invalid empty parameter \"" + entry + "\"");
  return r;
}

// The row whose short form is `c`; -1 when unknown in the tolerant mode (strict raises).
int32_t FindShort(std::span<const TOption> options, char c, const std::string& entry,
                  bool onlyKnown) {
  // Character 0 never matches, not even a row whose Short is 0.
  if (c != 0)
    for (size_t i = 0; i < options.size(); ++i)
      if (options[i].Short == c) return static_cast<int32_t>(i);
  if (onlyKnown) return -1;
  std::string shown = c == 0 ? std::string("#0 (null char)") : std::string(1, c);
  throw EInvalidShortOption(
      Format("Invalid short option character \"%s\" in parameter \"%s\"", shown, entry));
}

}  // namespace

// Compares whole entries and skips index 0, the program's name; "--size=3" is not found by asking
// for "--size".
bool TParameters::IsPresent(std::initializer_list<std::string_view> names) const {
  for (int64_t i = 1; i < Count(); ++i)
    for (std::string_view n : names)
      if ((*this)[i] == n) return true;
  return false;
}

bool TParameters::IsPresent(std::span<const std::string> names) const {
  for (int64_t i = 1; i < Count(); ++i)
    for (const std::string& n : names)
      if ((*this)[i] == n) return true;
  return false;
}

// Options are reported as they are met, so when a later entry raises, earlier callbacks have
// already run and their entries are already removed.
void TParameters::Parse(std::span<const TOption> options, TOptionCallback callback, void* data,
                        bool onlyKnown) {
  int64_t p = 1;
  std::vector<int32_t> pending;
  while (p <= High()) {
    const std::string entry = (*this)[p];
    if (entry == "--") {
      // Strict parsing removes the marker and leaves what follows untouched; tolerant parsing
      // keeps it, so a later pass over the same list still stops here.
      if (!onlyKnown) Delete(p);
      return;
    }

    int32_t optionNum = -1;
    TSplit split;
    std::string name;
    // A lone "-" fails the size test and stays in the list as an ordinary parameter.
    if (entry.size() > 1 && entry[0] == '-') {
      if (entry[1] != '-') {
        split = SplitEntry(entry, 1);
        // In the tolerant mode a combined entry such as "-xy" is left whole, since part of it
        // might be unknown.
        if (!(onlyKnown && split.Name.size() > 1)) {
          // Combined short options: all but the last character wait for the last one.
          std::vector<int32_t> combined;
          bool known = true;
          // For "-abc=5" the rows of a and b are collected here, and c, looked up below, receives
          // the argument 5.
          for (size_t i = 0; i + 1 < split.Name.size() && known; ++i) {
            int32_t row = FindShort(options, split.Name[i], entry, onlyKnown);
            if (row < 0) known = false;
            else combined.push_back(row);
          }
          if (known) {
            optionNum = FindShort(options, split.Name.back(), entry, onlyKnown);
            if (optionNum >= 0) {
              pending = std::move(combined);
              name = std::string("-") + split.Name.back();
            }
          }
        }
      } else {
        split = SplitEntry(entry, 2);
        for (size_t i = 0; i < options.size(); ++i)
          if (options[i].Long == split.Name) {
            optionNum = static_cast<int32_t>(i);
            break;
          }
        if (optionNum < 0 && !onlyKnown)
          throw EInvalidLongOption("Invalid long option \"" + entry + "\"");
        name = "--" + split.Name;
      }
    }

    if (optionNum < 0) {
      ++p;  // not an option: left for the program
      continue;
    }

    // The earlier letters are reported first, in the order typed and without an argument. The
    // comparison relies on the enum's order: kinds from akRequired on are refused here.
    for (int32_t row : pending) {
      TOptionArgumentKind kind = options[static_cast<size_t>(row)].Argument;
      if (kind >= TOptionArgumentKind::akRequired)
        throw EMissingOptionArgument(
            std::string("Missing argument for short option -") +
            options[static_cast<size_t>(row)].Short +
            "; when combining short options only the last option can have an argument");
      if (callback) callback(row, false, std::string(), EmptySeparateArgs, data);
    }
    pending.clear();

    // After each removal the next entry moves into position p, so p is not advanced. With "--size
    // 10 file" at p = 1, removing "--size" brings "10" to index 1, and removing that brings "file"
    // there.
    Delete(p);
    TSeparateArgs separate;
    const TOptionArgumentKind kind = options[static_cast<size_t>(optionNum)].Argument;
    // "--name=" counts as having an argument, an empty one. Without '=', the next entry is taken
    // as it stands, even when it begins with a dash.
    if (kind == TOptionArgumentKind::akRequired && !split.HasArgument) {
      if (p > High()) throw EMissingOptionArgument("Missing argument for option " + name);
      split.Argument = (*this)[p];
      split.HasArgument = true;
      Delete(p);
    } else if (kind == TOptionArgumentKind::akNone && split.HasArgument) {
      throw EExcessiveOptionArgument("Excessive argument for option " + name);
    } else if (kind >= TOptionArgumentKind::akSeparate2) {
      const int32_t n = SeparateArgsCount(kind);
      if (split.HasArgument)
        throw EExcessiveOptionArgument(
            Format("Option %s requires %d arguments, you cannot give them using the form "
                   "--option=argument, you must give all the arguments as separate parameters",
                   name, n));
      // Slots are numbered from 1. If three arguments are needed and two remain, the check fails
      // at j = 3 and the message reports 2.
      for (int32_t j = 1; j <= n; ++j) {
        if (p > High())
          throw EMissingOptionArgument(
              Format("Not enough arguments for option %s, this option needs %d arguments but "
                     "we have only %d",
                     name, n, j - 1));
        separate[j] = (*this)[p];
        Delete(p);
      }
    }
    // The callback may be null; the options are then checked and removed without being reported.
    if (callback) callback(optionNum, split.HasArgument, split.Argument, separate, data);
  }
}

// The reference lasts only until the list is initialised again or finalised, as both destroy the
// object behind it.
TParameters& Parameters() {
  auto& p = GlobalParameters();
  if (!p) InitializeOstrelParameters();
  return *p;
}

void InitializeOstrelParameters(int argc, const char* const* argv) {
  auto p = std::make_unique<TParameters>();
  for (int i = 0; i < argc; ++i) p->Add(argv[i] ? argv[i] : "");
  GlobalParameters() = std::move(p);
}

void InitializeOstrelParameters() {
  auto p = std::make_unique<TParameters>();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (in) {
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends with a zero byte.
    size_t start = 0;
    // "app", zero, zero, "x", zero gives "app", "" and "x": empty arguments are kept, and the
    // final zero adds no extra entry. If the file cannot be opened, the list is empty.
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      p->Add(all.substr(start, end - start));
      start = end + 1;
    }
  }
  GlobalParameters() = std::move(p);
}

// A later call to Parameters() reads the command line afresh, so options that Parse had removed
// are present again.
void FinalizeOstrelParameters() { GlobalParameters().reset(); }

}  // namespace ostrel
