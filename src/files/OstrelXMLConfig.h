// TXMLConfig: named values kept in one XML document that is read from and saved to a URL.
//
// A value is addressed by a slash-separated path: all parts but the last name nested elements
// below the root element, the last one names the attribute holding the value as text. So the
// path a/b/c is the attribute c of the element b inside the element a inside the root; a
// path without a slash is an attribute of the root itself. Values are texts: integers in
// decimal, booleans "True"/"False" (read in any letter case).
//
// Path parts that are not plain XML names are escaped (UseEscaping, on by default): a part
// that starts with an ASCII letter and holds only ASCII letters, digits, '-', '.' and '_' is
// used as it is; any other part becomes "_" followed by its bytes, where ASCII letters,
// digits, '-' and '.' are copied and every other byte becomes "_" and two upper-case
// hexadecimal digits ("my key" -> "_my_20key", "1st" -> "_1st", "_x" -> "__5Fx"). Since
// plain names never start with '_', two different parts never share a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClassUtils.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

// A bad path, or a document whose root element is not RootName.
OSTREL_DECLARE_EXCEPTION(EXMLConfigError, Exception);

class TXMLConfig : public TOstrelComponent {
  OSTREL_CLASS(TXMLConfig, TOstrelComponent)
public:
  // RootName "CONFIG", UseEscaping true, StartEmpty false, a document holding only the
  // empty root element.
  explicit TXMLConfig(TComponent* owner);
  // Flushes (a failure is logged as a warning, category "Config"), then frees the document.
  ~TXMLConfig() override;

  // Where the document is read from and flushed to. Setting a different text flushes the
  // current document to the old URL when modified, then reads the new one: an existing
  // resource is read (enciphered when BlowFishKeyPhrase is set) unless StartEmpty; otherwise
  // the document starts empty. Raises the reading errors of OstrelXMLUtils.h and
  // EXMLConfigError "XML file has wrong root element name"; the new URL stays stored and the
  // document is then empty (only the root element), never missing. While the component is
  // loading (csLoading), only the URL is stored; loading happens when loading ends.
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& value);
  // When non-empty, the file is read and written enciphered with this phrase.
  const std::string& BlowFishKeyPhrase() const { return FBlowFishKeyPhrase; }
  void SetBlowFishKeyPhrase(const std::string& value) { FBlowFishKeyPhrase = value; }
  // When true, setting URL does not read the existing file. Changing it to false reloads
  // from URL when the document is not modified.
  bool StartEmpty() const { return FStartEmpty; }
  void SetStartEmpty(bool value);
  bool UseEscaping() const { return FUseEscaping; }
  void SetUseEscaping(bool value) { FUseEscaping = value; }
  // The root element's name. Changing it moves every child of the old root into a new root
  // of that name (values stored on the root itself are dropped) and marks the document
  // modified. Raises EDOMError for an invalid name.
  const std::string& RootName() const { return FRootName; }
  void SetRootName(const std::string& value);

  // True when the document holds changes not yet written.
  bool Modified() const { return FModified; }
  // The document (owned by the configuration).
  TDOMDocument& Document() const { return *FDocument; }

  // The value at `path`, or the default when absent (for integers and booleans also when
  // the text does not convert). Raises EXMLConfigError "A part of the pathname is invalid
  // (missing)" for an empty element part and "Invalid pathname, escaping must be enabled"
  // for a part that needs escaping while UseEscaping is off.
  std::string GetValue(std::string_view path, const std::string& defaultValue) const;
  std::string GetValue(std::string_view path, const char* defaultValue) const {
    return GetValue(path, std::string(defaultValue));
  }
  int32_t GetValue(std::string_view path, int32_t defaultValue) const;
  bool GetValue(std::string_view path, bool defaultValue) const;

  // Sets the value, creating missing elements. Modified is set only when the attribute's
  // text changes. Raises as GetValue.
  void SetValue(std::string_view path, const std::string& value);
  void SetValue(std::string_view path, const char* value) { SetValue(path, std::string(value)); }
  void SetValue(std::string_view path, int32_t value);
  void SetValue(std::string_view path, bool value);

  // Deletes the value when it equals the default, sets it otherwise (defaults stay out of
  // the file).
  void SetDeleteValue(std::string_view path, const std::string& value,
                      const std::string& defaultValue);
  void SetDeleteValue(std::string_view path, const char* value, const char* defaultValue) {
    SetDeleteValue(path, std::string(value), std::string(defaultValue));
  }
  void SetDeleteValue(std::string_view path, int32_t value, int32_t defaultValue);
  void SetDeleteValue(std::string_view path, bool value, bool defaultValue);

  // Removes the attribute holding the value (sets Modified when it was there); elements
  // left empty stay. A path with an empty element part does nothing; an empty attribute
  // part raises EXMLConfigError "A part of the pathname is invalid (missing)".
  void DeleteValue(std::string_view path);

  // The element the path leads to (with `pathHasValue`, the last part names an attribute
  // and is not followed); null for a missing element or an empty part.
  TDOMElement FindNode(std::string_view path, bool pathHasValue) const;

  // Writes the document when it is modified and URL is set, then clears Modified. Writing
  // errors pass to the caller (the file on disk is then unchanged).
  virtual void Flush();

  // Flushes, then reads the document (plain XML) from the rest of `stream`, taking `url` as
  // its URL. Raises as SetURL.
  void LoadFromStream(TStream& stream, const std::string& url);

  // Escapes one path part (see the top of this file). Raises as GetValue.
  std::string EscapeName(std::string_view part) const;

protected:
  // Loading ended: reads the document from URL when one is set.
  void Loaded() override;
  // Flushes and reads `url` (as SetURL, also when it is the current one).
  void LoadUrl(const std::string& url);
  void SetModified(bool value) { FModified = value; }

private:
  // Makes the document an empty one (only the root element).
  void ResetDocument();
  // Checks the root element of a document just read; replaces the document and raises on
  // a foreign root.
  void CheckRoot();

  std::unique_ptr<TDOMDocument> FDocument;
  std::string FURL, FBlowFishKeyPhrase, FRootName = "CONFIG";
  bool FStartEmpty = false, FUseEscaping = true, FModified = false;
};

// Registers the published properties (URL, BlowFishKeyPhrase, StartEmpty, UseEscaping,
// RootName). Also done when the first configuration is created.
void InitializeOstrelXMLConfig();
void FinalizeOstrelXMLConfig();

}  // namespace ostrel
