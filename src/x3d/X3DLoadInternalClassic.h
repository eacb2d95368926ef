// The reader of the classic (curly-brace) encoding of X3D, VRML 2.0 and VRML 1.0: a whole
// file into a root node, and the statement and node parsers that node bodies, node-valued
// fields and prototype bodies reuse.
#pragma once

#include <string>
#include <string_view>

#include "x3d/X3DNodesNames.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The start of the warning (category "VRML/X3D") with which the reader of a whole file says
// that it stopped at a syntax error and dropped the rest of the file.
inline constexpr std::string_view X3DSkipRestWarning = "Error when reading, will skip the rest of X3D file: ";

// Reads a whole classic-encoding file from the stream's current position (the stream is not
// owned): the header line, the X3D header statements, then every statement. A syntax error
// in the statements ends the file with the warning (category "VRML/X3D") "Error when
// reading, will skip the rest of X3D file: MESSAGE", keeping what was read before it; any
// error of the header line or header statements raises. Raises EGzipCompressed for a stream
// still compressed by gzip. Returns the new root (the caller owns it), holding the file's
// prototype, exported and imported name tables.
NodeOwner<TX3DRootNode> LoadX3DClassic(TStream& stream, const std::string& baseUrl);

// A new root holding the statements read until `endToken` (the lexer is at the first token
// of the first statement, or of the header statements when `parseX3DHeader`). With tkEnd, a
// syntax error of a statement ends the loop with the warning above; otherwise it raises.
NodeOwner<TX3DRootNode> ParseX3DStatements(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DToken endToken,
                                           bool parseX3DHeader);

// One node at the current token: "DEF name Type {...}", "USE name" or "Type {...}". An
// unresolved USE, or a USE inside the body of the node it names, raises EX3DParserError, or,
// with `nilIfUnresolvedUSE`, is a warning (category "VRML/X3D") and gives null. A USE gives
// the named node (held by others); anything else a new node the result owns.
NodeOwner<TX3DNode> ParseNode(TX3DLexer& lexer, TX3DReaderNames& reader, bool nilIfUnresolvedUSE);

// What the file readers do at the end: the reader's prototype, exported and imported name
// tables go to the root (ExtractNames), which keeps them for later IMPORT and EXTERNPROTO
// resolution.
void GiveNamesToRoot(TX3DReaderNames& reader, TX3DRootNode& root);

// Skips tokens until both bracket levels are back at 0, then reads the token after the
// closing bracket. Raises EX3DParserError "Unexpected end of stream" at the end of the
// stream.
void ParseIgnoreToMatchingBracket(TX3DLexer& lexer, int32_t squareLevel, int32_t curlyLevel);
inline void ParseIgnoreToMatchingCurlyBracket(TX3DLexer& lexer) { ParseIgnoreToMatchingBracket(lexer, 0, 1); }

// At the keyword PROTO, EXTERNPROTO, ROUTE, IMPORT or EXPORT: reads the statement, gives it
// `position` and adds it to `owner` (a root or the node whose body holds it); true. False
// for any other token (nothing read).
bool ParseNonNodeStatement(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DNode& owner, int32_t position);

// When `node` is a prototype instance node: its expansion takes its place in `node` (the
// instance node then belongs to the expansion); a failed expansion logs its message
// (category "VRML/X3D") and keeps the instance node, whose default container field becomes
// "children" (that of an X3D XML <ProtoInstance>).
void InstantiateParsed(NodeOwner<TX3DNode>& node);

}  // namespace ostrel
