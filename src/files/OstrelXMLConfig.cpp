/*
 * Keeps settings as attributes in an in-memory XML tree and moves that tree to and from a URL.
 * Reads, writes and deletes take the same route: split the path at its slashes, escape the parts,
 * walk down from the root element, then touch one attribute. The integer and boolean overloads
 * convert to text and go through the string ones. A changed value only sets FModified; Flush does
 * the writing, and both load methods and the destructor call it before the old tree goes. The load
 * methods and CheckRoot always leave a root element behind, which the path walks rely on.
 */
#include "files/OstrelXMLConfig.h"

#include <mutex>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The result always has at least one part, so callers may use back() and size() - 1 freely. Empty
// parts are kept: "a//b" gives "a", "", "b", and "a/" gives "a", "". The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

TDOMElement FirstChildNamed(TDOMElement parent, const std::string& name) {
  return parent.FirstChildElement(name);
}

template <class T>
TPropertyInfo Property(const char* name, TPropertyKind kind, TPropertyValue def,
                       std::function<TPropertyValue(const TXMLConfig&)> get,
                       std::function<void(TXMLConfig&, const T&)> set) {
  TPropertyInfo p;
  p.Name = name;
  p.Kind = kind;
  p.HasDefault = true;
  p.Default = std::move(def);
  p.Get = [get](const TObject& o) { return get(static_cast<const TXMLConfig&>(o)); };
  // `name` is captured as a bare pointer, so it must outlive the registered property; the string
  // literals passed below do.
  p.Set = [set, name](TObject& o, const TPropertyValue& v) {
    // get_if matches the exact type held and converts nothing: an integer given to a boolean
    // property raises the error.
    const T* value = std::get_if<T>(&v);
    if (!value) throw EConvertError(Format("Invalid value type for the property \"%s\"", name));
    set(static_cast<TXMLConfig&>(o), *value);
  };
  return p;
}

// The defaults given here repeat the member initializers of the class, so change both together.
void RegisterXMLConfigProperties() {
  const TClassInfo& c = TXMLConfig::StaticClass();
  RegisterProperty(c, Property<std::string>(
                          "URL", TPropertyKind::pkString, std::string(),
                          [](const TXMLConfig& x) { return x.URL(); },
                          [](TXMLConfig& x, const std::string& v) { x.SetURL(v); }));
  RegisterProperty(c, Property<std::string>(
                          "BlowFishKeyPhrase", TPropertyKind::pkString, std::string(),
                          [](const TXMLConfig& x) { return x.BlowFishKeyPhrase(); },
                          [](TXMLConfig& x, const std::string& v) { x.SetBlowFishKeyPhrase(v); }));
  RegisterProperty(c, Property<bool>(
                          "StartEmpty", TPropertyKind::pkBoolean, false,
                          [](const TXMLConfig& x) { return x.StartEmpty(); },
                          [](TXMLConfig& x, const bool& v) { x.SetStartEmpty(v); }));
  RegisterProperty(c, Property<bool>(
                          "UseEscaping", TPropertyKind::pkBoolean, true,
                          [](const TXMLConfig& x) { return x.UseEscaping(); },
                          [](TXMLConfig& x, const bool& v) { x.SetUseEscaping(v); }));
  RegisterProperty(c, Property<std::string>(
                          "RootName", TPropertyKind::pkString, std::string("CONFIG"),
                          [](const TXMLConfig& x) { return x.RootName(); },
                          [](TXMLConfig& x, const std::string& v) { x.SetRootName(v); }));
}

// Shared by the constructor and InitializeOstrelXMLConfig, so whichever runs first registers the
// properties. If registration throws, the flag stays unset and the next call tries again.
std::once_flag PropertiesRegistered;

}  // namespace

TXMLConfig::TXMLConfig(TComponent* owner) : TOstrelComponent(owner) {
  std::call_once(PropertiesRegistered, RegisterXMLConfigProperties);
  ResetDocument();
}

TXMLConfig::~TXMLConfig() {
  // An exception leaving a destructor would end the program, so a failed save is only logged.
  // Virtual calls made here no longer reach a derived class: one that overrides Flush must call it
  // in its own destructor.
  try {
    Flush();
  } catch (const std::exception& e) {
    LogWarning("Config", Format("Cannot save configuration to \"%s\": %s", UrlForDisplay(FURL),
                                ExceptionMessageText(e)));
  }
}

void TXMLConfig::ResetDocument() {
  FDocument = std::make_unique<TDOMDocument>();
  FDocument->CreateDocumentElement(FRootName);
  // A fresh empty tree counts as unmodified, so the next Flush does not write it over the resource
  // at FURL.
  FModified = false;
}

void TXMLConfig::CheckRoot() {
  TDOMElement root = FDocument->DocumentElement();
  if (!root) {
    FDocument->CreateDocumentElement(FRootName);
  } else if (!root.IsElementNamed(FRootName)) {
    // Reset before raising, so that the caller who catches the error still has a document with the
    // expected root.
    ResetDocument();
    throw EXMLConfigError("XML file has wrong root element name");
  }
}

std::string TXMLConfig::EscapeName(std::string_view part) const {
  if (part.empty()) throw EXMLConfigError("A part of the pathname is invalid (missing)");
  bool plain = IsAsciiLetter(static_cast<unsigned char>(part[0]));
  for (size_t i = 1; i < part.size() && plain; ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    plain = IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
  }
  if (plain) return std::string(part);
  if (!FUseEscaping) throw EXMLConfigError("Invalid pathname, escaping must be enabled");
  static const char Hex[] = "0123456789ABCDEF";
  std::string r = "_";
  for (unsigned char c : part) {
    // '_' is missing from this list on purpose: here it introduces a hexadecimal pair, so a
    // literal one must be encoded. "1_b" becomes "_1_5Fb", while "a_b" is plain and has already
    // been returned unchanged.
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.') {
      r += static_cast<char>(c);
    } else {
      r += '_';
      // `c` is unsigned, which keeps both indexes within 0 to 15. The bytes C3 A9 become "_C3_A9",
      // giving "__C3_A9" with the leading mark.
      r += Hex[c >> 4];
      r += Hex[c & 15];
    }
  }
  return r;
}

// --- Values ------------------------------------------------------------------------------------

std::string TXMLConfig::GetValue(std::string_view path, const std::string& defaultValue) const {
  std::vector<std::string_view> parts = SplitPath(path);
  // Every part is checked, whether or not the elements exist.
  std::vector<std::string> names;
  for (size_t i = 0; i + 1 < parts.size(); ++i) names.push_back(EscapeName(parts[i]));
  // A path ending in a slash names no attribute. EscapeName would raise on the empty part, so it
  // is skipped and the default is returned below.
  std::string attribute = parts.back().empty() ? std::string() : EscapeName(parts.back());
  TDOMElement node = FDocument->DocumentElement();
  for (const std::string& name : names) {
    node = FirstChildNamed(node, name);
    if (!node) return defaultValue;
  }
  std::string value;
  if (attribute.empty() || !node.AttributeString(attribute, value)) return defaultValue;
  return value;
}

int32_t TXMLConfig::GetValue(std::string_view path, int32_t defaultValue) const {
  int32_t result;
  // The default travels as text too, so an absent value converts back to the default itself.
  if (!TryStrToInt(GetValue(path, IntToStr(defaultValue)), result)) return defaultValue;
  return result;
}

bool TXMLConfig::GetValue(std::string_view path, bool defaultValue) const {
  // Stored text that is neither word, such as "1", yields the default.
  std::string s = GetValue(path, std::string(defaultValue ? "True" : "False"));
  if (SameText(s, "TRUE")) return true;
  if (SameText(s, "FALSE")) return false;
  return defaultValue;
}

void TXMLConfig::SetValue(std::string_view path, const std::string& value) {
  std::vector<std::string_view> parts = SplitPath(path);
  // Every name is checked before anything is created.
  std::vector<std::string> names;
  for (size_t i = 0; i + 1 < parts.size(); ++i) names.push_back(EscapeName(parts[i]));
  std::string attribute = parts.back().empty() ? std::string() : EscapeName(parts.back());
  TDOMElement node = FDocument->DocumentElement();
  for (const std::string& name : names) {
    TDOMElement child = FirstChildNamed(node, name);
    node = child ? child : node.CreateChild(name);
  }
  // A path ending in a slash creates its elements but stores no value.
  if (attribute.empty()) return;
  std::string old;
  // A missing attribute is written even when `value` is empty; comparing texts alone would take
  // the two for equal.
  if (node.AttributeString(attribute, old) && old == value) return;
  node.AttributeSet(attribute, value);
  FModified = true;
}

void TXMLConfig::SetValue(std::string_view path, int32_t value) { SetValue(path, IntToStr(value)); }

void TXMLConfig::SetValue(std::string_view path, bool value) {
  SetValue(path, std::string(value ? "True" : "False"));
}

// A removed value takes whatever default the reader passes, so GetValue needs the same one: after
// storing 5 with default 5, GetValue with default 7 returns 7.
void TXMLConfig::SetDeleteValue(std::string_view path, const std::string& value,
                                const std::string& defaultValue) {
  if (value == defaultValue) DeleteValue(path);
  else SetValue(path, value);
}

void TXMLConfig::SetDeleteValue(std::string_view path, int32_t value, int32_t defaultValue) {
  if (value == defaultValue) DeleteValue(path);
  else SetValue(path, value);
}

void TXMLConfig::SetDeleteValue(std::string_view path, bool value, bool defaultValue) {
  if (value == defaultValue) DeleteValue(path);
  else SetValue(path, value);
}

void TXMLConfig::DeleteValue(std::string_view path) {
  TDOMElement node = FindNode(path, true);
  if (!node) return;
  size_t slash = path.rfind('/');
  std::string attribute =
      EscapeName(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (node.RemoveAttribute(attribute)) FModified = true;
}

TDOMElement TXMLConfig::FindNode(std::string_view path, bool pathHasValue) const {
  std::vector<std::string_view> parts = SplitPath(path);
  // For "c" with a value this is 0 and the loop leaves the root itself as the result.
  size_t elementParts = pathHasValue ? parts.size() - 1 : parts.size();
  TDOMElement node = FDocument->DocumentElement();
  for (size_t i = 0; i < elementParts && node; ++i) {
    // Tested before EscapeName, which would raise on an empty part instead of giving null.
    if (parts[i].empty()) return TDOMElement();
    node = FirstChildNamed(node, EscapeName(parts[i]));
  }
  return node;
}

// --- Loading and saving ------------------------------------------------------------------------

void TXMLConfig::SetURL(const std::string& value) {
  if (value == FURL) return;
  LoadUrl(value);
}

void TXMLConfig::LoadUrl(const std::string& url) {
  // Must run while FURL still holds the old address. If writing fails, the URL and the document
  // stay as they were.
  Flush();
  // Loaded and SetStartEmpty pass FURL itself, so `url` may be the same string; assigning it to
  // itself changes nothing.
  FURL = url;
  ResetDocument();
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) return;
  if (FStartEmpty || !UrlFileExists(url)) return;
  // Read into a separate document, so that a reading error leaves the empty one set up above in
  // place.
  std::unique_ptr<TDOMDocument> doc;
  if (!FBlowFishKeyPhrase.empty()) ReadEncryptedXmlFromUrl(doc, url, FBlowFishKeyPhrase);
  else ReadXmlFromUrl(doc, url);
  FDocument = std::move(doc);
  CheckRoot();
}

// Unlike LoadUrl, this ignores StartEmpty, the key phrase and the loading state. A later Flush
// still writes to `url`, enciphered if a phrase is set.
void TXMLConfig::LoadFromStream(TStream& stream, const std::string& url) {
  Flush();
  FURL = url;
  ResetDocument();
  auto doc = std::make_unique<TDOMDocument>();
  doc->LoadFromStream(stream);
  FDocument = std::move(doc);
  CheckRoot();
}

void TXMLConfig::Loaded() {
  TOstrelComponent::Loaded();
  // Calls LoadUrl because SetURL would find the text equal to the stored FURL and return without
  // reading.
  if (!FURL.empty()) LoadUrl(FURL);
}

void TXMLConfig::SetStartEmpty(bool value) {
  if (value == FStartEmpty) return;
  FStartEmpty = value;
  // With unsaved changes the current document is kept, since LoadUrl would first write it over the
  // file it is meant to read.
  if (!value && !FModified) LoadUrl(FURL);
}

void TXMLConfig::SetRootName(const std::string& value) {
  if (value == FRootName) return;
  // Done before FRootName changes: if the name is refused, the stored name still matches the root
  // element.
  FDocument->ReplaceDocumentElement(value);
  FRootName = value;
  FModified = true;
}

void TXMLConfig::Flush() {
  if (FURL.empty() || !FModified) return;
  if (!FBlowFishKeyPhrase.empty()) WriteEncryptedXmlToUrl(*FDocument, FURL, FBlowFishKeyPhrase);
  else WriteXmlToUrl(*FDocument, FURL);
  // Reached only when writing succeeded; after an error the document stays modified and a later
  // Flush tries again.
  FModified = false;
}

void InitializeOstrelXMLConfig() { std::call_once(PropertiesRegistered, RegisterXMLConfigProperties); }

void FinalizeOstrelXMLConfig() {}

}  // namespace ostrel
