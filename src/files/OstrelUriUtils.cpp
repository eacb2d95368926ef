/*
 * Takes URLs apart, joins them and converts them to and from local file names. Nearly everything
 * rests on one rule for what counts as a protocol (FindProtocol); text without a protocol is taken
 * as a plain file name. Relative URLs go through an RFC 3986 parser that splits first and decodes
 * afterwards, and "ostrel-data:" URLs are first turned into URLs below the application's data
 * directory. MIME types and the listing of the data directory come from two function hooks that
 * other modules install, so both have an answer for the time before that.
 */
#include "files/OstrelUriUtils.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelFilesUtils.h"

namespace ostrel {

// When set, ResolveOstrelDataURL sends the path through FixDataFileCase, which reads every
// directory on the way and raises for a missing or ambiguous name.
bool OstrelDataIgnoreCase = false;

namespace {

constexpr size_t npos = std::string_view::npos;

// Characters skipped before a protocol.
constexpr TSetOfChars ProtocolLeadingWhite{'\t', '\n', '\r', ' '};

// The argument of both messages is passed through ShowNuls first, so that a NUL byte in the URL
// shows up in the log.
const char* const ParseWarningUrl =
    "Error when parsing URL. This usually indicates an incorrect Windows \"file:\" URL (it "
    "should have *three* slashes, like \"file:///c:/blah...\"): \"%s\"";
const char* const ParseWarningUri =
    "Error when parsing URI. This usually indicates an incorrect Windows \"file:\" URL (it "
    "should have *three* slashes, like \"file:///c:/blah...\"): \"%s\"";

// Null until installed: UrlMimeType then answers "".
TUrlMimeTypeQuery MimeTypeQuery = nullptr;
// Null until installed: UrlExistence then asks the file system about "ostrel-data:" URLs.
TDataListingExistence DataListingQuery = nullptr;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsProtocolChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// The protocol of `url` as [start, colon) (0-based), by the protocol rule.
bool FindProtocol(std::string_view url, size_t& start, size_t& colon) {
  // Only the first ':' can end a protocol. On a false result the outputs must not be used; without
  // any ':' start is not even set.
  colon = url.find(':');
  if (colon == npos) return false;
  start = 0;
  while (start < colon && ProtocolLeadingWhite.Contains(url[start])) ++start;
  if (start == colon || !IsAsciiLetter(url[start])) return false;
  // This also rejects a colon inside a path: in "dir/a:b" the '/' is no protocol character, so the
  // text stays a plain file name.
  for (size_t i = start + 1; i < colon; ++i)
    if (!IsProtocolChar(url[i])) return false;
  // "c:\x": a drive letter, not a protocol.
  if (start == 0 && colon == 1) return false;
  return true;
}

// The value of a hexadecimal digit in either case, or -1, by which PercentDecode recognizes a '%'
// that starts no escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A URL's text with its NUL bytes shown as %00 (for messages).
std::string ShowNuls(std::string_view s) {
  // The length 1 is given explicitly, since "\0" taken as a C string would be empty.
  return StringReplaceAll(s, std::string_view("\0", 1), "%00");
}

// --- The URI parser ------------------------------------------------------------------------

// The five components of a URI reference (RFC 3986), as written (not decoded).
struct TUriReference {
  bool HasScheme = false;
  std::string Scheme;  // lower case
  bool HasAuthority = false;
  std::string Authority;
  std::string Path;
  bool HasQuery = false;
  std::string Query;
  bool HasFragment = false;
  std::string Fragment;

  // Puts the components back with their delimiters. For a reference that was split before, only
  // the trimmed white space and the letter case of the scheme differ.
  std::string Compose() const {
    std::string r;
    if (HasScheme) r += Scheme + ":";
    if (HasAuthority) r += "//" + Authority;
    r += Path;
    if (HasQuery) r += "?" + Query;
    if (HasFragment) r += "#" + Fragment;
    return r;
  }
};

// Splits a URI reference. Leading and trailing tab, LF, CR and space are ignored; the scheme
// follows the protocol rule (so a one-letter drive "c:" is part of the path).
TUriReference SplitUriReference(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && ProtocolLeadingWhite.Contains(s[b])) ++b;
  while (e > b && ProtocolLeadingWhite.Contains(s[e - 1])) --e;
  // Trimming comes before the protocol test, because FindProtocol recognizes a drive letter only
  // at position 0.
  s = s.substr(b, e - b);

  TUriReference r;
  size_t start, colon;
  if (FindProtocol(s, start, colon)) {
    r.HasScheme = true;
    r.Scheme = LowerCase(s.substr(start, colon - start));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    // The authority may end without a slash: "//host?q" gives the authority "host", an empty path
    // and the query "q".
    size_t end = s.find_first_of("/?#");
    if (end == npos) end = s.size();
    r.HasAuthority = true;
    r.Authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  // Stopping at whichever of '?' and '#' comes first keeps a '?' inside the fragment: "a#b?c" has
  // no query, and its fragment is "b?c".
  size_t pathEnd = s.find_first_of("?#");
  if (pathEnd == npos) pathEnd = s.size();
  r.Path = std::string(s.substr(0, pathEnd));
  s.remove_prefix(pathEnd);
  if (!s.empty() && s[0] == '?') {
    size_t end = s.find('#');
    if (end == npos) end = s.size();
    r.HasQuery = true;
    // For "?x=1#f" the '#' is at 4, so the query is the three characters "x=1" and "#f" is left
    // for the fragment.
    r.Query = std::string(s.substr(1, end - 1));
    s.remove_prefix(end);
  }
  if (!s.empty() && s[0] == '#') {
    r.HasFragment = true;
    r.Fragment = std::string(s.substr(1));
  }
  return r;
}

// The parts as written; callers decode them when they need to. HasPort separates an explicit port
// 0 from no port, as Port is 0 in both cases.
struct TAuthority {
  std::string Username, Password, Host;
  bool HasUserInfo = false, HasPort = false;
  int Port = 0;
};

// Splits "[user[:password]@]host[:port]". Raises EConvertError for a port that is not a
// number from 0 to 65535 (an empty one included) and for an unclosed IPv6 literal.
TAuthority ParseAuthority(std::string_view authority, std::string_view uri) {
  TAuthority a;
  // The last '@' ends the user part, so "u:p@q@host" gives the host "host" and the password "p@q".
  // Within the user part the first ':' separates the password, which may hold more colons.
  size_t at = authority.rfind('@');
  if (at != npos) {
    a.HasUserInfo = true;
    std::string_view info = authority.substr(0, at);
    size_t c = info.find(':');
    a.Username = std::string(info.substr(0, c));
    if (c != npos) a.Password = std::string(info.substr(c + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view hostPort = authority;
  size_t portColon = npos;
  // An IPv6 literal contains colons itself, so only one right after the ']' starts a port. In
  // "[::1]:80" the bracket closes at 4 and the port colon is at 5; Host keeps the brackets,
  // "[::1]".
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == npos)
      throw EConvertError(Format("Invalid host \"%s\" in URI \"%s\"", hostPort, ShowNuls(uri)));
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':')
        throw EConvertError(Format("Invalid host \"%s\" in URI \"%s\"", hostPort, ShowNuls(uri)));
      portColon = close + 1;
    }
  } else {
    portColon = hostPort.find(':');
  }
  // Without a port portColon is npos, and substr then takes the whole text.
  a.Host = std::string(hostPort.substr(0, portColon));
  if (portColon != npos) {
    std::string_view port = hostPort.substr(portColon + 1);
    bool ok = !port.empty() && port.size() <= 5;
    int value = 0;
    for (char c : port) {
      if (!IsAsciiDigit(c)) { ok = false; break; }
      value = value * 10 + (c - '0');
    }
    if (!ok || value > 65535)
      throw EConvertError(Format("Invalid port number \"%s\" in URI \"%s\"", port, ShowNuls(uri)));
    a.HasPort = true;
    a.Port = value;
  }
  return a;
}

// A URI split into its parts: the path is its directory part (up to and including the last
// '/'), the document the last path component.
struct TUri {
  // Params holds the query and Bookmark the fragment. Whether they were present but empty is not
  // kept here, unlike in TUriReference.
  std::string Protocol, Username, Password, Host;
  int Port = 0;
  std::string Path, Document, Params, Bookmark;
};

// Parses `uri`, percent-decoding every part but the parameters when `decode` is set. Raises
// EConvertError on a malformed authority.
TUri ParseUri(std::string_view uri, bool decode) {
  TUriReference r = SplitUriReference(uri);
  TUri u;
  u.Protocol = r.Scheme;
  if (r.HasAuthority) {
    TAuthority a = ParseAuthority(r.Authority, uri);
    u.Username = a.Username;
    u.Password = a.Password;
    u.Host = a.Host;
    u.Port = a.Port;
  }
  // For "/a/b.png" the path becomes "/a/" and the document "b.png"; joined, the two always give
  // the whole path again.
  size_t slash = r.Path.rfind('/');
  if (slash == npos) {
    u.Document = r.Path;
  } else {
    u.Path = r.Path.substr(0, slash + 1);
    u.Document = r.Path.substr(slash + 1);
  }
  u.Params = r.Query;
  u.Bookmark = r.Fragment;
  // Decoding must follow the splitting, or an escaped delimiter would act as a real one:
  // "dir/a%23b.png" has the document "a#b.png", not a fragment "b.png".
  if (decode) {
    for (std::string* part : {&u.Username, &u.Password, &u.Host, &u.Path, &u.Document, &u.Bookmark})
      *part = PercentDecode(*part);
  }
  return u;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  // Moves one segment at a time, with its leading '/', from input to out. For "/a/b/../c" out
  // grows to "/a/b", the ".." cuts it back to "/a", and "/c" is added to give "/a/c".
  std::string out;
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      // A final "/.." leaves "/" behind, so "/a/b/.." ends as "/a/" and still names a directory.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      size_t last = out.rfind('/');
      // With nothing left to cut, out stays empty, so a ".." above the root is dropped: "/../a"
      // gives "/a".
      out.resize(last == npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search skips a leading '/', which belongs to the segment being moved; otherwise next
      // would be 0 and the loop would never advance.
      size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      if (next == npos) next = input.size();
      out.append(input.substr(0, next));
      input.remove_prefix(next);
    }
  }
  return out;
}

// Resolves `relative` against the absolute `base` (RFC 3986 section 5.2). False when the
// base has no scheme. Raises EConvertError when an authority is malformed.
bool ResolveRelativeUri(std::string_view base, std::string_view relative, std::string& result) {
  TUriReference b = SplitUriReference(base);
  if (!b.HasScheme) return false;
  // Called only for its exception: the split result is dropped, and the authority is copied as
  // written further down.
  if (b.HasAuthority) ParseAuthority(b.Authority, base);
  TUriReference r = SplitUriReference(relative);
  if (r.HasAuthority) ParseAuthority(r.Authority, relative);

  TUriReference t;
  if (r.HasScheme) {
    t = r;
    t.Path = RemoveDotSegments(r.Path);
  } else {
    t.HasScheme = true;
    t.Scheme = b.Scheme;
    if (r.HasAuthority) {
      t.HasAuthority = true;
      t.Authority = r.Authority;
      t.Path = RemoveDotSegments(r.Path);
      t.HasQuery = r.HasQuery;
      t.Query = r.Query;
    } else {
      t.HasAuthority = b.HasAuthority;
      t.Authority = b.Authority;
      // An empty path means the same document: "#f" keeps the base's path and query, while "?q"
      // keeps the path and replaces the query.
      if (r.Path.empty()) {
        t.Path = b.Path;
        t.HasQuery = r.HasQuery || b.HasQuery;
        t.Query = r.HasQuery ? r.Query : b.Query;
      } else {
        if (r.Path[0] == '/') {
          t.Path = RemoveDotSegments(r.Path);
        } else {
          std::string merged;
          if (b.HasAuthority && b.Path.empty()) {
            merged = "/" + r.Path;
          } else {
            size_t slash = b.Path.rfind('/');
            // The relative path replaces what follows the base's last '/'. From "/a/b.txt" and
            // "../c" comes "/a/../c", which reduces to "/c". A base directory therefore needs its
            // trailing slash.
            merged = (slash == npos ? std::string() : b.Path.substr(0, slash + 1)) + r.Path;
          }
          t.Path = RemoveDotSegments(merged);
        }
        t.HasQuery = r.HasQuery;
        t.Query = r.Query;
      }
    }
  }
  // The fragment comes from the relative reference alone; the base's is never inherited.
  t.HasFragment = r.HasFragment;
  t.Fragment = r.Fragment;
  result = t.Compose();
  return true;
}

// The local file name of a "file:" URI, percent-decoded, without query and fragment. False
// when the URI is not a local file (another scheme, a remote host, no path). Raises
// EConvertError on a malformed authority. The result may hold NUL bytes; callers check.
bool UriToFileName(std::string_view uri, std::string& fileName) {
  TUriReference r = SplitUriReference(uri);
  if (!r.HasScheme || r.Scheme != "file") return false;
  if (r.HasAuthority) {
    TAuthority a = ParseAuthority(r.Authority, uri);
    if (a.HasUserInfo || a.HasPort) return false;
    std::string host = PercentDecode(a.Host);
    if (!host.empty() && !SameText(host, "localhost")) return false;
  }
  if (r.Path.empty()) return false;
  fileName = PercentDecode(r.Path);
  return true;
}

// The path of an "ostrel-data:" URL below the data directory: percent-decoded, without one
// leading '/'.
std::string DataRelativePath(std::string_view url) {
  // "ostrel-data:/a/b.png" and "ostrel-data:a/b.png" both give "a/b.png"; the query and the
  // fragment are left out. ParseUri raises EConvertError for a malformed authority.
  TUri u = ParseUri(url, true);
  std::string path = u.Path + u.Document;
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

// The entries of a directory, without "." and "..".
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> result;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  // A directory that cannot be opened counts as empty, so FixDataFileCase reports its search there
  // as a file not found.
  if (!d) return result;
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") result.push_back(name);
  }
  return result;
}

// While fixing letter case: the path component looked for and the entry found for it.
struct TFixCaseHandler {
  // FoundName stays empty until a match turns up, which works as a marker because a directory
  // entry has a name.
  std::string SearchName;
  std::string FoundName;
};

// `path` (decoded, components separated by '/') with each component replaced by the entry of
// the data directory that equals it ignoring case.
std::string FixDataFileCase(std::string_view path) {
  // Walks down the data directory on two tracks: dirUrl is the encoded URL used in messages,
  // dirName the plain name used for reading. dirName is empty when the data directory is not
  // local; the first component then raises as not found.
  std::string dirUrl = ApplicationData("");
  if (dirUrl.empty() || dirUrl.back() != '/') dirUrl += '/';
  std::string dirName = UrlToFileName(dirUrl);
  std::string result;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == npos) j = path.size();
    std::string_view component = path.substr(i, j - i);
    // Steps over the '/'; after the last component this goes past the end and stops the loop.
    i = j + 1;
    // Doubled slashes vanish here: "a//b" is handled as "a/b".
    if (component.empty()) continue;

    TFixCaseHandler handler;
    handler.SearchName = std::string(component);
    if (!dirName.empty()) {
      for (const std::string& entry : DirectoryEntries(dirName)) {
        if (!SameText(entry, handler.SearchName)) continue;
        // An exact match gets no preference. With "A.png" and "a.png" in one directory, either
        // spelling raises.
        if (!handler.FoundName.empty())
          throw Exception(Format("Ambiguous files found in directory \"%s\": \"%s\" and \"%s\" "
                                 "(and OstrelDataIgnoreCase was used)",
                                 dirUrl, entry, handler.FoundName));
        handler.FoundName = entry;
      }
    }
    if (handler.FoundName.empty())
      throw Exception(Format("Cannot find file \"%s\" in directory \"%s\" (even with "
                             "case-insensitive search, because OstrelDataIgnoreCase was used)",
                             handler.SearchName, dirUrl));
    dirUrl += PercentEncode(handler.FoundName, FileUrlAllowedChars) + "/";
    if (!dirName.empty()) dirName = IncludeTrailingPathDelimiter(dirName) + handler.FoundName;
    if (!result.empty()) result += '/';
    result += handler.FoundName;
  }
  // The loop sets slashes only between components, so one at the end is put back: it marks the
  // path as a directory.
  if (!path.empty() && path.back() == '/') result += '/';
  return result;
}

// The header of a "data:" URL up to the ',' (or space) that ends it; false when it has none.
bool DataUriPrefix(std::string_view url, std::string& prefix) {
  int64_t colon;
  if (!UrlProtocolIs(url, "data", colon)) return false;
  // UrlProtocolIs counts the colon from 1, so the same number used as an index from 0 is the
  // character after it. In "data:image/png;base64,AAA" it is 5, the 'i', and the prefix is
  // "data:image/png;base64".
  size_t end = url.find_first_of(", ", static_cast<size_t>(colon));
  if (end == npos) return false;
  prefix = std::string(url.substr(0, end));
  return true;
}

// Position of the last '/', '\' or ':' (npos when none).
size_t LastUrlDelimiter(std::string_view s) { return s.find_last_of("/\\:"); }

}  // namespace

// --- Protocols -------------------------------------------------------------------------------

std::string UrlProtocol(std::string_view url) {
  // The result is lower case and free of leading white space, so callers may compare it with == as
  // in protocol == "file".
  size_t start, colon;
  if (!FindProtocol(url, start, colon)) return {};
  return LowerCase(url.substr(start, colon - start));
}

bool UrlProtocolIs(std::string_view url, std::string_view protocol, int64_t& colonPos) {
  // colonPos is 0 when the URL has no protocol. When it has a different one the result is false,
  // yet colonPos still holds the position of its colon.
  colonPos = 0;
  size_t start, colon;
  if (!FindProtocol(url, start, colon)) return false;
  colonPos = static_cast<int64_t>(colon) + 1;
  return SameText(url.substr(start, colon - start), protocol);
}

bool UrlProtocolIs(std::string_view url, std::string_view protocol) {
  int64_t colon;
  return UrlProtocolIs(url, protocol, colon);
}

std::string UrlDeleteProtocol(std::string_view url) {
  size_t start, colon;
  if (!FindProtocol(url, start, colon)) return std::string(url);
  return std::string(url.substr(colon + 1));
}

bool URIValidProtocol(std::string_view name) {
  // Tests a bare name without its colon, so white space is refused here, and a single letter is
  // accepted although FindProtocol reads "c:" as a drive.
  if (name.empty() || !IsAsciiLetter(name[0])) return false;
  for (char c : name.substr(1))
    if (!IsProtocolChar(c)) return false;
  return true;
}

// --- File names and URLs -----------------------------------------------------------------------

std::string AbsoluteUrl(std::string_view url) {
  // A URL that has a protocol passes through unchanged, so applying this twice does no harm.
  if (!UrlProtocol(url).empty()) return std::string(url);
  return FileNameToUrl(url);
}

std::string FileNameToUrl(std::string_view fileName) {
  // The empty name stands for the current directory and gets a trailing slash, so that CombineUrl
  // appends to it instead of replacing its last component.
  std::string expanded = fileName.empty() ? IncludeTrailingPathDelimiter(GetCurrentDir())
                                          : ExpandFileName(fileName);
  // An expanded name starts with '/', giving the three slashes of "file:///".
  return "file://" + PercentEncode(expanded, FileUrlAllowedChars);
}

std::string UrlToFileName(std::string_view url) {
  std::string protocol = UrlProtocol(url);
  std::string result;
  if (protocol.empty()) {
    // A plain name is not decoded: '%' and '#' in it are ordinary characters of the file name.
    result = std::string(url);
  } else if (protocol == "file") {
    try {
      // A "file:" URL that names no local file gives "" silently; a malformed authority gives ""
      // with a warning in the log.
      if (!UriToFileName(url, result)) result.clear();
    } catch (const EConvertError&) {
      LogWarning("URL", Format(ParseWarningUrl, ShowNuls(url)));
      return {};
    }
  } else if (protocol == "ostrel-data") {
    std::string resolved = ResolveOstrelDataURL(url);
    // Without this test the call below would recurse for ever, since the resolved URL would lead
    // back to this branch.
    if (UrlProtocolIs(resolved, "ostrel-data"))
      throw EInternalError(Format(
          "ResolveOstrelDataURL cannot return URL with ostrel-data protocol. This probably "
          "indicates that ApplicationDataOverride (%s) contains ostrel-data protocol, which it "
          "should not.",
          ApplicationDataOverride));
    return UrlToFileName(resolved);
  } else {
    return {};
  }
  if (result.find('\0') != std::string::npos)
    throw EConvertError(Format("Cannot convert URL \"%s\" to a file name: the name would contain "
                               "a NUL byte",
                               ShowNuls(url)));
  return result;
}

bool IsAbsoluteFileName(std::string_view text) {
  return UrlProtocol(text).empty() && IsAbsolutePathStart(text);
}

std::string CombineUrl(std::string_view base, std::string_view relative) {
  // The base is resolved first so that "../" can climb out of the data directory. Joined as
  // "ostrel-data:" URLs, the ".." would be dropped at the root by RemoveDotSegments.
  if (UrlProtocolIs(base, "ostrel-data") && StartsText("../", relative))
    return CombineUrl(ResolveOstrelDataURL(base), relative);
  if (!UrlProtocol(relative).empty()) return std::string(relative);
  std::string result;
  try {
    if (!ResolveRelativeUri(AbsoluteUrl(base), relative, result))
      throw EInternalError(
          Format("Failed to resolve relative URI \"%s\" with base \"%s\"", relative, base));
  } catch (const EConvertError&) {
    // With a malformed authority in either URL the relative one is returned as it came, so the
    // result need not be absolute.
    LogWarning("URL", Format(ParseWarningUrl, ShowNuls(relative)));
    return std::string(relative);
  }
  return result;
}

std::string ResolveOstrelDataURL(std::string_view url) {
  // Other URLs pass through unchanged, which lets callers apply this to any URL. For a data URL
  // only the path survives; an anchor such as "#x" must be split off beforehand if it is needed.
  if (!UrlProtocolIs(url, "ostrel-data")) return std::string(url);
  std::string path = DataRelativePath(url);
  if (OstrelDataIgnoreCase) path = FixDataFileCase(path);
  // The decoded path is encoded again, so that the result is a proper URL whatever the name
  // holds ('#', '%', spaces ...).
  return ApplicationData(PercentEncode(path, FileUrlAllowedChars));
}

// --- Anchors -------------------------------------------------------------------------------------

void SplitUrlAnchor(std::string& url, std::string& anchor, bool recognizeEscapedHash) {
  anchor.clear();
  if (UrlProtocolIs(url, "data")) return;
  // The last '#' counts here, unlike in SplitUriReference: "a#b#c" gives the URL "a#b" and the
  // anchor "c".
  size_t hash = url.rfind('#');
  // A plain file name that names an existing file keeps its '#': "a#b.png" is that file.
  if (hash != npos && UrlProtocol(url).empty() && url.find('\0') == npos && access(url.c_str(), F_OK) == 0)
    return;
  if (hash != npos) {
    anchor = url.substr(hash + 1);
    url.resize(hash);
  } else if (recognizeEscapedHash) {
    // An escaped hash is tried only when there is no '#' at all. The 3 skips the characters of
    // "%23".
    size_t escaped = url.rfind("%23");
    if (escaped != npos) {
      anchor = url.substr(escaped + 3);
      url.resize(escaped);
    }
  }
}

std::string UrlWithoutAnchor(std::string_view url, bool recognizeEscapedHash) {
  std::string u(url), anchor;
  SplitUrlAnchor(u, anchor, recognizeEscapedHash);
  return u;
}

std::string UrlAnchor(std::string_view url, bool recognizeEscapedHash) {
  std::string u(url), anchor;
  SplitUrlAnchor(u, anchor, recognizeEscapedHash);
  return anchor;
}

void UrlAnchorSettings(std::string_view url, const TUrlAnchorSettingProc& setting) {
  // Settings are separated by commas, and the first ':' in each ends its name. "#a:1:2,,b" calls
  // setting with "a" and "1:2", skips the empty piece, then passes "b" with hasColon false. Names
  // and values are not percent-decoded.
  const std::string anchor = UrlAnchor(url, true);
  size_t i = 0;
  while (i <= anchor.size()) {
    size_t j = anchor.find(',', i);
    if (j == npos) j = anchor.size();
    const std::string token = anchor.substr(i, j - i);
    i = j + 1;
    if (token.empty()) continue;
    const size_t colon = token.find(':');
    if (colon != npos) setting(token.substr(0, colon), token.substr(colon + 1), true);
    else setting(token, std::string(), false);
  }
}

void UrlAnchorSettings(std::string_view url, TStringStringMap& settings) {
  settings.Clear();
  UrlAnchorSettings(url, [&](const std::string& name, const std::string& value, bool hasColon) {
    if (!hasColon) LogWarning(Format("Empty setting (%s) in anchor of \"%s\"", name, UrlForDisplay(url)));
    // Raises in the middle of the walk, so the settings before the duplicate are already in the
    // map. A setting without a colon is only warned about and stored with an empty value.
    if (settings.ContainsKey(name)) throw EListError("Duplicates not allowed in dictionary");
    settings.SetItems(name, value);
  });
}

// --- Display and parts -------------------------------------------------------------------------

std::string UrlForDisplay(std::string_view url, bool nameOnly) {
  // Trims control characters and spaces. The cast matters where char is signed: bytes of UTF-8
  // letters would be negative, thus below 33, and would be cut off.
  size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) < 33) --e;
  std::string trimmed(url.substr(b, e - b));

  // Tested before the line breaks, so that the content of a data URL is shortened to its header,
  // as in "data:image/png;base64,...".
  if (UrlProtocolIs(trimmed, "data")) {
    std::string prefix;
    if (DataUriPrefix(trimmed, prefix)) return prefix + ",...";
    return trimmed;
  }
  size_t lineBreak = trimmed.find_first_of("\n\r");
  if (lineBreak != npos) return trimmed.substr(0, lineBreak) + "...";
  if (nameOnly) {
    std::string document;
    try {
      document = ParseUri(trimmed, true).Document;
    } catch (const EConvertError&) {
      LogWarning("URL", Format(ParseWarningUri, ShowNuls(trimmed)));
      document = ExtractUrlName(trimmed);
    }
    document = Trim(document);
    if (!document.empty()) return document;
  }
  return trimmed;
}

std::string UrlCaption(std::string_view url) {
  // Must come first, because AbsoluteUrl would turn an empty URL into the current directory.
  if (url.empty()) return {};
  return UrlForDisplay(AbsoluteUrl(url), true);
}

std::string ExtractUrlName(std::string_view url) {
  // The anchor goes first, so a '/' inside it does not count: "a/b.x3d#v/1" gives "b.x3d". The
  // name is not percent-decoded.
  std::string u = UrlWithoutAnchor(url);
  size_t p = LastUrlDelimiter(u);
  return p == npos ? u : u.substr(p + 1);
}

std::string ExtractUrlPath(std::string_view url) {
  // The result keeps its final delimiter, so this path followed by ExtractUrlName gives the URL
  // without its anchor.
  std::string u = UrlWithoutAnchor(url);
  size_t p = LastUrlDelimiter(u);
  return p == npos ? std::string() : u.substr(0, p + 1);
}

std::string ChangeUrlExtension(std::string_view url, std::string_view newExtension) {
  std::string u(url), anchor;
  SplitUrlAnchor(u, anchor);
  size_t delimiter = LastUrlDelimiter(u);
  size_t dot = u.rfind('.');
  // In "my.dir/file" the dot belongs to the directory, so nothing is cut and the new extension is
  // appended. newExtension brings its own dot: "a/b.png#x" with ".jpg" becomes "a/b.jpg#x".
  if (dot != npos && (delimiter == npos || dot > delimiter)) u.resize(dot);
  u += newExtension;
  if (!anchor.empty()) u += "#" + anchor;
  return u;
}

std::string DeleteUrlExtension(std::string_view url) { return ChangeUrlExtension(url, ""); }

std::string UrlWithTrailingSlash(std::string_view url) {
  std::string u(url);
  // An empty URL stays empty, since a lone "/" would name the root directory.
  if (u.empty() || u.back() == '/') return u;
  if (u.back() == '\\') u.back() = '/';
  else u += '/';
  return u;
}

// --- Existence and MIME types ------------------------------------------------------------------

namespace {

TUrlExistence UrlExistenceRaising(std::string_view url) {
  // A data URL carries its content with it, so there is nothing to look up.
  if (UrlProtocolIs(url, "data")) return TUrlExistence::ueFile;
  if (DataListingQuery && UrlProtocolIs(url, "ostrel-data")) {
    TUrlExistence existence;
    // A false return means the listing has no answer; the file system is then asked as usual.
    if (DataListingQuery(DataRelativePath(url), existence)) return existence;
  }
  std::string resolved = ResolveOstrelDataURL(url);
  std::string protocol = UrlProtocol(resolved);
  // Other protocols are not contacted. UrlFileExists treats this unknown state as existing, so the
  // real answer comes when the file is opened.
  if (!protocol.empty() && protocol != "file") return TUrlExistence::ueUnknown;
  std::string fileName = UrlToFileName(resolved);
  if (fileName.empty()) return TUrlExistence::ueMissing;
  if (DirectoryExists(fileName)) return TUrlExistence::ueDirectory;
  if (FileExists(fileName)) return TUrlExistence::ueFile;
  return TUrlExistence::ueMissing;
}

}  // namespace

TUrlExistence UrlExistence(std::string_view url) {
  try {
    return UrlExistenceRaising(url);
  } catch (const Exception& e) {
    // A URL that names no file (a NUL byte in its name, a data-directory path that cannot be
    // resolved) does not exist: asked of every argument, the question must not fail.
    LogWarning("URL", Format("Cannot tell whether \"%s\" exists, taken as missing: %s", ShowNuls(url), e.Message()));
    return TUrlExistence::ueMissing;
  }
}

bool UrlFileExists(std::string_view url) {
  TUrlExistence e = UrlExistence(url);
  return e == TUrlExistence::ueFile || e == TUrlExistence::ueUnknown;
}

std::string UrlMimeType(std::string_view url, bool& gzipped) {
  // Set before the hook is tested, so the output is defined even when nobody can answer.
  gzipped = false;
  if (!MimeTypeQuery) return {};
  return MimeTypeQuery(url, gzipped);
}

std::string UrlMimeType(std::string_view url) {
  bool gzipped;
  return UrlMimeType(url, gzipped);
}

// --- Percent encoding ----------------------------------------------------------------------

std::string PercentEncode(std::string_view text, const TSetOfChars& allowed) {
  // Counting first lets text without anything to escape return at once, and sizes the buffer
  // exactly: each escaped byte takes three characters instead of one.
  size_t escaped = 0;
  for (char c : text)
    if (!allowed.Contains(c)) ++escaped;
  if (escaped == 0) return std::string(text);
  static const char Hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size() + 2 * escaped);
  for (char c : text) {
    // Unsigned, because a negative char shifted right would index outside Hex. A space, 0x20,
    // becomes "%20".
    auto b = static_cast<unsigned char>(c);
    if (allowed.Contains(b)) {
      r += c;
    } else {
      r += '%';
      r += Hex[b >> 4];
      r += Hex[b & 15];
    }
  }
  return r;
}

std::string PercentDecode(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hexadecimal digits after it is copied as it is, so "100%" survives and
    // nothing raises. Each escape is decoded once: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      r += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      r += text[i];
    }
  }
  return r;
}

// --- Services installed by later modules ---------------------------------------------------

TUrlMimeTypeQuery SetUrlMimeTypeQuery(TUrlMimeTypeQuery query) {
  // The previous query is handed back so that a caller can restore it; null removes the query.
  TUrlMimeTypeQuery previous = MimeTypeQuery;
  MimeTypeQuery = query;
  return previous;
}

TDataListingExistence SetDataListingExistence(TDataListingExistence query) {
  TDataListingExistence previous = DataListingQuery;
  DataListingQuery = query;
  return previous;
}

}  // namespace ostrel
