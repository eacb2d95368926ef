// Running test code under a decimal-comma locale, for the tests that show that numbers are
// written and read with '.' whatever the process's locale. Other test folders include it as
// "../base/OstrelCommaLocaleTestSupport.h".
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

namespace ostrel::testing_locale {

// Runs `body` with the decimal comma of a German (or French) locale as the process's C
// locale when one is installed, and a C++ global locale whose numpunct says ',' (with '.'
// grouping thousands); both are restored afterwards.
template <class F>
void WithCommaLocale(F body) {
  struct TCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::string savedC = std::setlocale(LC_ALL, nullptr);
  const std::locale savedCpp;
  bool found = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) {
      found = true;
      break;
    }
  if (!found) std::setlocale(LC_ALL, savedC.c_str());
  std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
  body();
  std::locale::global(savedCpp);
  std::setlocale(LC_ALL, savedC.c_str());
}

}  // namespace ostrel::testing_locale
