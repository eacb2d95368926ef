// The reader of the classic encoding.
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/X3DLoadInternalClassic.h"

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/X3DNodesPrototypes.h"

namespace ostrel {

namespace {

// Counts one node level for the duration of a scope; refuses a level beyond the limit.
class TNestingLevel {
public:
  TNestingLevel(TX3DLexer& lexer, TX3DReaderNames& reader) : FReader(reader) {
    // When EnterNode refuses, the throw leaves the constructor, so the destructor does not run and
    // LeaveNode is not called for the refused level. The levels already entered further out are
    // undone by their own scopes.
    if (!FReader.EnterNode()) throw EX3DParserError(lexer, X3DNestingTooDeepMessage());
  }
  ~TNestingLevel() { FReader.LeaveNode(); }
  // Not copyable, because a second object would call LeaveNode again for a single EnterNode.
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;

private:
  TX3DReaderNames& FReader;
};

// The node after DEF NAME, or at a type name; the lexer is at the type name. A prototype
// in scope hides a built-in type of its name: an external prototype resolved to a built-in
// class makes that class's node, any other prototype an instance node, which is expanded
// after its body (a failed expansion keeps the instance node, with a warning).
NodeOwner<TX3DNode> ParseNamedNode(TX3DLexer& lexer, TX3DReaderNames& reader, const std::string& name) {
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "node type");
  // A type name that the writer had to encode (of a prototype or an unknown node) decoded.
  std::string decoded;
  // A token such as OstrelEncoded_My$32$Node is looked up as "My Node", code 32 being the space.
  // `typeName` may refer to the lexer's current token, so everything that needs it comes before
  // the NextToken below.
  const std::string& typeName = lexer.TokenName().starts_with(X3DEncodedNamePrefix)
                                    ? (decoded = lexer.TokenX3DName())
                                    : lexer.TokenName();
  NodeOwner<TX3DNode> node;
  TX3DPrototypeBase* prototype = reader.Prototypes().Count() != 0 ? reader.Prototypes().Bound(typeName) : nullptr;
  const auto* external = dynamic_cast<const TX3DExternalPrototype*>(prototype);
  if (external && external->ReferencedClass()) {
    node = TX3DNode::Create(*external->ReferencedClass(), name, reader.BaseUrl());
    // Cleared so that the expansion step after the body is skipped: the node is already of its
    // final class.
    prototype = nullptr;
  } else if (prototype) {
    node = TX3DPrototypeNode::CreatePrototypeNode(name, reader.BaseUrl(), prototype);
  } else if (const TClassInfo* nodeClass = reader.Prototypes().Declared(typeName)
                                               ? nullptr
                                               : NodesManager().X3DTypeToClass(typeName, reader.Version())) {
    node = TX3DNode::Create(*nodeClass, name, reader.BaseUrl());
  } else {
    // Reached for a type that this version does not know, and also for a name that Declared
    // reports although Bound gave no prototype for it. Such a name does not fall back to the
    // built-in type of the same name.
    node = TX3DUnknownNode::CreateUnknown(name, reader.BaseUrl(), typeName);
  }
  lexer.NextToken();

  // The level covers both the body, whose child nodes can come back through ParseNode to this
  // function, and the expansion. It ends on every way out, exceptions included.
  TNestingLevel level(lexer, reader);
  // Bound as unfinished before the body is read, so that a USE of this name inside the body finds
  // it and ParseNode can report a cycle instead of an undefined name.
  const int64_t entry = reader.Nodes().Bind(node.get(), false, name);
  node->Parse(lexer, reader);
  if (prototype) InstantiateParsed(node);
  // Must follow the expansion: `node` may now hold another object than the one bound above, and a
  // later USE has to get that one.
  reader.Nodes().BindFinished(entry, node.get(), name);
  return node;
}

// A missing PROFILE consumes nothing, so the current token is left for the parsers that follow.
void ParseProfile(TX3DLexer& lexer, TX3DRootNode& root) {
  if (!lexer.TokenIsKeyword(TX3DKeyword::kwPROFILE)) {
    LogWarning("VRML/X3D", "X3D PROFILE statement missing");
    return;
  }
  lexer.NextToken();
  lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "X3D profile name");
  root.SetProfile(lexer.TokenX3DName());
  lexer.NextToken();
}

// The order is fixed: all COMPONENT statements, then all UNIT statements. A COMPONENT after a UNIT
// is not taken here; it reaches ParseNode, which rejects it as not being a node.
void ParseComponentsAndUnits(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DRootNode& root) {
  while (lexer.TokenIsKeyword(TX3DKeyword::kwCOMPONENT)) {
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "X3D component name");
    std::string name = lexer.TokenX3DName();
    lexer.NextToken();
    lexer.CheckTokenIs(TX3DToken::tkColon);
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkInteger, "X3D component level");
    const int64_t level = lexer.TokenInteger();
    lexer.NextToken();
    // A component named twice keeps the level read last.
    root.Components()[name] = static_cast<int32_t>(level);
  }
  while (lexer.TokenIsKeyword(TX3DKeyword::kwUNIT)) {
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "X3D unit category");
    std::string category = lexer.TokenX3DName();
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkName, "X3D unit name");
    std::string unitName = lexer.TokenX3DName();
    lexer.NextToken();
    // A whole number such as 2 is a valid factor too; TokenFloat is read for both token kinds.
    lexer.CheckTokenIsOneOf({TX3DToken::tkFloat, TX3DToken::tkInteger},
                            "X3D unit conversion factor (double-precision float)");
    const double factor = lexer.TokenFloat();
    lexer.NextToken();
    reader.UnitConversion(category, factor);
    // Only the name of the length unit is kept; for other categories the name is read and dropped,
    // while the factor still goes to the reader.
    if (category == "length") root.SetLengthUnitName(std::move(unitName));
  }
  // Set after the loop, when the reader has been given every UNIT, and also when there was none.
  root.SetScale(static_cast<float>(reader.LengthConversionFactor()));
}

void ParseMeta(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DRootNode& root) {
  bool warned = false;
  while (lexer.TokenIsKeyword(TX3DKeyword::kwMETA)) {
    if (!warned && reader.Version().Major < 3) {
      LogWarning("VRML/X3D", "META is not allowed in VRML, you should use X3D instead");
      warned = true;
    }
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkString, "X3D meta key");
    // Copied before the lexer moves on, since the value is read from the next token.
    std::string key = lexer.TokenString();
    lexer.NextToken();
    lexer.CheckTokenIsWithDescription(TX3DToken::tkString, "X3D meta value");
    root.Meta().Add(std::move(key), lexer.TokenString());
    lexer.NextToken();
  }
}

void ParseStatement(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DRootNode& root, bool parseX3DHeader,
                    int32_t position) {
  if (ParseNonNodeStatement(lexer, reader, root, position)) return;
  // With false, an unresolved USE among these statements raises instead of giving null, so the
  // node added below comes from a successful parse.
  NodeOwner<TX3DNode> node = ParseNode(lexer, reader, false);
  root.AddChildStatement(node.get(), position);
  if (parseX3DHeader) root.CheckTopLevelNode(node.get());
}

// Reads a statement of class T at its keyword (T::Parse), gives it its position and adds it
// to `owner` with `add`.
template <class T, class TAdd>
void ParseOwnedStatement(TX3DLexer& lexer, TX3DReaderNames& reader, int32_t position, TAdd&& add) {
  // Held here until `add` takes it, so a Parse that throws discards the half-read statement and
  // the owner never sees it. The position is set before the move, after which the pointer is
  // empty.
  auto statement = std::make_unique<T>();
  statement->Parse(lexer, reader);
  statement->SetPositionInParent(position);
  add(std::move(statement));
}

}  // namespace

// A null node or one that is no prototype instance is left untouched, so callers need not test
// first.
void InstantiateParsed(NodeOwner<TX3DNode>& node) {
  auto* instance = dynamic_cast<TX3DPrototypeNode*>(node.get());
  if (!instance) return;
  try {
    // Expanded into a separate owner first: if this throws, `node` still owns the instance and the
    // handler can go on using it.
    NodeOwner<TX3DNode> expanded = instance->Instantiate();
    // The instance node now belongs to its expansion.
    node.release();
    // Follows the release, so the assignment fills an empty owner rather than giving up a node
    // that the expansion has taken over.
    node = std::move(expanded);
  } catch (const EX3DPrototypeInstantiateError& e) {
    // Only a failed instantiation is turned into a warning; other exceptions pass on to the
    // caller.
    LogWarning("VRML/X3D", e.what());
    // Kept as it is, it goes where the XML encoding puts a <ProtoInstance> without
    // containerField (so the XML reader does not drop it, and routes to it stay).
    if (instance->DefaultContainerField().empty()) instance->SetDefaultContainerField("children");
  }
}

bool ParseNonNodeStatement(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DNode& owner, int32_t position) {
  // Keywords such as DEF and USE also give false, through the default case, with the token still
  // current, so the caller can go straight on to ParseNode.
  if (lexer.Token() != TX3DToken::tkKeyword) return false;
  switch (lexer.TokenKeyword()) {
    case TX3DKeyword::kwPROTO:
      ParseOwnedStatement<TX3DPrototype>(lexer, reader, position, [&](auto s) { owner.AddPrototype(std::move(s)); });
      return true;
    case TX3DKeyword::kwEXTERNPROTO:
      ParseOwnedStatement<TX3DExternalPrototype>(lexer, reader, position,
                                                 [&](auto s) { owner.AddPrototype(std::move(s)); });
      return true;
    case TX3DKeyword::kwROUTE:
      ParseOwnedStatement<TX3DRoute>(lexer, reader, position, [&](auto s) { owner.AddRoute(std::move(s)); });
      return true;
    case TX3DKeyword::kwIMPORT:
      ParseOwnedStatement<TX3DImport>(lexer, reader, position, [&](auto s) { owner.AddImport(std::move(s)); });
      return true;
    case TX3DKeyword::kwEXPORT:
      ParseOwnedStatement<TX3DExport>(lexer, reader, position, [&](auto s) { owner.AddExport(std::move(s)); });
      return true;
    default: return false;
  }
}

NodeOwner<TX3DRootNode> LoadX3DClassic(TStream& stream, const std::string& baseUrl) {
  CheckX3DStarted();
  // This scope and `budget` are passed to nothing below; they matter by being alive while the file
  // is parsed, so they must not be removed as unused or moved after the parsing.
  TX3DNodeMemoryScope nodeMemory;
  TBufferedReadStream buffered(&stream, false, TBufferedReadStream::DefaultBufferSize);
  TX3DLexer lexer(&buffered, false);
  // Needs the version from the lexer, which must therefore be constructed first.
  TX3DReaderNames names(true, baseUrl, lexer.Version());
  TX3DPrototypeExpansionBudget budget;
  NodeOwner<TX3DRootNode> root = ParseX3DStatements(lexer, names, TX3DToken::tkEnd, true);
  // Also reached when a syntax error cut the file short, so the partial root still gets the names
  // collected up to there.
  GiveNamesToRoot(names, *root);
  return root;
}

void GiveNamesToRoot(TX3DReaderNames& reader, TX3DRootNode& root) {
  std::unique_ptr<TX3DPrototypeNames> prototypes;
  std::unique_ptr<TX3DNodeNames> exported, imported;
  // Ownership of the tables passes from the reader through these locals to the root, so this
  // belongs after the last statement parsed with this reader.
  reader.ExtractNames(prototypes, exported, imported);
  root.SetPrototypeNames(std::move(prototypes));
  root.SetExportedNames(std::move(exported));
  root.SetImportedNames(std::move(imported));
}

NodeOwner<TX3DRootNode> ParseX3DStatements(TX3DLexer& lexer, TX3DReaderNames& reader, TX3DToken endToken,
                                           bool parseX3DHeader) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>(std::string(), reader.BaseUrl());
  root->SetHasForceVersion(true);
  root->SetForceVersion(reader.Version());
  // A file of major version 2 or lower skips these, so it gets no warning about a missing PROFILE.
  // META is read for every version, and ParseMeta itself warns about it in VRML.
  if (parseX3DHeader && reader.Version().Major >= 3) {
    ParseProfile(lexer, *root);
    ParseComponentsAndUnits(lexer, reader, *root);
  }
  if (parseX3DHeader) ParseMeta(lexer, reader, *root);

  // One counter serves nodes and other statements alike: a node, a ROUTE and a node get positions
  // 0, 1 and 2, which preserves their order across the separate lists.
  for (int32_t position = 0; lexer.Token() != endToken; ++position) {
    // Inside an enclosing construct errors go up to the outer reader, as the lexer may be anywhere
    // within the broken statement. A stream that ends before `endToken` does not loop forever,
    // because ParseNode throws at tkEnd.
    if (endToken != TX3DToken::tkEnd) {
      ParseStatement(lexer, reader, *root, parseX3DHeader, position);
      continue;
    }
    try {
      ParseStatement(lexer, reader, *root, parseX3DHeader, position);
    } catch (const EX3DClassicReadError& e) {
      LogWarning("VRML/X3D", std::string(X3DSkipRestWarning) + e.Message());
      // Stops rather than tries the next statement: the lexer stands somewhere inside the broken
      // one, and its remaining tokens would be misread as new statements.
      break;
    }
  }
  return root;
}

NodeOwner<TX3DNode> ParseNode(TX3DLexer& lexer, TX3DReaderNames& reader, bool nilIfUnresolvedUSE) {
  if (lexer.TokenIsKeyword(TX3DKeyword::kwDEF)) {
    lexer.NextTokenForceName();
    const std::string name = lexer.TokenX3DName();
    lexer.NextToken();
    return ParseNamedNode(lexer, reader, name);
  }
  if (lexer.TokenIsKeyword(TX3DKeyword::kwUSE)) {
    lexer.NextTokenForceName();
    const std::string name = lexer.TokenX3DName();
    bool finished;
    TX3DNode* node = reader.Nodes().Bound(name, finished);
    // `finished` is looked at only once `node` is known to be non-null. In DEF A Group { children
    // USE A }, the inner USE finds A still unfinished and takes the cycle message; an unknown name
    // gives null and takes the other.
    if (!node || !finished) {
      const std::string message =
          node ? Format("Cycles in VRML/X3D graph: USE clause inside node \"%s\" refers to the same node", name)
               : Format("Incorrect USE clause: node name \"%s\" undefined", name);
      if (!nilIfUnresolvedUSE) throw EX3DParserError(lexer, message);
      LogWarning("VRML/X3D", message);
      node = nullptr;
    }
    // Also done after the warning, so a caller that accepts null continues behind the whole USE
    // clause.
    lexer.NextToken();
    return NodeOwner<TX3DNode>(node);
  }
  if (lexer.Token() == TX3DToken::tkName) return ParseNamedNode(lexer, reader, std::string());
  throw EX3DParserError(lexer, "Expected node type or DEF or USE, got " + lexer.DescribeToken());
}

// The caller passes the brackets it has already read past, as the curly variant does with 0 and 1.
// With both levels at 0, nothing is read.
void ParseIgnoreToMatchingBracket(TX3DLexer& lexer, int32_t squareLevel, int32_t curlyLevel) {
  // Starting at curly level 1, the tokens a { b } } c take it to 2, 1 and 0, and the lexer ends at
  // c. The two kinds are counted separately, without checking how they interleave.
  while (squareLevel > 0 || curlyLevel > 0) {
    switch (lexer.Token()) {
      case TX3DToken::tkOpenCurly: ++curlyLevel; break;
      case TX3DToken::tkCloseCurly: --curlyLevel; break;
      case TX3DToken::tkOpenSquare: ++squareLevel; break;
      case TX3DToken::tkCloseSquare: --squareLevel; break;
      // Without this case a missing closing bracket would keep the loop running, as the levels
      // would no longer fall.
      case TX3DToken::tkEnd: throw EX3DParserError(lexer, "Unexpected end of stream");
      default: break;
    }
    lexer.NextToken();
  }
}

}  // namespace ostrel
