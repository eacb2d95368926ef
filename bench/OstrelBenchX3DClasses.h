// The node classes and the node-valued field classes that reading a model needs, registered
// once for the benchmarks that read models without the x3d modules' start-up.
#pragma once

#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesManager.h"

namespace ostrel::bench {

inline void EnsureNodeClasses() {
  if (NodesManager().RegisteredCount() == 0) InitializeX3DNodeClasses();
  if (!X3DFieldsManager().X3DTypeToClass("MFNode"))
    X3DFieldsManager().RegisterClasses({&TSFNode::StaticClass(), &TMFNode::StaticClass()});
}

}  // namespace ostrel::bench
