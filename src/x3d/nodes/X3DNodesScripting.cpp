// The Scripting component's behaviour: what reading and writing need of a Script node (the
// interface it declares in its body, its XML text content as a script URL), and its script:
// loaded from its url, initialised and shut down by its scene, run for every value its
// declared inputs receive.
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Null until SetScriptProgramMaker is called. LoadScriptText throws while it is null, which
// LoadScript turns into a warning and a failed url.
TX3DScriptProgramMaker GScriptProgramMaker = nullptr;

// The comparison is exact and case-sensitive. Plain text counts as ECMAScript too, so a script
// delivered as text/plain is skipped with that warning.
bool IsEcmaScriptMimeType(std::string_view mimeType) {
  return mimeType == "application/javascript" || mimeType == "text/javascript" ||
         mimeType == "application/x-javascript" || mimeType == "text/ecmascript" || mimeType == "text/plain";
}

}  // namespace

// The previous maker is returned, so a caller can put it back later.
TX3DScriptProgramMaker SetScriptProgramMaker(TX3DScriptProgramMaker maker) {
  return std::exchange(GScriptProgramMaker, maker);
}

// ---------------------------------------------------------------------------------------------
// TAbstractScriptNode

TAbstractScriptNode::~TAbstractScriptNode() = default;

void TAbstractScriptNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  FdUrl->AddNotification(MakeMethod(this, &TAbstractScriptNode::UrlReceive));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

void TAbstractScriptNode::UrlReceive(TX3DEvent*, const TX3DField&, const TX3DTime&) {
  // A change made while the script runs comes from the script itself (through routes):
  // loading it there would start the new script inside the old one, over and over when its
  // initialize changes the url again.
  if (FBusy > 0) {
    LogWarning("X3D", Format("Script %s: url changed while its script runs, the new url is loaded when the script is "
                             "initialised again",
                             NiceName()));
    return;
  }
  // The old script gets its shutdown call before the new url is loaded. If the script was not
  // initialised, this call does nothing and the next one is a first start; without a scene both do
  // nothing.
  SetInitialized(false);
  SetInitialized(true);
}

void TAbstractScriptNode::SetInitialized(bool value) {
  if (value == FInitialized || !Scene()) return;
  {
    // The inner block ends this scope before the FBusy test at the bottom, so that the test sees
    // the count without this run.
    const TPairedScope<int32_t> busy(FBusy);
    if (value) {
      bool loaded = false;
      // The urls are alternatives in order of preference: the first that loads ends the loop, and
      // one that fails only leads to the next.
      for (int64_t i = 0; i < FdUrl->Count() && !loaded; ++i) loaded = LoadScript(PathFromBaseUrl(FdUrl->Items()[i]));
      if (loaded) {
        // Must be set before the call, since ExecuteFunction returns at once while it is false.
        // When no url loads it stays false, so a later SetInitialized(true) tries again.
        FInitialized = true;
        ExecuteFunction("initialize", nullptr, Scene()->NextEventTime());
      } else {
        LogWarning("X3D", "Script node ignored: no supported protocol found");
      }
    } else {
      // The reverse order of the start: shutdown has to run while FInitialized is still true.
      ExecuteFunction("shutdown", nullptr, Scene()->NextEventTime());
      FInitialized = false;
    }
  }
  // Replaced programs are destroyed only when no run is left on the stack, because an outer call
  // may still be executing inside one of them.
  if (FBusy == 0) FRetiredPrograms.clear();
}

bool TAbstractScriptNode::LoadScript(const std::string& url) {
  try {
    std::string mimeType;
    std::unique_ptr<TStream> stream = Download(url, {}, mimeType);
    if (IsEcmaScriptMimeType(mimeType)) {
      LogWarning("X3D", Format("ECMAScript is not yet implemented, ignoring URL \"%s\"", UrlForDisplay(url)));
      return false;
    }
    if (mimeType != "text/x-ostrelscript" && mimeType != "text/x-ostrel-compiled") {
      LogWarning("X3D", Format("Script MIME type not recognized in URL \"%s\": %s", UrlForDisplay(url), mimeType));
      return false;
    }
    const int64_t limit = ContentLimits().FileByteSize;
    // Only the bytes still to be read are counted, and before any of them is read into memory. A
    // script of exactly the limit passes; the exception is caught below and becomes a warning.
    if (stream->Size() - stream->Position() > limit)
      throw EDownloadError(Format("Script \"%s\" is larger than %d bytes, the limit of one file", UrlForDisplay(url), limit));
    LoadScriptText(mimeType, StreamReadAllText(*stream));
    return true;
  } catch (const std::exception& e) {
    // Engine exceptions carry their own class name and message; other standard exceptions have
    // only what().
    const auto* engineError = dynamic_cast<const Exception*>(&e);
    LogWarning("X3D", Format("Exception %s when loading Script from URL \"%s\": %s",
                             engineError ? engineError->ClassName() : "Exception", UrlForDisplay(url),
                             engineError ? engineError->Message() : std::string(e.what())));
    return false;
  }
}

// LoadScript lets just two MIME types through, so the else branch means compiled handlers.
void TAbstractScriptNode::LoadScriptText(const std::string& mimeType, std::string_view text) {
  if (mimeType == "text/x-ostrelscript") {
    if (!GScriptProgramMaker) throw Exception("OstrelScript is not available");
    // The old program goes first: its values refer to this node's fields. While one of its
    // functions runs it is kept until the node's outermost run ends.
    if (FBusy > 0 && FProgram) FRetiredPrograms.push_back(std::move(FProgram));
    FProgram.reset();
    // If the maker throws, FProgram stays null, and ExecuteFunction tests for that.
    FProgram = GScriptProgramMaker(*this, text);
    FScriptKind = TScriptKind::skOstrelScript;
  } else {
    auto handlers = std::make_unique<TOstrelStringList>();
    handlers->SetText(text);
    FCompiledHandlers = std::move(handlers);
    FScriptKind = TScriptKind::skCompiled;
  }
}

void TAbstractScriptNode::ExecuteFunction(std::string_view functionName, const TX3DField* value, const TX3DTime& time) {
  if (!FInitialized || !Scene()) return;
  {
    const TPairedScope<int32_t> busy(FBusy);
    if (FScriptKind == TScriptKind::skOstrelScript) {
      if (FProgram) FProgram->Execute(functionName, value, time);
    } else if (FCompiledHandlers) {
      const std::string handler = CompiledHandlerName(functionName);
      if (!handler.empty()) Scene()->CallCompiledHandler(handler, value);
    }
  }
  if (FBusy == 0) FRetiredPrograms.clear();
}

// Lines of the form name=handler are searched first: for "press", the line "press=OnPress" gives
// "OnPress". Only then does a line that is just "press" count, naming a handler equal to the
// function. An empty result means no handler, and ExecuteFunction makes no call.
std::string TAbstractScriptNode::CompiledHandlerName(std::string_view functionName) const {
  const TOstrelStringList& lines = *FCompiledHandlers;
  for (int64_t i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (line.size() > functionName.size() && line.compare(0, functionName.size(), functionName) == 0 &&
        line[functionName.size()] == '=')
      return line.substr(functionName.size() + 1);
  }
  for (int64_t i = 0; i < lines.Count(); ++i)
    if (!lines[i].empty() && lines[i] == functionName) return lines[i];
  return {};
}

void TAbstractScriptNode::ResetLastEventTimes() {
  if (FInitialized && FScriptKind == TScriptKind::skOstrelScript && FProgram) FProgram->ResetLastEventTimes();
}

// ---------------------------------------------------------------------------------------------
// TScriptNode

void TScriptNode::PostAddInterfaceDeclaration(TX3DInterfaceDeclaration* declaration) {
  TInherited::PostAddInterfaceDeclaration(declaration);
  const TX3DEventReceive receive = MakeMethod(this, &TScriptNode::DeclarationReceive);
  if (TX3DEvent* event = declaration->Event()) {
    // Only values coming in run the script. Output events, and below them fields that are not
    // exposed, get no receiver.
    if (event->InEvent()) event->AddNotification(receive);
  } else if (TX3DField* field = declaration->Field()) {
    if (field->Exposed()) field->AddNotification(receive);
  }
}

void TScriptNode::DeclarationReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  // An exposed field is reached through one of its events, so the function takes the name of the
  // field itself; a plain input event gives its own name.
  const TX3DField* exposed = event->ParentExposedField();
  ExecuteFunction(exposed ? exposed->Name() : event->Name(), &value, time);
}

}  // namespace ostrel
