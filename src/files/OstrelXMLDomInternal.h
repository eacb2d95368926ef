// What the document-model backends (OstrelXMLDomPugi.cpp, and the libxml2 one of the unitprobe
// build) and the backend-neutral part of OstrelXMLUtils share. Not for other modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/OstrelXMLUtils.h"

namespace ostrel::xml_dom {

// --- Provided by the neutral part ------------------------------------------------------------

// Raises EDOMInvalidCharacter "Invalid XML name "NAME"" unless `name` is an XML name.
void CheckName(std::string_view name);
// Raises EDOMInvalidCharacter unless XML can hold `text` as the value of a node of `type`
// (never a zero byte; in a comment never "--" nor a final '-'; in a processing instruction
// never "?>").
void CheckText(std::string_view text, TDOMNodeType type);
// Raises EXMLReadError "Error when reading XML: line L, column C: REASON".
[[noreturn]] void RaiseParseError(int64_t line, int64_t column, std::string_view reason);
// The most bytes a document read from a stream may have: ContentLimits().FileByteSize.
int64_t DocumentByteLimit();
// Raises EXMLReadError "Error when reading XML: the document is larger than N bytes, the
// limit of one file" (N the limit).
[[noreturn]] void RaiseDocumentTooLarge();
// The rest of `stream`, read until its end; a document beyond DocumentByteLimit raises
// RaiseDocumentTooLarge's error as soon as it has been read that far.
std::string ReadDocumentText(TStream& stream);

// --- Provided by the backend -----------------------------------------------------------------

// A new node of `type` (element, text, CDATA section or comment) of `document`, the last child
// of `parent` (an element or the document node that may take it), or out of the tree when
// `parent` is null; `text` is the element's name or the node's value, already checked.
TDOMNode CreateNode(TDOMDocument& document, TDOMNodeType type, std::string_view text, TDOMNode parent);
// Moves `child` (a node of the same document other than the document node and attributes;
// neither `parent` nor one of its ancestors) among the children of `parent` (an element or the
// document node), before `refChild` (a child of `parent` other than `child`), or at the end
// when `refChild` is null.
void MoveBefore(TDOMNode parent, TDOMNode child, TDOMNode refChild);
// Sets the value of a text, CDATA, comment or processing-instruction node or attribute
// (already checked).
void SetValue(TDOMNode node, std::string_view value);
// Takes `node` out of the tree; it stays owned by the document.
void Detach(TDOMNode node);
// Frees `node` (out of the tree) and everything inside it.
void FreeDetached(TDOMNode node);

}  // namespace ostrel::xml_dom
