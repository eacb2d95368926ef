/*
 * Checks how TDataURI splits a data: URI into MIME type, charset, encoding and contents, and who
 * owns the stream of the contents. The first test sets a table of URIs and compares the parsed
 * fields, the stream text and the exact list of warnings for each. The second follows one object
 * through decoding, seeking, handing its stream over and being given a new URI.
 */
#include "files/OstrelDataUri.h"

#include <gtest/gtest.h>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"

using namespace ostrel;

namespace {

// Collects the warnings logged while it exists, as "category: message".
struct TWarnings {
  std::vector<std::string> Lines;
  // The handler captures this, so the object must stay where it was built. It is kept as a member
  // because the destructor has to remove the same event that the constructor added.
  TWarningEvent Event = TWarningEvent::Make([this](const std::string& category, const std::string& message) {
    Lines.push_back(category + ": " + message);
  });
  TWarnings() { ApplicationProperties()->OnWarning.Add(Event); }
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
};

std::string StreamText(TStream* s) { return s ? StreamReadAllText(*s) : "<none>"; }

}  // namespace

TEST(OstrelDataUri, HeaderForms) {
  struct TCase {
    const char* Uri;
    bool Valid;
    const char* MimeType;
    const char* Charset;
    bool Base64;
    const char* Prefix;
    const char* Data;
    std::vector<std::string> Warnings;
  };
  // Some rows show uneven rules. "CHARSET" is accepted in capitals, but "BASE64" is not, so its
  // data stays the undecoded "aGk=". Percent escapes such as "a%20b" are left as they are. Line
  // breaks, spaces and tabs inside base64 data are skipped. When the comma is missing, the URI is
  // invalid and even a "base64" already seen is reported as false.
  const TCase cases[] = {
      {"data:,hello", true, "text/plain", "US-ASCII", false, "data:", "hello", {}},
      {"  DATA:image/png;base64,aGVsbG8=", true, "image/png", "US-ASCII", true, "  DATA:image/png;base64", "hello", {}},
      {"data:text/html;charset=utf-8,<b>x</b>", true, "text/html", "utf-8", false, "data:text/html;charset=utf-8", "<b>x</b>", {}},
      {"data:;CHARSET=x,a%20b", true, "text/plain", "x", false, "data:;CHARSET=x", "a%20b", {}},
      {"data:text/plain;BASE64,aGk=", true, "text/plain", "US-ASCII", false, "data:text/plain;BASE64", "aGk=",
       {"Data URI: Invalid part \"BASE64\" (expected \"base64\" or \"charset=...\")"}},
      {"data:a/b;;base64,aGk=", true, "a/b", "US-ASCII", true, "data:a/b;;base64", "hi",
       {"Data URI: Invalid part \"\" (expected \"base64\" or \"charset=...\")"}},
      {"data:text/plain hello", true, "text/plain", "US-ASCII", false, "data:text/plain", "hello",
       {"Data URI: Header terminated by space, which is invalid (you should terminate with a comma)"}},
      {"data:;base64,aGVs\r\nbG8g d29y\tbGQ", true, "text/plain", "US-ASCII", true, "data:;base64", "hello world", {}},
      {"data:text/plain", false, "text/plain", "US-ASCII", false, "", "<none>", {"Data URI: Unexpected end (expected \",\")"}},
      {"data:text/plain;base64", false, "text/plain", "US-ASCII", false, "", "<none>", {"Data URI: Unexpected end (expected \",\")"}},
      {"http://x/a.png", false, "text/plain", "US-ASCII", false, "", "<none>", {"Data URI: Not a data URI scheme"}},
  };
  for (const TCase& c : cases) {
    // Created before SetURI and anew for each row, so the list holds just the warnings of that
    // row, including those from reading the stream.
    TWarnings warnings;
    TDataURI d;
    d.SetURI(c.Uri);
    EXPECT_EQ(d.Valid(), c.Valid) << c.Uri;
    EXPECT_EQ(d.MimeType(), c.MimeType) << c.Uri;
    EXPECT_EQ(d.Charset(), c.Charset) << c.Uri;
    EXPECT_EQ(d.Base64(), c.Base64) << c.Uri;
    EXPECT_EQ(d.URIPrefix(), c.Prefix) << c.Uri;
    EXPECT_EQ(StreamText(d.Stream()), c.Data) << c.Uri;
    EXPECT_EQ(warnings.Lines, c.Warnings) << c.Uri;
  }
}

TEST(OstrelDataUri, StreamOwnershipAndReuse) {
  TDataURI d;
  d.SetURI("data:;base64,AAECAwQF");
  TStream* first = d.Stream();
  ASSERT_NE(first, nullptr);
  // Eight base64 characters without padding carry 8 * 3 / 4 = 6 bytes.
  EXPECT_EQ(first->Size(), 6);
  EXPECT_EQ(d.Stream(), first);  // same object, not rewound
  uint8_t bytes[6];
  first->ReadBuffer(bytes, 6);
  EXPECT_EQ(bytes[5], 5);
  EXPECT_EQ(first->Seek(2, TSeekOrigin::soBeginning), 2);  // backwards in the decoded data
  first->ReadBuffer(bytes, 1);
  EXPECT_EQ(bytes[0], 2);

  // Ownership passes to the caller. The next Stream() call therefore has to build a new stream,
  // starting at position 0, while the one taken stays valid.
  std::unique_ptr<TStream> taken = d.ExtractStream();
  EXPECT_EQ(taken.get(), first);
  TStream* fresh = d.Stream();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Position(), 0);

  d.SetForceMemoryStream(true);
  d.SetURI("data:;base64,aGVsbG8");  // no padding: accepted
  EXPECT_TRUE(d.Stream()->Is<TMemoryStream>());
  EXPECT_EQ(StreamText(d.Stream()), "hello");
  EXPECT_EQ(TDataURI::IsDataURI("\t data:x"), true);
  int64_t colon = 0;
  EXPECT_TRUE(TDataURI::IsDataURI(" data:x", colon));
  // The position is counted from 1: in " data:x" the colon is the sixth character.
  EXPECT_EQ(colon, 6);
}
