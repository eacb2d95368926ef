// The backend-neutral part of the XML helpers: typed attribute readers, child rules, text,
// iterators, documents by URL and the enciphered form.
#include "files/OstrelXMLUtils.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "base/OstrelClassUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelGzip.h"
#include "files/OstrelSafeSave.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

[[noreturn]] void RaiseMissing(const TDOMElement& e, std::string_view kind, std::string_view name) {
  throw EDOMAttributeMissing(Format("Missing required (%s) attribute \"%s\" on element \"%s\"",
                                    kind, name, e.TagNameUtf8()));
}

[[noreturn]] void RaiseInvalidInteger(const std::string& s) {
  throw EConvertError("\"" + s + "\" is an invalid integer");
}

}  // namespace

bool IsValidXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(start || (i > 0 && other))) return false;
  }
  return true;
}

// --- Attribute readers ----------------------------------------------------------------------

bool TDOMElement::AttributeURL(std::string_view name, std::string_view baseUrl,
                               std::string& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = CombineUrl(baseUrl, s);
  return true;
}

bool TDOMElement::AttributeCardinal(std::string_view name, uint32_t& value) const {
  int64_t v;
  if (!AttributeInt64(name, v)) return false;
  value = static_cast<uint32_t>(static_cast<uint64_t>(v));
  return true;
}

bool TDOMElement::AttributeInteger(std::string_view name, int32_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (!TryStrToInt(s, value)) RaiseInvalidInteger(s);
  return true;
}

bool TDOMElement::AttributeInt64(std::string_view name, int64_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (!TryStrToInt64(s, value)) RaiseInvalidInteger(s);
  return true;
}

bool TDOMElement::AttributeQWord(std::string_view name, uint64_t& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (!TryStrToUInt64(s, value)) RaiseInvalidInteger(s);
  return true;
}

bool TDOMElement::AttributeSingle(std::string_view name, float& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = static_cast<float>(StrToFloatWithDot(s));
  return true;
}

bool TDOMElement::AttributeFloat(std::string_view name, double& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = StrToFloatWithDot(s);
  return true;
}

bool TDOMElement::AttributeBoolean(std::string_view name, bool& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  if (SameText(s, "true")) value = true;
  else if (SameText(s, "false")) value = false;
  else return false;
  return true;
}

bool TDOMElement::AttributeVector3(std::string_view name, TVector3& value) const {
  std::string s;
  if (!AttributeString(name, s)) return false;
  value = ParseVector3(s);
  return true;
}

std::string TDOMElement::AttributeStringRequired(std::string_view name) const {
  std::string v;
  if (!AttributeString(name, v)) RaiseMissing(*this, "string", name);
  return v;
}

std::string TDOMElement::AttributeURLRequired(std::string_view name, std::string_view baseUrl) const {
  std::string v;
  if (!AttributeURL(name, baseUrl, v)) RaiseMissing(*this, "URL", name);
  return v;
}

uint32_t TDOMElement::AttributeCardinalRequired(std::string_view name) const {
  uint32_t v = 0;
  if (!AttributeCardinal(name, v)) RaiseMissing(*this, "unsigned integer", name);
  return v;
}

int32_t TDOMElement::AttributeIntegerRequired(std::string_view name) const {
  int32_t v = 0;
  if (!AttributeInteger(name, v)) RaiseMissing(*this, "integer", name);
  return v;
}

uint64_t TDOMElement::AttributeQWordRequired(std::string_view name) const {
  uint64_t v = 0;
  if (!AttributeQWord(name, v)) RaiseMissing(*this, "unsigned 64-bit integer", name);
  return v;
}

bool TDOMElement::AttributeBooleanRequired(std::string_view name) const {
  bool v = false;
  if (!AttributeBoolean(name, v))
    throw EDOMAttributeMissing(
        Format("Missing (or has an invalid value) required (boolean) attribute \"%s\" on "
               "element \"%s\"",
               name, TagNameUtf8()));
  return v;
}

std::string TDOMElement::AttributeStringDef(std::string_view name,
                                            std::string_view defaultValue) const {
  std::string v;
  if (!AttributeString(name, v)) v = std::string(defaultValue);
  return v;
}

int32_t TDOMElement::AttributeIntegerDef(std::string_view name, int32_t defaultValue) const {
  int32_t v = defaultValue;
  AttributeInteger(name, v);
  return v;
}

uint32_t TDOMElement::AttributeCardinalDef(std::string_view name, uint32_t defaultValue) const {
  uint32_t v = defaultValue;
  AttributeCardinal(name, v);
  return v;
}

float TDOMElement::AttributeSingleDef(std::string_view name, float defaultValue) const {
  float v = defaultValue;
  AttributeSingle(name, v);
  return v;
}

double TDOMElement::AttributeFloatDef(std::string_view name, double defaultValue) const {
  double v = defaultValue;
  AttributeFloat(name, v);
  return v;
}

bool TDOMElement::AttributeBooleanDef(std::string_view name, bool defaultValue) const {
  bool v = defaultValue;
  if (!AttributeBoolean(name, v)) v = defaultValue;
  return v;
}

void TDOMElement::AttributeSet(std::string_view name, uint64_t value) const {
  AttributeSet(name, std::string_view(UIntToStr(value)));
}

// --- Children and text ----------------------------------------------------------------------

TDOMElement TDOMElement::ChildElement(std::string_view name, bool required) const {
  TDOMElement found;
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling()) {
    if (!n.IsElementNamed(name)) continue;
    if (found) {
      if (required)
        throw EDOMChildElementError(Format("Child \"%s\" occurs more than once", name));
      return TDOMElement();
    }
    found = n.AsElement();
  }
  if (!found && required) throw EDOMChildElementError(Format("Child \"%s\" not found", name));
  return found;
}

TDOMElement TDOMElement::FirstChildElement(std::string_view name) const {
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling())
    if (n.IsElementNamed(name)) return n.AsElement();
  return TDOMElement();
}

std::string TDOMElement::TextData() const {
  std::string result;
  for (TDOMNode n = FirstChild(); n; n = n.NextSibling()) {
    switch (n.NodeType()) {
      case TDOMNodeType::ntText: result += n.TextUtf8(); break;
      case TDOMNodeType::ntElement:
        throw Exception(Format("Child elements not allowed within element <%s>, but found %s",
                               TagNameUtf8(), n.NodeNameUtf8()));
      default: break;
    }
  }
  return result;
}

std::unique_ptr<TXMLElementIterator> TDOMElement::ChildrenIterator() const {
  return std::make_unique<TXMLElementIterator>(*this);
}

std::unique_ptr<TXMLElementFilteringIterator> TDOMElement::ChildrenIterator(
    std::string_view childName) const {
  return std::make_unique<TXMLElementFilteringIterator>(*this, childName);
}

// --- Iterators -------------------------------------------------------------------------------

TXMLElementIterator::TXMLElementIterator(TDOMElement parent) : FParent(parent) {}

bool TXMLElementIterator::GetNext() {
  FNode = FStarted ? (FNode ? FNode.NextSibling() : TDOMNode()) : FParent.FirstChild();
  FStarted = true;
  while (FNode && FNode.NodeType() != TDOMNodeType::ntElement) FNode = FNode.NextSibling();
  FCurrent = FNode.AsElement();
  return static_cast<bool>(FNode);
}

TXMLElementFilteringIterator::TXMLElementFilteringIterator(TDOMElement parent,
                                                           std::string_view tagName)
    : TXMLElementIterator(parent), FTagName(tagName) {}

bool TXMLElementFilteringIterator::GetNext() {
  while (TXMLElementIterator::GetNext())
    if (FCurrent.IsElementNamed(FTagName)) return true;
  return false;
}

TXMLCDataIterator::TXMLCDataIterator(TDOMElement parent) : FParent(parent) {}

bool TXMLCDataIterator::GetNext() {
  FNode = FStarted ? (FNode ? FNode.NextSibling() : TDOMNode()) : FParent.FirstChild();
  FStarted = true;
  while (FNode && FNode.NodeType() != TDOMNodeType::ntCData) FNode = FNode.NextSibling();
  FCurrent = FNode ? FNode.TextUtf8() : std::string();
  return static_cast<bool>(FNode);
}

// --- The enciphered form ---------------------------------------------------------------------

namespace {

constexpr char FileMagic[9] = "OSTRELBF";
constexpr char KeyCheck[9] = "OSTRELOK";
constexpr size_t Block = 8;
constexpr size_t KeyBytes = 32;
constexpr unsigned long KdfIterations = 10000;

void InitializeGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

[[noreturn]] void RaiseGcrypt(const char* what, gcry_error_t err) {
  throw Exception(Format("Cannot %s (libgcrypt: %s)", what, gcry_strerror(err)));
}

// A Blowfish CBC cipher keyed from the phrase and salted with `iv`.
class TCipher {
public:
  TCipher(std::string_view keyPhrase, const unsigned char* iv) {
    if (keyPhrase.empty()) throw EInvalidArgument("The key phrase of encrypted XML must not be empty");
    InitializeGcrypt();
    unsigned char key[KeyBytes];
    gcry_error_t err = gcry_kdf_derive(keyPhrase.data(), keyPhrase.size(), GCRY_KDF_PBKDF2,
                                       GCRY_MD_SHA256, iv, Block, KdfIterations, KeyBytes, key);
    if (err) RaiseGcrypt("derive the key", err);
    err = gcry_cipher_open(&FHandle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0);
    if (err) RaiseGcrypt("open the Blowfish cipher", err);
    err = gcry_cipher_setkey(FHandle, key, KeyBytes);
    std::memset(key, 0, sizeof(key));
    if (!err) err = gcry_cipher_setiv(FHandle, iv, Block);
    if (err) {
      gcry_cipher_close(FHandle);
      RaiseGcrypt("key the Blowfish cipher", err);
    }
  }
  ~TCipher() { gcry_cipher_close(FHandle); }
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  void Encrypt(unsigned char* data, size_t size) {
    if (gcry_error_t err = gcry_cipher_encrypt(FHandle, data, size, nullptr, 0))
      RaiseGcrypt("encrypt", err);
  }
  void Decrypt(unsigned char* data, size_t size) {
    if (gcry_error_t err = gcry_cipher_decrypt(FHandle, data, size, nullptr, 0))
      RaiseGcrypt("decrypt", err);
  }

private:
  gcry_cipher_hd_t FHandle = nullptr;
};

}  // namespace

std::string EncryptXmlText(std::string_view text, std::string_view keyPhrase) {
  unsigned char iv[Block];
  InitializeGcrypt();
  gcry_create_nonce(iv, Block);
  std::string payload(KeyCheck, Block);
  uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) payload += static_cast<char>((length >> (8 * i)) & 0xFF);
  payload += text;
  payload.resize((payload.size() + Block - 1) / Block * Block, '\0');
  TCipher cipher(keyPhrase, iv);
  cipher.Encrypt(reinterpret_cast<unsigned char*>(payload.data()), payload.size());
  std::string result(FileMagic, Block);
  result.append(reinterpret_cast<const char*>(iv), Block);
  result += payload;
  return result;
}

std::string DecryptXmlText(std::string_view data, std::string_view keyPhrase) {
  if (data.size() < 2 * Block || data.substr(0, Block) != std::string_view(FileMagic, Block))
    throw EXMLDecryptError("Not an encrypted XML document");
  std::string payload(data.substr(2 * Block));
  if (payload.size() < 2 * Block || payload.size() % Block != 0)
    throw EXMLDecryptError("Encrypted XML document is truncated");
  TCipher cipher(keyPhrase, reinterpret_cast<const unsigned char*>(data.data() + Block));
  cipher.Decrypt(reinterpret_cast<unsigned char*>(payload.data()), payload.size());
  if (payload.compare(0, Block, KeyCheck, Block) != 0)
    throw EXMLWrongKeyError("Wrong key phrase for the encrypted XML document");
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= static_cast<uint64_t>(static_cast<unsigned char>(payload[Block + i])) << (8 * i);
  if (length > payload.size() - 2 * Block)
    throw EXMLDecryptError("Encrypted XML document is truncated");
  return payload.substr(2 * Block, static_cast<size_t>(length));
}

// --- Documents by URL ------------------------------------------------------------------------

namespace {

bool UrlIsGzipped(std::string_view url) {
  bool gzipped = false;
  QueryMimeTypeByProtocol(url, gzipped);
  return gzipped;
}

// How a failed XML save is reported.
const TSaveErrorKind XmlSaveError{&RaiseSaveErrorAs<ESaveError>, "Cannot save XML file"};

void AppendFileToMessage(Exception& e, std::string_view url, bool encrypted) {
  e.SetMessage(e.Message() + " (in file \"" + UrlForDisplay(url) + "\"" +
               (encrypted ? ", encrypted" : "") + ")");
}

}  // namespace

void ReadXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url) {
  document.reset();
  TStreamOptions options;
  if (UrlIsGzipped(url)) options.Include(TStreamOption::soGzip);
  std::unique_ptr<TStream> stream = Download(url, options);
  auto doc = std::make_unique<TDOMDocument>();
  try {
    doc->LoadFromStream(*stream);
  } catch (EXMLReadError& e) {
    AppendFileToMessage(e, url, false);
    throw;
  } catch (EZlibError& e) {
    AppendFileToMessage(e, url, false);
    throw;
  }
  document = std::move(doc);
}

std::unique_ptr<TDOMDocument> ReadXmlFromUrl(std::string_view url) {
  std::unique_ptr<TDOMDocument> doc;
  ReadXmlFromUrl(doc, url);
  return doc;
}

void ReadEncryptedXmlFromUrl(std::unique_ptr<TDOMDocument>& document, std::string_view url,
                             std::string_view keyPhrase) {
  document.reset();
  std::unique_ptr<TStream> stream = Download(url);
  std::string data = StreamReadAllText(*stream);
  stream.reset();
  auto doc = std::make_unique<TDOMDocument>();
  try {
    doc->LoadFromText(DecryptXmlText(data, keyPhrase));
  } catch (EXMLReadError& e) {
    AppendFileToMessage(e, url, true);
    throw;
  }
  document = std::move(doc);
}

void WriteXmlToUrl(const TDOMDocument& document, std::string_view url) {
  TSaveStreamOptions options;
  if (UrlIsGzipped(url)) options.Include(TSaveStreamOption::ssoGzip);
  SaveUrlSafely(url, document.SaveToText(), XmlSaveError, options);
}

void WriteEncryptedXmlToUrl(const TDOMDocument& document, std::string_view url,
                            std::string_view keyPhrase) {
  SaveUrlSafely(url, EncryptXmlText(document.SaveToText(), keyPhrase), XmlSaveError);
}

}  // namespace ostrel
