// IMPORT and EXPORT statements: reading, saving and copying.
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesNames.h"

namespace ostrel {

namespace {

bool Xml(const TX3DWriter& writer) { return writer.Encoding() == TX3DFileEncoding::feXml; }
// Encodes the name first and applies the XML form second. Callers put the result straight after
// the equals sign and add no quotes of their own.
std::string Quoted(std::string_view name) { return StringToX3DXml(EncodeX3DName(name)); }

// A name token ("description"), decoded; the lexer moves past it.
std::string ParseName(TX3DLexer& lexer, std::string_view description) {
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, description);
  // The name is read before NextToken, which replaces the current token.
  std::string name = lexer.TokenX3DName();
  lexer.NextToken();
  return name;
}

// "AS NAME" when the token is AS (the decoded name), else `name`.
std::string ParseAlias(TX3DLexer& lexer, const std::string& name, std::string_view description) {
  // Without AS the token is left where it is, since it already belongs to whatever follows the
  // statement.
  if (!lexer.TokenIsKeyword(TX3DKeyword::kwAS)) return name;
  lexer.NextToken();
  return ParseName(lexer, description);
}

// Decodes only an attribute that is present. False lets the caller choose between a fallback and
// giving up.
bool DecodedAttribute(const TDOMElement& element, std::string_view name, std::string& value) {
  if (!element.AttributeString(name, value)) return false;
  value = DecodeX3DName(value);
  return true;
}

}  // namespace

// Reads the classic form, with the lexer standing on the keyword. "IMPORT I.N AS M" gives inline
// name I, node name N and alias M; without the AS part the alias is N as well.
void TX3DImport::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  lexer.NextToken();
  InlineNodeName = ParseName(lexer, "Inline node name");
  lexer.CheckTokenIs(TX3DToken::tkPeriod);
  lexer.NextToken();
  ImportedNodeName = ParseName(lexer, "imported node name");
  ImportedNodeAlias = ParseAlias(lexer, ImportedNodeName, "alias for imported node name");
  // Comes last, because the reader looks the node up and binds it using all three names.
  reader.DoImport(*this);
}

// On false nothing has been registered with the reader, though InlineNodeName may already be
// filled in.
bool TX3DImport::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  if (!DecodedAttribute(element, "inlineDEF", InlineNodeName)) {
    LogWarning("VRML/X3D", "Missing IMPORT \"inlineDEF\" attribute");
    return false;
  }
  if (!DecodedAttribute(element, "importedDEF", ImportedNodeName)) {
    LogWarning("VRML/X3D", "Missing IMPORT \"importedDEF\" attribute, looking for older \"exportedDEF\"");
    if (!DecodedAttribute(element, "exportedDEF", ImportedNodeName)) {
      LogWarning("VRML/X3D", "Missing IMPORT attribute: neighter \"importedDEF\" nor older \"exportedDEF\" found");
      return false;
    }
  }
  // An alias equal to the name stands for "no alias", the same convention that Parse follows and
  // SaveToStream tests.
  if (!DecodedAttribute(element, "AS", ImportedNodeAlias)) ImportedNodeAlias = ImportedNodeName;
  reader.DoImport(*this);
  return true;
}

// Works as the import does, with a single name: "EXPORT N AS M" offers node N under the name M,
// and "EXPORT N" offers it as N.
void TX3DExport::Parse(TX3DLexer& lexer, TX3DReaderNames& reader) {
  lexer.NextToken();
  ExportedNodeName = ParseName(lexer, "exported node name");
  ExportedNodeAlias = ParseAlias(lexer, ExportedNodeName, "alias for exported node name");
  reader.DoExport(*this);
}

bool TX3DExport::ParseXML(const TDOMElement& element, TX3DReaderNames& reader) {
  if (!element.AttributeString("localDEF", ExportedNodeName)) {
    LogWarning("VRML/X3D", "Missing EXPORT \"localDEF\" attribute");
    return false;
  }
  if (!DecodedAttribute(element, "AS", ExportedNodeAlias)) ExportedNodeAlias = ExportedNodeName;
  // Reached only with both names set. A node that the reader does not know leads to a warning
  // there, and the result here is still true.
  reader.DoExport(*this);
  return true;
}

// Writes the alias only when it differs from the name. A statement read as "IMPORT I.N AS N" is
// therefore saved without AS, which reads back to the same three names.
void TX3DImport::SaveToStream(TX3DWriter& writer) {
  const bool alias = ImportedNodeAlias != ImportedNodeName;
  if (Xml(writer)) {
    writer.WriteIndent(Format("<IMPORT inlineDEF=%s importedDEF=%s", Quoted(InlineNodeName), Quoted(ImportedNodeName)));
    if (alias) writer.Write(" AS=" + Quoted(ImportedNodeAlias));
    writer.Writeln(" />");
    return;
  }
  // Each name is encoded by itself and the period is put between them afterwards, because Parse
  // expects it as a token of its own.
  writer.WriteIndent("IMPORT " + EncodeX3DName(InlineNodeName) + "." + EncodeX3DName(ImportedNodeName));
  if (alias) writer.Write(" AS " + EncodeX3DName(ImportedNodeAlias));
  writer.WritelnEmpty();
}

// The statement holds names and no node pointers, so the copy needs nothing from the copy state.
std::unique_ptr<TX3DImport> TX3DImport::DeepCopy(TX3DNodeDeepCopyState& copyState) const {
  (void)copyState;
  return std::make_unique<TX3DImport>(InlineNodeName, ImportedNodeName, ImportedNodeAlias);
}

void TX3DExport::SaveToStream(TX3DWriter& writer) {
  const bool alias = ExportedNodeAlias != ExportedNodeName;
  if (Xml(writer)) {
    writer.WriteIndent("<EXPORT localDEF=" + Quoted(ExportedNodeName));
    if (alias) writer.Write(" AS=" + Quoted(ExportedNodeAlias));
    writer.Writeln(" />");
    return;
  }
  writer.WriteIndent("EXPORT " + EncodeX3DName(ExportedNodeName));
  if (alias) writer.Write(" AS " + EncodeX3DName(ExportedNodeAlias));
  writer.WritelnEmpty();
}

std::unique_ptr<TX3DExport> TX3DExport::DeepCopy(TX3DNodeDeepCopyState& copyState) const {
  (void)copyState;
  return std::make_unique<TX3DExport>(ExportedNodeName, ExportedNodeAlias);
}

}  // namespace ostrel
