#include "x3d/X3DNodes.h"

#include "base/OstrelSysUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DNodeClassesList

void TX3DNodeClassesList::AssignArray(std::span<const TClassInfo* const> classes) {
  FItems.assign(classes.begin(), classes.end());
}

int32_t TX3DNodeClassesList::IndexOfAnyAncestor(const TObject* node) const {
  if (!node) return -1;
  const TClassInfo& nodeClass = node->ClassInfo();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] && nodeClass.InheritsFrom(*FItems[i])) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TX3DNode

std::string TX3DNode::NiceName() const {
  const std::string type = X3DType();
  const std::string className = ClassName();
  std::string result = type;
  if (!SameText(className, "T" + type + "Node")) result = type.empty() ? className : type + ":" + className;
  if (!FName.empty()) result += "(" + FName + ")";
  return result;
}

}  // namespace ostrel
