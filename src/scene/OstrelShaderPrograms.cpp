/*
 * Turns the user-declared fields of shader and effect nodes into uniforms of a GLSL program and
 * keeps them up to date. Binding sends a field's current value, then registers for the event that
 * reports later values; an arriving event goes through the same sending path as the first value.
 * That path picks the uniform call from the field's dynamic type, narrowing doubles to floats on
 * the way. The program holds plain pointers to events and nodes it does not own, so it also
 * listens for node destruction to drop them in time. Errors of a single uniform end as logged
 * warnings, not as a failed binding.
 */
#include "scene/OstrelShaderPrograms.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

namespace {

constexpr std::string_view Category = "VRML/X3D";

// Converts a double vector or matrix to its float counterpart, element by element. Both types must
// have a Data array of the same shape, because the bounds are taken from the source alone.
template <class TTo, class TFrom>
TTo Narrowed(const TFrom& value) {
  TTo result;
  // A matrix is recognised by Data[0][0] being valid; for a vector, Data[0] is a number, the
  // expression does not compile and the other branch is chosen. The count of columns also bounds
  // the rows, so matrices must be square.
  if constexpr (requires { value.Data[0][0]; }) {
    constexpr size_t n = sizeof(value.Data) / sizeof(value.Data[0]);
    for (size_t c = 0; c < n; ++c)
      for (size_t r = 0; r < n; ++r) result.Data[c][r] = static_cast<float>(value.Data[c][r]);
  } else {
    constexpr size_t n = sizeof(value.Data) / sizeof(value.Data[0]);
    for (size_t i = 0; i < n; ++i) result.Data[i] = static_cast<float>(value.Data[i]);
  }
  return result;
}

// `items` narrowed to single precision, into `result`.
template <class TToList, class TFromList>
const TToList& NarrowedList(const TFromList& items, TToList&& result) {
  // Items are appended, so `result` is expected to come in empty. The callers pass a temporary,
  // which lives until the end of the uniform call using the returned reference; the reference must
  // not be kept longer.
  for (int64_t i = 0; i < items.Count(); ++i) {
    using TItem = std::remove_cvref_t<decltype(result.Items(0))>;
    if constexpr (std::is_arithmetic_v<TItem>)
      *result.Add() = static_cast<TItem>(items.Items(i));
    else
      *result.Add() = Narrowed<TItem>(items.Items(i));
  }
  return result;
}

// Sets the uniform from `value`; false for a field type without uniform.
bool SetFromField(TGLSLProgram& program, const std::string& name, const TX3DField& value) {
  // Passed explicitly so that a missing uniform raises here, whatever the program's own setting
  // is. BindUniforms and EventReceive rely on the exception to leave such a field unobserved.
  constexpr bool raise = true;
  if (auto* f = dynamic_cast<const TSFBool*>(&value)) program.SetUniformBool(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFLong*>(&value)) program.SetUniformInt(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFFloat*>(&value)) program.SetUniformFloat(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFDouble*>(&value))
    program.SetUniformFloat(name, static_cast<float>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TSFVec2f*>(&value)) program.SetUniformVec2(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFVec2d*>(&value))
    program.SetUniformVec2(name, Narrowed<TVector2>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TSFVec3f*>(&value)) program.SetUniformVec3(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFVec3d*>(&value))
    program.SetUniformVec3(name, Narrowed<TVector3>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TSFVec4f*>(&value)) program.SetUniformVec4(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFVec4d*>(&value))
    program.SetUniformVec4(name, Narrowed<TVector4>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TSFRotation*>(&value)) program.SetUniformVec4(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFMatrix3f*>(&value)) program.SetUniformMat3(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFMatrix3d*>(&value))
    program.SetUniformMat3(name, Narrowed<TMatrix3>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TSFMatrix4f*>(&value)) program.SetUniformMat4(name, f->Value(), raise);
  else if (auto* f = dynamic_cast<const TSFMatrix4d*>(&value))
    program.SetUniformMat4(name, Narrowed<TMatrix4>(f->Value()), raise);
  else if (auto* f = dynamic_cast<const TMFBool*>(&value)) program.SetUniformBoolList(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFLong*>(&value)) program.SetUniformIntList(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFFloat*>(&value)) program.SetUniformFloatList(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFDouble*>(&value))
    program.SetUniformFloatList(name, NarrowedList(f->Items(), TSingleList()), raise);
  else if (auto* f = dynamic_cast<const TMFVec2f*>(&value)) program.SetUniformVec2List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFVec2d*>(&value))
    program.SetUniformVec2List(name, NarrowedList(f->Items(), TVector2List()), raise);
  else if (auto* f = dynamic_cast<const TMFVec3f*>(&value)) program.SetUniformVec3List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFVec3d*>(&value))
    program.SetUniformVec3List(name, NarrowedList(f->Items(), TVector3List()), raise);
  else if (auto* f = dynamic_cast<const TMFVec4f*>(&value)) program.SetUniformVec4List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFVec4d*>(&value))
    program.SetUniformVec4List(name, NarrowedList(f->Items(), TVector4List()), raise);
  else if (auto* f = dynamic_cast<const TMFRotation*>(&value)) program.SetUniformVec4List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFMatrix3f*>(&value)) program.SetUniformMat3List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFMatrix3d*>(&value))
    program.SetUniformMat3List(name, NarrowedList(f->Items(), TMatrix3List()), raise);
  else if (auto* f = dynamic_cast<const TMFMatrix4f*>(&value)) program.SetUniformMat4List(name, f->Items(), raise);
  else if (auto* f = dynamic_cast<const TMFMatrix4d*>(&value))
    program.SetUniformMat4List(name, NarrowedList(f->Items(), TMatrix4List()), raise);
  else
    return false;
  return true;
}

}  // namespace

// Both callbacks are stored as members because the same values are needed again to unregister.
// They are bound to `this`, so the object must stay at its address while registered.
TX3DShaderProgram::TX3DShaderProgram()
    : FReceiver(MakeMethod(this, &TX3DShaderProgram::EventReceive)),
      FNodeDestroyed(MakeMethod(this, &TX3DShaderProgram::NodeDestroyed)) {}

TX3DShaderProgram::~TX3DShaderProgram() {
  // The pointers are still valid here because NodeDestroyed has already removed the events of
  // nodes that died earlier. Without these two loops, events and nodes that outlive the program
  // would call into a freed object.
  for (TX3DEvent* event : EventsObserved) event->RemoveNotification(FReceiver);
  for (TX3DNode* node : FNodesWatched) node->RemoveDestructionNotification(FNodeDestroyed);
}

// Asking for light 2 on an empty list appends entries 0, 1 and 2 and returns the last. `number`
// must not be negative: the loop would add nothing and the index would be out of range. Entries
// are held by pointer, so a returned reference survives later growth of the vector.
TLightUniforms& TX3DShaderProgram::LightUniforms(int32_t number) {
  while (static_cast<int32_t>(LightUniformsList.size()) <= number) {
    // The number is read before the push, so it equals the index the entry is about to get.
    auto entry = std::make_unique<TLightUniforms>();
    entry->Number = static_cast<int32_t>(LightUniformsList.size());
    entry->Program = this;
    LightUniformsList.push_back(std::move(entry));
  }
  return *LightUniformsList[static_cast<size_t>(number)];
}

void TX3DShaderProgram::SetUniformFromField(const std::string& uniformName, const TX3DField& value,
                                            bool enableDisable) {
  if (enableDisable) Enable();
  bool supported;
  // The program must not stay enabled when the uniform call raises, so it is disabled on this path
  // too before the exception goes on to the caller. With `enableDisable` false the caller must
  // have made the program current.
  try {
    supported = SetFromField(*this, uniformName, value);
  } catch (...) {
    if (enableDisable) Disable();
    throw;
  }
  if (enableDisable) Disable();
  if (!supported)
    LogWarning(Category, Format("Setting uniform GLSL variable from X3D field type \"%s\" not supported",
                                std::string(value.X3DType())));
}

void TX3DShaderProgram::BindUniforms(const TX3DNodeList& nodes, bool enableDisable) {
  for (TX3DNode* node : nodes) {
    if (!node) continue;
    const TX3DInterfaceDeclarationList* declarations = node->InterfaceDeclarations();
    if (!declarations) continue;
    for (int64_t i = 0; i < declarations->Count(); ++i) {
      TX3DInterfaceDeclaration* declaration = declarations->Items(i);
      TX3DField* field = declaration->Field();
      // Node fields are only collected: they have no value to send as a plain uniform, and the
      // `continue` keeps them from being observed.
      if (field && (field->Is<TSFNode>() || field->Is<TMFNode>())) {
        UniformsTextures.push_back(field);
        continue;
      }
      if (field) {
        try {
          SetUniformFromField(field->Name(), *field, enableDisable);
        } catch (const EGLSLError& e) {
          LogWarning(Category, e.Message());
          continue;
        }
      }
      // An inputOutput field is followed through its output event, a declared input event
      // directly. Other declarations, such as an initializeOnly field or an output event, leave
      // this null: their value, if they have one, was sent above and is not followed.
      TX3DEvent* event = nullptr;
      if (field && field->Exposed())
        event = field->EventOut();
      else if (declaration->Event() && declaration->Event()->InEvent())
        event = declaration->Event();
      if (event) Observe(event);
    }
  }
}

void TX3DShaderProgram::Observe(TX3DEvent* event) {
  event->AddNotification(FReceiver);
  EventsObserved.push_back(event);
  TX3DNode* node = event->ParentNode();
  // A node with several observed events is watched once, so one destruction notification covers
  // them all and is removed once in the destructor.
  if (node && std::find(FNodesWatched.begin(), FNodesWatched.end(), node) == FNodesWatched.end()) {
    node->AddDestructionNotification(FNodeDestroyed);
    FNodesWatched.push_back(node);
  }
}

void TX3DShaderProgram::StopObserving(TX3DEvent* event) {
  event->RemoveNotification(FReceiver);
  auto it = std::find(EventsObserved.begin(), EventsObserved.end(), event);
  if (it != EventsObserved.end()) EventsObserved.erase(it);
}

// Runs while the node's events can still be asked for their parent. Nothing is unregistered, as
// the events go away with the node; forgetting the pointers is what keeps the destructor from
// touching them.
void TX3DShaderProgram::NodeDestroyed(TX3DNode* node) {
  std::erase_if(EventsObserved, [node](TX3DEvent* event) { return event->ParentNode() == node; });
  std::erase(FNodesWatched, node);
}

void TX3DShaderProgram::EventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)time;
  // The output event of an exposed field can have a name of its own, in X3D typically
  // "speed_changed" for a field "speed". The uniform was bound under the field's name, so that one
  // is preferred.
  const std::string& name = event->ParentExposedField() ? event->ParentExposedField()->Name() : event->Name();
  try {
    // Events can arrive outside drawing, when another program may be current, hence the enabling
    // for this call.
    SetUniformFromField(name, value, true);
  } catch (const EGLSLError& e) {
    LogWarning(Category, e.Message());
    // A uniform that failed once is dropped, so the warning is not repeated for later values. The
    // early return also skips the redraw request, since nothing was changed.
    StopObserving(event);
    return;
  }
  if (TX3DNode* node = event->ParentNode(); node && node->Scene())
    node->Scene()->NotifyVisibleChange({TVisibleChange::vcVisibleNonGeometry});
}

}  // namespace ostrel
