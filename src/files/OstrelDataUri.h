// "data:" URIs (RFC 2397): a resource carried inside the URL itself, "data:" followed by an
// optional MIME type, optional ";" parameters (";base64", ";charset=..."), a comma and the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"

namespace ostrel {

// Parses one data URI and gives its decoded contents as a stream. Created empty (no URI, not
// valid); set URI, then read the results. Problems never raise: they leave Valid() false (or
// ignore a bad parameter) with a warning in the log, category "Data URI".
class TDataURI : public TObject {
  OSTREL_CLASS(TDataURI, TObject)
public:
  TDataURI() = default;
  ~TDataURI() override;

  // True when the protocol of `uri` is "data" (letters ignoring case, leading tab, LF, CR and
  // space allowed). `colon` receives the 1-based position of the protocol's colon.
  static bool IsDataURI(std::string_view uri, int64_t& colon);
  static bool IsDataURI(std::string_view uri);

  const std::string& URI() const { return FURI; }
  // Parses at once, freeing the stream built for the previous URI. Defaults until the header
  // says otherwise: MIME type "text/plain", charset "US-ASCII", no base64. A parameter
  // "base64" (exactly, case-sensitive) turns base64 on; "charset=X" (the name ignoring case)
  // sets the charset to X; any other parameter is ignored with a warning. The header ends at
  // the first ',' (or, after a warning, a space); a URI without one is not valid.
  void SetURI(std::string_view value);

  bool Valid() const { return FValid; }
  const std::string& MimeType() const { return FMimeType; }
  bool Base64() const { return FBase64; }
  // Recorded for callers; never applied to the data.
  const std::string& Charset() const { return FCharset; }
  // The URI before the character that ended the header ("data:image/png;base64").
  const std::string& URIPrefix() const { return FURIPrefix; }
  // 1-based position of the first character of the data.
  int64_t StreamBegin() const { return FStreamBegin; }

  // When set, a base64 stream is decoded into a memory stream at once.
  bool ForceMemoryStream() const { return FForceMemoryStream; }
  void SetForceMemoryStream(bool value) { FForceMemoryStream = value; }

  // The decoded contents, owned by this object, positioned at 0 when first delivered; null
  // when not valid. Later calls return the same stream (not rewound). The data bytes are
  // taken as they are: no percent-decoding, no charset conversion; base64 decoding skips
  // characters outside the alphabet (line breaks, spaces) and stops at '='.
  TStream* Stream();
  // The same stream, now owned by the caller; the object forgets it (a later Stream builds
  // a new one from the start). Null when not valid.
  std::unique_ptr<TStream> ExtractStream();

private:
  int64_t FStreamBegin = 0;
  std::unique_ptr<TStream> FStream;
  std::string FURI;
  std::string FMimeType = "text/plain";
  bool FBase64 = false;
  std::string FCharset = "US-ASCII";
  bool FValid = false;
  std::string FURIPrefix;
  bool FForceMemoryStream = false;
};

}  // namespace ostrel
