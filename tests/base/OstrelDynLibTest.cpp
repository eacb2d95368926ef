/*
 * Loads real shared libraries through `TDynLib` and checks what happens when a library or symbol
 * is missing: an exception, a null result, or a null result with a logged warning. zlib serves as
 * the library that must be present on the machine, and one made-up name as the absent one.
 * `TWarnings` listens on the application's warning event for its own lifetime, so a test counts
 * only what is logged after it is declared.
 */
#include "base/OstrelDynLib.h"

#include <gtest/gtest.h>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

// Collects the warnings logged while it exists.
struct TWarnings {
  std::vector<std::string> Messages;
  TWarningEvent Event = TWarningEvent::Make(
      [this](const std::string&, const std::string& message) { Messages.push_back(message); });
  TWarnings() { ApplicationProperties()->OnWarning.Add(Event); }
  // Removing the handler is needed because it captures `this`, which is gone after destruction.
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
};

const char* const MissingLibrary = "libostrel-missing-library.so.9";

}  // namespace

TEST(OstrelDynLib, LoadModes) {
  EXPECT_EQ(TDynLib::Load(MissingLibrary, false), nullptr);
  try {
    TDynLib::Load(MissingLibrary);
    ADD_FAILURE() << "no error";
  } catch (const EDynLibError& e) {
    EXPECT_EQ(e.Message(), "Cannot load dynamic library \"libostrel-missing-library.so.9\"");
  }
  std::unique_ptr<TDynLib> z = TDynLib::Load("libz.so.1");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Name(), "libz.so.1");
  auto version = z->SymbolAs<const char* (*)()>("zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');

  try {
    TDynLib("x", nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ECheckFailed& e) {
    EXPECT_EQ(e.Message(), "TDynLib can not be created with invalid DynLibHandle");
  }
}

TEST(OstrelDynLib, SymbolErrorModes) {
  std::unique_ptr<TDynLib> z = TDynLib::Load("libz.so.1");
  const std::string message = "Symbol \"noSuchEntry\" not found in library \"libz.so.1\"";
  EXPECT_EQ(z->SymbolError(), TDynLibSymbolError::seRaise);
  try {
    z->Symbol("noSuchEntry");
    ADD_FAILURE() << "no error";
  } catch (const EDynLibError& e) {
    EXPECT_EQ(e.Message(), message);
  }
  TWarnings warnings;
  z->SetSymbolError(TDynLibSymbolError::seReturnNil);
  EXPECT_EQ(z->Symbol("noSuchEntry"), nullptr);
  EXPECT_TRUE(warnings.Messages.empty());
  z->SetSymbolError(TDynLibSymbolError::seWarnAndReturnNil);
  EXPECT_EQ(z->Symbol("noSuchEntry"), nullptr);
  EXPECT_EQ(warnings.Messages, std::vector<std::string>{message});
}

TEST(OstrelDynLib, BindingLackingAnEntryPointIsAbsent) {
  int (*crc)() = nullptr;
  int (*missing)() = nullptr;
  TWarnings warnings;
  std::unique_ptr<TDynLib> lib = TDynLib::LoadBinding(
      {MissingLibrary, "libz.so.1"}, {TDynLib::Entry("crc32", crc), TDynLib::Entry("noSuchEntry", missing)});
  EXPECT_EQ(lib, nullptr);
  // `crc32` exists in zlib, but its pointer must be null as well: a binding is all or nothing, so
  // no caller finds some pointers set without the library.
  EXPECT_EQ(crc, nullptr);
  // The missing first library name adds no warning of its own; only the lacking symbol does.
  ASSERT_EQ(warnings.Messages.size(), 1u);
  EXPECT_EQ(warnings.Messages[0],
            "Symbol \"noSuchEntry\" not found in library \"libz.so.1\"; the library is treated as absent");

  lib = TDynLib::LoadBinding({MissingLibrary, "libz.so.1"}, {TDynLib::Entry("crc32", crc)});
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->Name(), "libz.so.1");
  EXPECT_NE(crc, nullptr);
}
