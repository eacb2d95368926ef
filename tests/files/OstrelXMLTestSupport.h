// Helpers of the XML tests. They run over both document models: the engine's (pugixml), and
// the libxml2 one of the unitprobe build, whose test binaries define OSTREL_TEST_XML_LIBXML2.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "files/OstrelXMLUtils.h"

namespace ostrel::xml_tests {

#ifdef OSTREL_TEST_XML_LIBXML2
constexpr bool Libxml2 = true;
#else
constexpr bool Libxml2 = false;
#endif

inline const std::string Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline std::unique_ptr<TDOMDocument> Parse(std::string_view text) {
  auto doc = std::make_unique<TDOMDocument>();
  doc->LoadFromText(text);
  return doc;
}

// "Class: message" of what `f` raises, "no error" when it returns.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// The written form `engineForm` (pugixml's) as this build writes it: where the layout inside a
// line differs, libxml2 writes an empty element as "<a/>".
inline std::string AsWritten(std::string engineForm) {
  if (Libxml2)
    for (size_t at; (at = engineForm.find(" />")) != std::string::npos;) engineForm.erase(at, 1);
  return engineForm;
}

// What both libraries give for a text they refuse: EXMLReadError, the common prefix with the
// line, and (when given) a word of the message, such as the name of an entity.
inline ::testing::AssertionResult IsReadError(const std::string& error, int line, std::string_view word = {}) {
  const std::string prefix = "EXMLReadError: Error when reading XML: line " + std::to_string(line) + ", column ";
  if (error.rfind(prefix, 0) != 0)
    return ::testing::AssertionFailure() << "\"" << error << "\" does not begin with \"" << prefix << "\"";
  if (!word.empty() && error.find(word) == std::string::npos)
    return ::testing::AssertionFailure() << "\"" << error << "\" does not name \"" << word << "\"";
  return ::testing::AssertionSuccess();
}

}  // namespace ostrel::xml_tests
