// IMPORT and EXPORT statements: saving and copying.
#include "base/OstrelSysUtils.h"
#include "scene/X3DLoadInternalUtils.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

namespace {

bool Xml(const TX3DWriter& writer) { return writer.Encoding() == TX3DFileEncoding::feXml; }
std::string Quoted(std::string_view name) { return StringToX3DXml(EncodeX3DName(name)); }

}  // namespace

void TX3DImport::SaveToStream(TX3DWriter& writer) {
  const bool alias = ImportedNodeAlias != ImportedNodeName;
  if (Xml(writer)) {
    writer.WriteIndent(Format("<IMPORT inlineDEF=%s importedDEF=%s", Quoted(InlineNodeName), Quoted(ImportedNodeName)));
    if (alias) writer.Write(" AS=" + Quoted(ImportedNodeAlias));
    writer.Writeln(" />");
    return;
  }
  writer.WriteIndent("IMPORT " + EncodeX3DName(InlineNodeName) + "." + EncodeX3DName(ImportedNodeName));
  if (alias) writer.Write(" AS " + EncodeX3DName(ImportedNodeAlias));
  writer.WritelnEmpty();
}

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
