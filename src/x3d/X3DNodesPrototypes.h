// Prototypes: the PROTO declaration with its body, the EXTERNPROTO declaration that finds its
// PROTO (or a built-in node class) through a list of URLs, and the expansion of a prototype
// instance into a copy of the body whose IS clauses are bound to the instance's fields and
// events. The expansion of one file is bounded by a node budget, so that nested prototypes
// cannot multiply a small file into billions of nodes. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "x3d/X3DNodes.h"

namespace ostrel {

class TX3DRootNode;

// An instance that cannot be expanded.
OSTREL_DECLARE_EXCEPTION(EX3DPrototypeInstantiateError, EX3DError);

// A PROTO declaration: the interface (with default values) and the body.
class TX3DPrototype : public TX3DPrototypeBase {
  OSTREL_CLASS(TX3DPrototype, TX3DPrototypeBase)
public:
  TX3DPrototype();
  // Frees the body.
  ~TX3DPrototype() override;

  // The body: the statements between "{" and "}" as a root node (owned); null before it is
  // read.
  TX3DRootNode* Node() const { return FNode; }
  // Frees the old body and takes `node`.
  void SetNode(NodeOwner<TX3DRootNode> node);

  // "PROTO NAME [ interface ] { body }": the body is read in a scope of its own that sees
  // the prototypes declared before it; then the prototype is bound under its name.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader) override;
  // <ProtoDeclare name>: <ProtoInterface> (optional) and <ProtoBody>. Raises EX3DXmlError
  // "Missing "name" for <ProtoDeclare> element", "Missing <ProtoBody> inside <ProtoDeclare>
  // element of prototype "NAME"".
  void ParseXML(const TDOMElement& element, TX3DReaderNames& reader) override;
  // The declaration in the writer's encoding; the body with a table of written nodes of its
  // own (DEF/USE inside it are independent of the rest of the file).
  void SaveToStream(TX3DWriter& writer) override;

private:
  TX3DRootNode* FNode = nullptr;
};

// An EXTERNPROTO declaration: an interface without values and the URLs of its PROTO. Each
// URL is a node URN (naming a built-in node class) or a file with a PROTO, optionally
// "#name" choosing it; the first that works is used. The loaded file is held through
// X3DCache while the declaration refers to it.
class TX3DExternalPrototype : public TX3DPrototypeBase {
  OSTREL_CLASS(TX3DExternalPrototype, TX3DPrototypeBase)
public:
  TX3DExternalPrototype();
  // UnloadReferenced.
  ~TX3DExternalPrototype() override;

  // The URLs and URNs in file order (owned; no parent node, empty name and default).
  TMFString& URLList() const { return *FURLList; }
  // The root of the loaded file (held through X3DCache, never freed here); the PROTO found
  // in it (not owned); the built-in class named by a URN. At most one resolution is set.
  TX3DRootNode* ReferencedPrototypeNode() const { return FReferencedPrototypeNode; }
  TX3DPrototype* ReferencedPrototype() const { return FReferencedPrototype; }
  const TClassInfo* ReferencedClass() const { return FReferencedClass; }

  // Resolves URLList for a file of `version` (URN classes must be valid for it): for each
  // item in order until one succeeds: a URN ("urn:" in any case) names a registered class,
  // else the warning "Unknown node URN "S""; a URL (resolved against BaseUrl, its anchor
  // split off) loads its file through X3DCache and takes the file's first PROTO (named as
  // the anchor when there is one), else the warning "Cannot load external prototype from
  // URL "FULL": " with the reason. A resolved PROTO gives its defaults to this interface's
  // fields (a missing or different field warns). No success leaves it unresolved (warnings
  // category "VRML/X3D").
  void LoadReferenced(const TX3DVersion& version);
  // Back to unresolved: the loaded file is given back to X3DCache.
  void UnloadReferenced();

  // The referenced PROTO's interface when one is loaded, else this declaration's own.
  const TX3DInterfaceDeclarationList& InstanceInterface() const override;

  // "EXTERNPROTO NAME [ interface without values ] URLs", bound in the reader's prototype
  // table, then LoadReferenced with the reader's version.
  void Parse(TX3DLexer& lexer, TX3DReaderNames& reader) override;
  // <ExternProtoDeclare name url> with <field> children. Raises EX3DXmlError "Missing
  // "name" for <ExternProtoDeclare> element", "Missing "url" for <ExternProtoDeclare>
  // element".
  void ParseXML(const TDOMElement& element, TX3DReaderNames& reader) override;
  // The declaration in the writer's encoding, the interface without values.
  void SaveToStream(TX3DWriter& writer) override;

private:
  // The first PROTO of the loaded root, named `anchor` when it is not empty.
  TX3DPrototype* FindPrototype(const TX3DRootNode& root, const std::string& anchor) const;
  // Copies the referenced PROTO's defaults into this interface's fields.
  void LinkReferenced();

  std::unique_ptr<TMFString> FURLList;
  TX3DRootNode* FReferencedPrototypeNode = nullptr;
  TX3DPrototype* FReferencedPrototype = nullptr;
  const TClassInfo* FReferencedClass = nullptr;
};

// The node budget of prototype expansion while one file is read (its readers open one per
// file): starts at ContentLimits().PrototypeExpansionNodes, and every expansion takes the
// nodes it creates from the innermost open budget. An expansion without an open budget has
// the whole limit to itself.
class TX3DPrototypeExpansionBudget {
public:
  TX3DPrototypeExpansionBudget();
  ~TX3DPrototypeExpansionBudget();
  TX3DPrototypeExpansionBudget(const TX3DPrototypeExpansionBudget&) = delete;
  TX3DPrototypeExpansionBudget& operator=(const TX3DPrototypeExpansionBudget&) = delete;

  // The nodes that expansions may still create.
  int64_t Remaining() const { return FRemaining; }
  // Takes `nodes` from the budget.
  void Spend(int64_t nodes) { FRemaining -= nodes; }
  // The innermost open budget; null when none.
  static TX3DPrototypeExpansionBudget* Current();

private:
  int64_t FRemaining;
  TX3DPrototypeExpansionBudget* FOuter;
};

}  // namespace ostrel
