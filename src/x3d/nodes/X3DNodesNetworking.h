// What the Anchor node asks of the program around it: the scene that carries out an
// activation (a new world, a viewpoint to bind), and the host's decision about a URL that
// names no model (a web page, a mail address, a local document). An Anchor never hands a URL
// to the operating system by itself.
#pragma once

#include <functional>
#include <string>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// What an activated Anchor asks of the scene that shows it (TAnchorNode::ActivateAnchor).
// The scene implements it.
class TAnchorSceneRequests {
public:
  virtual ~TAnchorSceneRequests() = default;
  // Replace the scene's graph by `newRoot` (the scene takes it), keeping the scene time, then
  // bind `viewpoint` (a node of `newRoot`; null binds the new graph's default one). The
  // request arrives while the scene walks the old graph's sensors under the pointer: the
  // scene must carry it out only when its outermost change schedule closes, never freeing
  // the old graph before.
  virtual void RequestWorldChange(NodeOwner<TX3DRootNode> newRoot, TAbstractViewpointNode* viewpoint) = 0;
  // Bind `viewpoint`, a node of the current graph (it receives set_bind TRUE).
  virtual void RequestViewpointBind(TAbstractViewpointNode* viewpoint) = 0;
};

// Decides about a URL of an Anchor that names no model: true when the document was opened.
// `url` is the Anchor's url item resolved against its base URL, with its anchor; `anchor` is
// the node (its `parameter`, such as "target=_blank", and `description` are there to read).
using TAnchorDocumentEvent = TMethod<bool(TAnchorNode* Anchor, const std::string& Url)>;

// The default decision: nothing is opened (false). The Anchor then logs the warning naming
// the URL.
bool RefuseAnchorDocument(TAnchorNode* anchor, const std::string& url);
// A decision a program may install: http and https URLs (valid URIs with a host) are opened
// by the desktop's default handler for their scheme through GIO
// (g_app_info_launch_default_for_uri), never through a shell; true when it was started. Every
// other URL is refused (false). A launch failure logs (category "X3D") "Cannot open "URL" in
// the web browser: REASON".
bool OpenAnchorDocumentInBrowser(TAnchorNode* anchor, const std::string& url);

// The program's handling of the documents that Anchors name; one for the program.
class TAnchorDocumentHost {
public:
  // Asked by TAnchorNode::LoadAnchor for each URL that names no model. RefuseAnchorDocument
  // at start and after the node classes' shut-down; null refuses the same way.
  TAnchorDocumentEvent OnAnchorDocument = MakeMethod(&RefuseAnchorDocument);
};
TAnchorDocumentHost& AnchorDocumentHost();

// Test hook: replaces the GIO launch of OpenAnchorDocumentInBrowser (called with a URL that
// passed its checks; returns whether it was started). Empty restores GIO. Returns the
// previous one.
using TAnchorBrowserLauncher = std::function<bool(const std::string& url)>;
TAnchorBrowserLauncher SetAnchorBrowserLauncher(TAnchorBrowserLauncher launcher);

}  // namespace ostrel
