// Interface declarations, the generated-texture update field and the interpolator key search.
#include "base/OstrelUtils.h"
#include "x3d/X3DNodes.h"
#include "x3d/X3DNodesInternal.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DInterfaceDeclaration

namespace x3dnodes {

// The base class TX3DField stands for a value of any type and gets the matching event. For other
// classes a nameless temporary field creates the event; it is destroyed when the return statement
// ends, so the event must not depend on it.
std::unique_ptr<TX3DEvent> CreateEventOfClass(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                              const std::string& name, bool inEvent) {
  if (&fieldClass == &TX3DField::StaticClass()) return std::make_unique<TXFAnyEvent>(parentNode, name, inEvent);
  return TX3DField::Create(fieldClass, nullptr, false, std::string())->CreateEvent(parentNode, name, inEvent);
}

std::string FieldClassX3DType(const TClassInfo& fieldClass) {
  // A class without a creator cannot be instantiated to ask for its type name, so it is reported
  // as XFAny, like the base class.
  if (&fieldClass == &TX3DField::StaticClass() || !fieldClass.Create) return "XFAny";
  return std::string(TX3DField::Create(fieldClass, nullptr, false, std::string())->X3DType());
}

}  // namespace x3dnodes

namespace {

using x3dnodes::CreateEventOfClass;

}  // namespace

// The declaration owns one object; FField and FEvent are typed views of it, so a single delete is
// enough.
TX3DInterfaceDeclaration::~TX3DInterfaceDeclaration() {
  delete FFieldOrEvent;
  FFieldOrEvent = nullptr;
  FField = nullptr;
  FEvent = nullptr;
}

// Takes ownership and leaves at most one of FField and FEvent set. An item held before is not
// deleted here, and null clears all three pointers.
void TX3DInterfaceDeclaration::SetFieldOrEvent(TX3DFieldOrEvent* item) {
  FFieldOrEvent = item;
  FField = dynamic_cast<TX3DField*>(item);
  FEvent = FField ? nullptr : dynamic_cast<TX3DEvent*>(item);
}

TX3DAccessType TX3DInterfaceDeclaration::AccessType() const {
  if (FEvent) return FEvent->InEvent() ? TX3DAccessType::atInputOnly : TX3DAccessType::atOutputOnly;
  if (FField && FField->Exposed()) return TX3DAccessType::atInputOutput;
  return TX3DAccessType::atInitializeOnly;
}

const char* TX3DInterfaceDeclaration::AccessTypeName(TX3DAccessType accessType, const TX3DWriter& writer) {
  // Both tables are indexed by the numeric value of TX3DAccessType, so their order must follow the
  // enum.
  static const char* const VRML2Names[] = {"eventIn", "eventOut", "field", "exposedField"};
  static const char* const X3DNames[] = {"inputOnly", "outputOnly", "initializeOnly", "inputOutput"};
  // XML uses the X3D names whatever the version, classic encoding only above major version 2. An
  // input event is thus eventIn in classic 2.0 and inputOnly in XML.
  const bool x3d = writer.Encoding() == TX3DFileEncoding::feXml || writer.Version().Major > 2;
  return (x3d ? X3DNames : VRML2Names)[static_cast<size_t>(accessType)];
}

std::unique_ptr<TX3DFieldOrEvent> TX3DInterfaceDeclaration::CopyFieldOrEvent(TX3DNode* newParentNode) const {
  if (FField) {
    std::unique_ptr<TX3DField> copy =
        TX3DField::Create(FField->ClassInfo(), newParentNode, FField->Exposed(), FField->Name());
    copy->Assign(*FField);
    // The value given in the declaration becomes the default of the copy, so a later comparison
    // with the default is made against the declared value.
    copy->AssignDefaultValueFromValue();
    return copy;
  }
  if (FEvent) {
    std::unique_ptr<TX3DEvent> copy =
        CreateEventOfClass(FEvent->FieldClass(), newParentNode, FEvent->Name(), FEvent->InEvent());
    copy->Assign(*FEvent);
    return copy;
  }
  throw EInternalError("interface declaration but no Field or Event");
}

// Hands over the declaration's own object without a copy. The destructor here still deletes it, so
// the node must not use it after the declaration is gone. CopyAndAddFieldOrEvent gives the node an
// object of its own instead.
void TX3DInterfaceDeclaration::AddFieldOrEvent(TX3DNode* node) const {
  if (FField) node->AddField(FField);
  else if (FEvent) node->AddEvent(FEvent);
}

void TX3DInterfaceDeclaration::CopyAndAddFieldOrEvent(TX3DNode* node) const {
  std::unique_ptr<TX3DFieldOrEvent> copy = CopyFieldOrEvent(node);
  if (auto* field = dynamic_cast<TX3DField*>(copy.get())) {
    // `field` points to the same object, so the first owner has to let go before the node's
    // pointer takes it, or it would be deleted twice.
    copy.release();
    node->AddField(std::unique_ptr<TX3DField>(field));
  } else {
    // The static_cast holds because CopyFieldOrEvent returns a field or an event and throws for an
    // empty declaration.
    node->AddEvent(std::unique_ptr<TX3DEvent>(static_cast<TX3DEvent*>(copy.release())));
  }
}

std::unique_ptr<TX3DInterfaceDeclaration> TX3DInterfaceDeclaration::DeepCopy(TX3DNode* newParentNode) const {
  auto declaration = std::make_unique<TX3DInterfaceDeclaration>(newParentNode);
  std::unique_ptr<TX3DFieldOrEvent> item = CopyFieldOrEvent(newParentNode);
  // The item is linked to the new declaration before ownership passes to it, so the copy does not
  // refer back to the original one.
  item->SetParentInterfaceDeclaration(declaration.get());
  declaration->SetFieldOrEvent(item.release());
  declaration->SetPositionInParent(PositionInParent());
  return declaration;
}

void TX3DInterfaceDeclaration::SaveToStream(TX3DWriter& writer) { IDeclSaveToStream(writer, true); }

// With `fieldValue` false, only the access type, type and name or IS clauses are written. An empty
// declaration writes nothing.
void TX3DInterfaceDeclaration::IDeclSaveToStream(TX3DWriter& writer, bool fieldValue) {
  if (!FFieldOrEvent) return;
  const std::string& name = FFieldOrEvent->NameForVersion(writer);
  const bool isClauses = FFieldOrEvent->IsClauseNamesCount() > 0;
  const std::string type = FField ? std::string(FField->X3DType()) : x3dnodes::FieldClassX3DType(FEvent->FieldClass());
  const char* access = AccessTypeName(AccessType(), writer);
  const auto writeNameOrIsClauses = [&] {
    if (isClauses) {
      // The access type and type already stand on this line, so the indent of the next write has
      // to be dropped.
      writer.DiscardNextIndent();
      FFieldOrEvent->SaveToStreamIsClauses(writer);
    } else {
      writer.Writeln(EncodeX3DName(name));  // the classic reader decodes it
    }
  };

  if (writer.Encoding() == TX3DFileEncoding::feClassic) {
    writer.WriteIndent(std::string(access) + " ");
    writer.Write(type + " ");
    // FEvent is tested first because FField is null for an event, and the later tests read through
    // FField.
    if (FEvent || !fieldValue || FField->ValueFromIsClause() || isClauses) {
      writeNameOrIsClauses();
    } else {
      writer.DiscardNextIndent();
      FField->FieldSaveToStream(writer, true, false);
    }
    return;
  }

  // StringToX3DXml supplies the quotes around each attribute value, which is why the format has
  // none.
  const std::string attributes = Format("<field accessType=%s type=%s name=%s", StringToX3DXml(access),
                                        StringToX3DXml(type), StringToX3DXml(name));
  if (FEvent) {
    writer.WritelnIndent(attributes + " />");
    return;
  }
  writer.WriteIndent(attributes);
  // In XML, a field tied to an IS clause gets a closed element without a value.
  if (!fieldValue || FField->ValueFromIsClause() || isClauses) {
    writer.Writeln(" />");
    return;
  }
  // The value's own kind: a value equal to its default is written all the same.
  const TX3DXmlSaving kind = FField->SaveToXmlValue();
  // Values that fit an attribute go into value="..." and the element closes at once. Others, such
  // as nodes, become indented content between the opening and closing tags.
  if (kind == TX3DXmlSaving::xsAttribute || kind == TX3DXmlSaving::xsAttributeOwnQuotes) {
    writer.Write(" value=");
    FField->FieldSaveToStream(writer, true, true);
    writer.Writeln(" />");
  } else {
    writer.Writeln(">");
    writer.IncIndent();
    FField->FieldSaveToStream(writer, true, false);
    writer.DecIndent();
    writer.WritelnIndent("</field>");
  }
}

// Events are skipped even when their name matches. The first field with exactly this name is
// returned, still owned by its declaration.
TX3DField* TX3DInterfaceDeclarationList::TryFindFieldName(std::string_view name) const {
  for (const TX3DInterfaceDeclaration* declaration : *this)
    if (declaration->Field() && declaration->Field()->Name() == name) return declaration->Field();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TSFTextureUpdate

std::unique_ptr<TSFTextureUpdate> TSFTextureUpdate::Create(TX3DNode* parentNode, bool exposed,
                                                           TX3DItemName name, int32_t defaultValue) {
  static constexpr std::string_view Names[] = {"NONE", "NEXT_FRAME_ONLY", "ALWAYS"};
  std::unique_ptr<TSFTextureUpdate> field = TX3DField::Create<TSFTextureUpdate>(parentNode, exposed, name);
  field->InitializeEnum(Names, defaultValue);
  return field;
}

// ---------------------------------------------------------------------------------------------
// KeyRange

int32_t KeyRange(const TSingleList& keys, float fraction, float& t) {
  // Keys must be in ascending order. The result is 0 at or before the first key, the count at or
  // after the last, and otherwise the index of the first key above `fraction`. Only in that last
  // case is `t` set; for the others the caller must not read it.
  const int64_t count = keys.Count();
  // An interpolator whose key field is empty in the file gets here: nothing to search.
  if (count == 0) return 0;
  const float* key = keys.L();
  if (fraction <= key[0]) return 0;
  if (fraction >= key[count - 1]) return static_cast<int32_t>(count);
  int64_t a = 0, b = count - 1;
  // The loop keeps key[a] <= fraction < key[b]. For keys 0, 0.5, 1 and fraction 0.75, m = 1 moves
  // a to 1 and the search stops with b = 2, so t = 0.25 / 0.5 = 0.5 and the result is 2. Among
  // equal keys the last one becomes a.
  while (b - a > 1) {
    const int64_t m = (a + b) / 2;
    if (key[m] > fraction) b = m;
    else a = m;
  }
  // The test keeps a key gap of zero from reaching the division.
  t = key[b] > key[a] ? (fraction - key[a]) / (key[b] - key[a]) : 0.0f;
  return static_cast<int32_t>(b);
}

}  // namespace ostrel
