// URLs: what counts as a protocol, file names <-> "file:" URLs, relative resolution,
// "ostrel-data:" URLs (the application data directory), anchors and the settings read from
// them, display forms, and small questions about a URL (name, path, existence).
//
// Every resource is named by a URL held in a std::string: either "protocol:rest" or a plain
// file name (absolute, or relative to the current directory). Protocol names compare in
// lower case. On this platform file names are case-sensitive and '/' is the only path
// delimiter: a backslash inside a file name is an ordinary character (escaped as %5C in URLs).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/OstrelSysUtils.h"

namespace ostrel {

class TStringStringMap;

// When true, "ostrel-data:" paths are matched to the entries on disk ignoring letter case
// (file names are case-sensitive here). Default false.
extern bool OstrelDataIgnoreCase;

enum class TUrlExistence { ueMissing = 0, ueFile = 1, ueDirectory = 2, ueUnknown = 3 };

// The bytes written as they are in "file:" URLs; every other byte (space, '"', '#', '%',
// '<', '>', '?', '[', '\', ']', '^', '`', '{', '|', '}', controls, all bytes >= 128) is
// escaped by FileNameToUrl.
inline constexpr TSetOfChars FileUrlAllowedChars =
    TSetOfChars{'!', '$', '=', '_', '~'} + TSetOfChars::Range('&', ';') +
    TSetOfChars::Range('@', 'Z') + TSetOfChars::Range('a', 'z');

// --- Protocols ---------------------------------------------------------------------------

// The protocol of the URL in lower case, "" when it has none. Leading tab, LF, CR and space
// are skipped; the protocol starts with a letter followed by letters, digits, '+', '-', '.';
// a one-letter protocol at the very start ("c:\x") is a drive letter, not a protocol.
std::string UrlProtocol(std::string_view url);
// True when the URL's protocol equals `protocol` ignoring case. `colonPos` receives the
// 1-based position of the protocol's colon (0 when the URL has no protocol).
bool UrlProtocolIs(std::string_view url, std::string_view protocol, int64_t& colonPos);
bool UrlProtocolIs(std::string_view url, std::string_view protocol);
// Everything after the protocol's colon; the URL unchanged when it has no protocol.
std::string UrlDeleteProtocol(std::string_view url);
// True when `name` may be registered as a protocol: non-empty, a letter first, then letters,
// digits, '+', '-' or '.'.
bool URIValidProtocol(std::string_view name);

// --- File names and URLs -------------------------------------------------------------------

// The URL unchanged when it has a protocol, else FileNameToUrl of it.
std::string AbsoluteUrl(std::string_view url);
// The "file:" URL of a file name, expanded against the current directory first (an empty
// name gives the current directory with a trailing '/'); bytes outside FileUrlAllowedChars
// are percent-encoded: "/tmp/My Files/a#b.png" -> "file:///tmp/My%20Files/a%23b.png".
std::string FileNameToUrl(std::string_view fileName);
// The local file name of a URL: a URL without protocol is already a file name and is
// returned unchanged; a "file:" URL is percent-decoded (query and anchor dropped; a host
// other than empty or "localhost" is not local and gives ""); "ostrel-data:" is resolved
// first; any other protocol gives "". A malformed URL logs a warning (category "URL") and
// gives "". Raises EConvertError when the decoded name would contain a NUL byte, and
// EInternalError when ApplicationDataOverride itself resolves to "ostrel-data:".
std::string UrlToFileName(std::string_view url);
// True when the text has no protocol and starts like an absolute path (a drive colon or a
// leading '/' or '\').
bool IsAbsoluteFileName(std::string_view text);

// Resolves `relative` against `base` (RFC 3986). A relative URL with a protocol is returned
// unchanged; a relative URL starting with "../" against an "ostrel-data:" base resolves
// against the real data directory, so ".." can leave it. A malformed URL logs a warning
// (category "URL") and returns `relative` unchanged. Raises EInternalError when the
// resolution fails otherwise.
std::string CombineUrl(std::string_view base, std::string_view relative);
// An "ostrel-data:" URL turned into a URL in the data directory (ApplicationData of its
// path, "ostrel-data:/images/a.png" and "ostrel-data:images/a.png" both giving
// ApplicationData("images/a.png")); query and anchor are dropped. Other URLs unchanged.
// With OstrelDataIgnoreCase the path components are matched to the entries on disk ignoring
// case; a missing or ambiguous component raises Exception naming it.
std::string ResolveOstrelDataURL(std::string_view url);

// --- Anchors -----------------------------------------------------------------------------

// Cuts the anchor off `url`: the text after the LAST '#' (when there is no '#' and
// `recognizeEscapedHash` is set, after the last "%23"; only callers reading options from an
// anchor ask for that). A "data:" URL has no anchor, nor has a plain file name (no protocol)
// that names an existing file: its '#' belongs to the name.
void SplitUrlAnchor(std::string& url, std::string& anchor, bool recognizeEscapedHash = false);
std::string UrlWithoutAnchor(std::string_view url, bool recognizeEscapedHash = false);
std::string UrlAnchor(std::string_view url, bool recognizeEscapedHash = false);
// One setting of an anchor: the text before the first ':' of its part and the text after it
// (neither trimmed); `hasColon` false for a part without ':', whose whole text is `name`.
using TUrlAnchorSettingProc = std::function<void(const std::string& name, const std::string& value, bool hasColon)>;
// Calls `setting` for every part of the anchor (escaped hashes recognised), in order: the
// anchor split at ',', empty parts skipped.
void UrlAnchorSettings(std::string_view url, const TUrlAnchorSettingProc& setting);
// Clears `settings` and fills it from the anchor's parts as above: "a:1,b:2" gives a=1, b=2;
// a part without ':' logs a warning and maps to "". A name given twice raises the map's
// duplicate-key error.
void UrlAnchorSettings(std::string_view url, TStringStringMap& settings);

// --- Display and parts -----------------------------------------------------------------------

// A short human-readable form: trimmed; a "data:" URL shortened to its header and ",...";
// text after a line break cut and "..." appended; with `nameOnly`, the last path component
// (percent-decoded) when there is one.
std::string UrlForDisplay(std::string_view url, bool nameOnly = false);
// UrlForDisplay(AbsoluteUrl(url), true); "" for an empty URL.
std::string UrlCaption(std::string_view url);
// The anchor removed (as SplitUrlAnchor without escaped hashes: an encoded "%23" is part of
// the name, "file:///t/a%23b.png" gives "a%23b.png"), the text after the last '/', '\' or ':'.
std::string ExtractUrlName(std::string_view url);
// The anchor removed (as ExtractUrlName), the text up to and including the last '/', '\' or
// ':'; "" when there is none.
std::string ExtractUrlPath(std::string_view url);
// Replaces the extension of the name (from the last '.' after the last '/', '\' or ':'), or
// appends `newExtension` when there is none; the anchor (as ExtractUrlName cuts it) is kept
// ("#" + anchor put back).
std::string ChangeUrlExtension(std::string_view url, std::string_view newExtension);
std::string DeleteUrlExtension(std::string_view url);
// "" stays ""; a trailing '\' becomes '/'; otherwise '/' is ensured at the end.
std::string UrlWithTrailingSlash(std::string_view url);

// --- Existence and MIME types --------------------------------------------------------------

// "data:" URLs are files; "ostrel-data:" URLs are answered by the data-directory listing when
// one is installed (SetDataListingExistence), else on disk; local files and directories are
// tested on disk; other protocols are ueUnknown. Never raises: a URL that cannot name a file
// (a NUL byte in its decoded name, a data path that does not resolve) is ueMissing, with one
// warning (category "URL").
TUrlExistence UrlExistence(std::string_view url);
// True for ueFile and ueUnknown. Never raises (see UrlExistence).
bool UrlFileExists(std::string_view url);

// The MIME type of a URL as the protocol registry answers it ("" when no registry answer is
// installed yet, see SetUrlMimeTypeQuery); `gzipped` tells whether the data is gzip-compressed.
std::string UrlMimeType(std::string_view url, bool& gzipped);
std::string UrlMimeType(std::string_view url);

// --- Percent encoding --------------------------------------------------------------------

// Every byte outside `allowed` becomes '%' and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, const TSetOfChars& allowed);
// Every "%" followed by two hexadecimal digits becomes that byte; a malformed escape ("%4",
// "%zz", a '%' at the end) stays as it is. Never reads past the end.
std::string PercentDecode(std::string_view text);

// --- Services installed by later modules ---------------------------------------------------

// The protocol registry's MIME query; UrlMimeType forwards to it. Null: UrlMimeType gives "".
using TUrlMimeTypeQuery = std::string (*)(std::string_view url, bool& gzipped);
// Installs the query (null removes it); returns the previous one.
TUrlMimeTypeQuery SetUrlMimeTypeQuery(TUrlMimeTypeQuery query);

// The data-directory listing's answer for a path relative to the data directory
// (percent-decoded, without leading '/'). Returns false when no listing is usable now (none,
// or being loaded), true with `existence` set otherwise.
using TDataListingExistence = bool (*)(std::string_view dataPath, TUrlExistence& existence);
// Installs the listing's answer (null removes it); returns the previous one.
TDataListingExistence SetDataListingExistence(TDataListingExistence query);

}  // namespace ostrel
