// The reader of the XML encoding of X3D: a whole document into a root node, and the scene
// and node-element parsers that node-valued fields and prototype bodies reuse. Almost every
// content problem is a warning (category "X3D") and reading goes on without the item.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "files/OstrelXMLUtils.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// An error in the structure of an X3D XML document (also a document that is not XML: the
// message then gives the line and column).
OSTREL_DECLARE_EXCEPTION(EX3DXmlError, EX3DError);
// A node USE that the document does not allow where it stands.
OSTREL_DECLARE_EXCEPTION(EX3DXmlNotAllowedError, EX3DXmlError);

// Reads the XML document from the stream's current position (not owned) and then the X3D
// content of its root element. The general entities that the document declares in its own
// internal subset are expanded where they are referenced, as the engine's DOM does (nesting
// and the text they make bounded); a reference to any other entity (undeclared, external,
// unparsed) raises EX3DXmlError naming it, and nothing outside the document is read.
// Returns the new root (the caller owns it).
NodeOwner<TX3DRootNode> LoadX3DXml(TStream& stream, const std::string& baseUrl);
// The same from an <X3D> element of a document already read: raises ECheckFailed "Root
// element of X3D file must be <X3D>" for another element, the formatted-scan error for a
// version attribute that is not "MAJOR.MINOR", EDOMChildElementError when <Scene> is
// missing.
NodeOwner<TX3DRootNode> LoadX3DXmlDocument(const TDOMElement& x3dElement, const std::string& baseUrl);

namespace x3d_xml {

// The attributes of the element whose node ParseXMLNode is reading, kept (on the thread that
// reads a document, while LoadX3DXmlDocument runs) so that the node's fields take them
// without a second walk over the element.
struct TKeptAttributes {
  TDOMNode Element;  // null when none are kept
  std::vector<TDOMElement::TAttrView> Views;
  // The node made ahead for TakenElement whose fields read its first Taken attributes
  // (positions 0 .. TakenPosition - 1) already; null for none.
  const TX3DNode* TakenNode = nullptr;
  TDOMNode TakenElement;
  size_t Taken = 0;
  // Whether those are all of its attributes.
  bool TakenAll = false;
  int32_t TakenPosition = 0;
};
// Those of the document read on this thread; null when none is.
TKeptAttributes* KeptAttributes();

// For tests: the threads that read the long number lists of large documents beside the walk
// wait `milliseconds` before each list (0, the default, for no wait), so that the walk meets
// the lists' elements before they are read.
void SetLongListDelayForTests(int milliseconds);
// Called by TX3DNode::ParseXML before the node's ParseAfter: when the node's class has a
// ParseAfter of its own (which may read field values of the nodes read so far), the values
// the reader of a large document reads ahead of its walk are completed first.
void BeforeParseAfter(const TX3DNode& node, TX3DReaderNames& reader);
// The attributes of `element` from the `first` one on (DEF and containerField included,
// which it skips) as `node`'s field values, the first of them at `position` among the
// node's items, with the warnings of TX3DNode::ParseXML.
void ParseXMLAttributesFrom(TX3DNode& node, const TDOMElement& element, TX3DReaderNames& reader, size_t first,
                            int32_t position);

}  // namespace x3d_xml

// Calls `visit(attribute)` for the attributes of `element` (TDOMElement::TAttrView) in
// document order while it returns true. They are read in one pass, the usual few into room
// on the stack (or taken from those ParseXMLNode kept): call it from a frame that the
// reading of child elements does not stay in.
template <class F>
void ForEachXMLAttribute(const TDOMElement& element, F&& visit) {
  if (x3d_xml::TKeptAttributes* kept = x3d_xml::KeptAttributes(); kept && kept->Element && kept->Element == element) {
    // Taken out while visited: a visit may read other elements.
    std::vector<TDOMElement::TAttrView> views;
    views.swap(kept->Views);
    kept->Element = TDOMNode();
    for (const TDOMElement::TAttrView& attribute : views)
      if (!visit(attribute)) break;
    if (kept->Views.capacity() < views.capacity()) kept->Views.swap(views);
    return;
  }
  TDOMElement::TAttrView local[16];
  const size_t count = element.AttributeViews(local);
  if (count <= std::size(local)) {
    for (size_t i = 0; i < count; ++i)
      if (!visit(local[i])) return;
    return;
  }
  std::vector<TDOMElement::TAttrView> all(count);
  element.AttributeViews(all);
  for (const TDOMElement::TAttrView& attribute : all)
    if (!visit(attribute)) return;
}

// A new root holding the statements of a <Scene> (or prototype body) element; with
// `parseX3DHeader` also the profile of `x3dElement` and its <head>.
NodeOwner<TX3DRootNode> ParseScene(const TDOMElement& sceneElement, bool parseX3DHeader,
                                   const TDOMElement& x3dElement, TX3DReaderNames& reader);

// One node element: USE (an unresolved or cyclic one raises EX3DXmlNotAllowedError, or,
// with `nilIfUnresolvedUSE`, is a warning and gives null), a node type, or a
// <ProtoInstance>. `containerField` receives the element's "containerField" attribute, else
// the node's DefaultContainerField (empty for null). Raises EX3DXmlError "nesting too deep
// ..." beyond ContentLimits().ParseNestingDepth node levels.
NodeOwner<TX3DNode> ParseXMLNode(const TDOMElement& element, std::string& containerField, TX3DReaderNames& reader,
                                 bool nilIfUnresolvedUSE);

// A <ProtoDeclare>, <ExternProtoDeclare>, <ROUTE>, <IMPORT> or <EXPORT> element: the
// statement gets `position`, reads the element and is added to `owner` (a root, or the node
// whose element holds it; an IMPORT or EXPORT without its names is dropped after its
// warning); true. False for any other element.
bool ParseXMLNonNodeStatement(TX3DNode& owner, const TDOMElement& element, TX3DReaderNames& reader,
                              int32_t position);

// The <connect> elements of an <IS> element: each names a field or event of `node`
// ("nodeField") that receives the IS clause "protoField", taking the next position.
void ParseISStatement(TX3DNode& node, const TDOMElement& isElement, int32_t& positionInParent);

}  // namespace ostrel
