// Behaviour of the engine's second block of extension nodes: MatrixTransform puts its
// children under its matrix; Teapot stands in for the built-in teapot; Logger describes what
// it receives; Converter passes values on; Plane stands in for a rectangle; Toggler keeps a
// Boolean and its negation; ImageBackground enumerates its texture.
#include "x3d/nodes/X3DNodesMoreExtensionNodes.h"

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DFields.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

bool LoggerFileOutput = false;
int64_t LoggerFileByteLimit = 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// MatrixTransform

void TMatrixTransformNode::TMatrixTransformNodeTransformFunctionality::ApplyTransformation(
    TTransformation& transformation) {
  // The matrix is read from the field on every call, so there is no copy here that a change of the
  // field could leave out of date.
  transformation.MultiplyMatrix(Parent()->FdMatrix->Value());
}

void TMatrixTransformNode::AfterCreate() {
  TInherited::AfterCreate();
  FdMatrix->SetChangeKind(TX3DChangeKind::chTransform);
  AddFunctionality(std::make_unique<TMatrixTransformNodeTransformFunctionality>(this));
}

// ---------------------------------------------------------------------------------------------
// Teapot

void TTeapotNode::AfterCreate() {
  TInherited::AfterCreate();
  for (TX3DField* field : std::initializer_list<TX3DField*>{FdSize, FdSolid, FdManifold, FdTexCoord})
    field->SetChangeKind(TX3DChangeKind::chGeometry);
}

// Builds an IndexedFaceSet from the built-in mesh, under the teapot's own name and base URL. The
// points are copied into a new Coordinate node, so scaling them does not touch the shared mesh.
NodeOwner<TAbstractGeometryNode> TTeapotNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                    std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  const TTeapotMesh& mesh = TeapotMesh(FdManifold->Value());
  NodeOwner<TIndexedFaceSetNode> proxy = TX3DNode::Create<TIndexedFaceSetNode>(Name(), BaseUrl());
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", BaseUrl());
  TVector3List& points = coord->FdPoint->Items();
  points.SetCount(mesh.PointCount);
  const TVector3 size = FdSize->Value();
  // The mesh is 3 units wide in x, so a size of 3 3 3 means the points as they are, and they are
  // then copied without a multiplication. Otherwise each axis is scaled by a third of its size: 6
  // 3 3 gives factors of about 2, 1 and 1, and a point at x 1.5 moves to 3.
  const bool scaled = size.Data[0] != 3 || size.Data[1] != 3 || size.Data[2] != 3;
  const TVector3 factor = size * 0.33333334f;
  for (int32_t i = 0; i < mesh.PointCount; ++i) {
    TVector3 point(mesh.Points[3 * i], mesh.Points[3 * i + 1], mesh.Points[3 * i + 2]);
    if (scaled)
      point = TVector3(point.Data[0] * factor.Data[0], point.Data[1] * factor.Data[1], point.Data[2] * factor.Data[2]);
    points[i] = point;
  }
  proxy->FdCoord->SetValue(coord.get());
  TLongIntList& coordIndex = proxy->FdCoordIndex->Items();
  coordIndex.SetCount(mesh.CoordIndexCount);
  for (int32_t i = 0; i < mesh.CoordIndexCount; ++i) coordIndex[i] = mesh.CoordIndex[i];
  proxy->FdSolid->SetValue(FdSolid->Value());
  // A node that the field does not allow is left out here, so the proxy never receives it.
  if (FdTexCoord->Value() && FdTexCoord->CurrentChildAllowed()) proxy->FdTexCoord->SetValue(FdTexCoord->Value());
  // creaseAngle is in radians, and 4 is more than pi, the largest angle two face normals can make,
  // so no edge counts as a crease and the teapot is shaded smooth.
  proxy->FdCreaseAngle->SetValue(4);
  return proxy;
}

// A non-null result of func ends the walk and is handed back at once, so the inherited children
// are tried first and texCoord is reached when none of them gave a result.
void* TTeapotNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  if (TX3DNode* texCoord = FdTexCoord->Value()) return func(this, texCoord);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Plane

NodeOwner<TAbstractGeometryNode> TPlaneNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                   std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  return Rectangle2DProxy(FdSize->Value(), FdSolid->Value(), Name(), BaseUrl());
}

// ---------------------------------------------------------------------------------------------
// Logger

void TLoggerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventWrite->AddNotification(MakeMethod(this, &TLoggerNode::WriteReceive));
}

namespace {

// The value as the classic encoding writes it, trimmed.
std::string ClassicValueText(const TX3DField& value) {
  TStringStream text;
  {
    TX3DWriter writer(&text, TX3DVersion{3, 2}, TX3DFileEncoding::feClassic);
    value.SaveToStreamValue(writer);
    // The text is read after this flush and after the block has ended the writer's life, so
    // nothing can still be waiting in the writer.
    writer.Flush();
  }
  return Trim(text.DataString());
}

}  // namespace

// The level decides how much is done: 0 or less ignores the value, 1 may create the file but
// writes no line, 2 writes name, type, time and value, and 3 or more adds the sending node. The
// outer catch turns a failure to describe a value into a warning, so it does not reach the sender
// of the event.
void TLoggerNode::WriteReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (!FdEnabled->Value() || FdLevel->Value() <= 0) return;
  try {
    if (!FFileTried && LoggerFileOutput && !FdLogFile->Value().empty()) {
      // Set before the attempt, so a file that cannot be created is tried once and not again at
      // each event. While LoggerFileOutput is false the flag stays unset, and a later event can
      // still create the file.
      FFileTried = true;
      // Only the last path component of the scene's name survives, without its extension:
      // the file is always the host's, in its per-user directory.
      std::string base = ExtractFileName(FdLogFile->Value());
      // For a logFile of "out/run.txt" the base is "run", and the name pattern is the application
      // name, "_logger_run" and "_%d.log", with the number filled in by NextFreeFileName.
      base = ChangeFileExt(base, "");
      try {
        const std::string url = NextFreeFileName(ApplicationConfig(ApplicationName() + "_logger_" + base), "_%d.log");
        FStream = std::make_unique<TFileStream>(UrlToFileName(url), fmCreate);
        FLogFileUrl = url;
      } catch (const std::exception& e) {
        // FStream is still null here, which is what sends the lines to the log in Output; the
        // value being received is described all the same.
        LogWarning("VRML/X3D", Format("Logger \"%s\" cannot create its file, writing to the log: %s", Name(), e.what()));
      }
    }
    if (FdLevel->Value() < 2) return;
    std::string line = Format("Logger \"%s\": received field \"%s\" (%s). Time: %f.", Name(), value.Name(),
                              std::string(value.X3DType()), time.Seconds);
    if (FdLevel->Value() >= 3)
      if (TX3DNode* sender = value.ParentNode())
        line += Format(" Sending node: \"%s\" (%s).", sender->Name(), sender->X3DType());
    line += " Value: " + ClassicValueText(value);
    Output(line);
  } catch (const std::exception& e) {
    LogWarning("VRML/X3D", Format("Logger \"%s\" cannot describe a received value: %s", Name(), e.what()));
  }
}

// Writes to the file while it is open and not marked full, and returns there on success; every
// other path falls through to the log, so the line that meets the limit or a write error is not
// lost.
void TLoggerNode::Output(const std::string& line) {
  if (FStream && !FFileFull) {
    const std::string text = line + "\r\n";
    // The line end is part of the count. With a limit of 1048576 and 1048500 bytes written, a text
    // of 80 bytes would make 1048580, so it goes to the log whole and is not cut. FFileFull is not
    // reset here, so a shorter line that would still fit does not follow it into the file.
    if (FFileBytes + static_cast<int64_t>(text.size()) > LoggerFileByteLimit) {
      FFileFull = true;
      LogWarning("VRML/X3D", Format("Logger \"%s\": its file \"%s\" reached %d bytes, writing to the log",
                                    Name(), FLogFileUrl, LoggerFileByteLimit));
    } else {
      try {
        FStream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        FFileBytes += static_cast<int64_t>(text.size());
        return;
      } catch (const std::exception& e) {
        FFileFull = true;
        LogWarning("VRML/X3D", Format("Logger \"%s\" cannot write its file \"%s\", writing to the log: %s",
                                      Name(), FLogFileUrl, std::string(e.what())));
      }
    }
  }
  LogLine(line);
}

// ---------------------------------------------------------------------------------------------
// Converter

void TConverterNode::AfterCreate() {
  TInherited::AfterCreate();
  EventIn->AddNotification(MakeMethod(this, &TConverterNode::InReceive));
}

void TConverterNode::InReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  // The received field itself is sent on, with the time it came with; while the node is disabled
  // the value is dropped, not kept for later.
  if (FdEnabled->Value()) EventOut->Send(value, time);
}

// ---------------------------------------------------------------------------------------------
// Toggler

void TTogglerNode::AfterCreate() {
  TInherited::AfterCreate();
  EventToggle->AddNotification(MakeMethod(this, &TTogglerNode::ToggleReceive));
  EventSet->AddNotification(MakeMethod(this, &TTogglerNode::SetReceive));
  EventReset->AddNotification(MakeMethod(this, &TTogglerNode::ResetReceive));
  FdStatus->AddNotification(MakeMethod(this, &TTogglerNode::StatusReceive));
  FdNotStatus->AddNotification(MakeMethod(this, &TTogglerNode::NotStatusReceive));
  // The filter answers true for a value to be ignored. One filter serves both fields and reads
  // FdEnabled at the moment of the event, so enabling the node takes effect at once. It holds a
  // plain `this` and must not be used after the node is gone.
  const auto ignoreWhenDisabled = TX3DFieldInputFilterEvent::Make(
      [this](TX3DEvent*, const TX3DField&, const TX3DTime&) { return !FdEnabled->Value(); });
  FdStatus->SetInputFilter(ignoreWhenDisabled);
  FdNotStatus->SetInputFilter(ignoreWhenDisabled);
}

namespace {

// Sends the value in through the field's input event, so it meets the same filter and handlers as
// a value routed from outside. The toggle, set and reset handlers rely on this: they send no
// output themselves but leave that to StatusReceive.
void SendThroughInput(TSFBool& field, bool value, const TX3DTime& time, TPartialSend* partial) {
  static_cast<TSFBoolEvent*>(field.EventIn())->Send(value, time, partial);
}

}  // namespace

void TTogglerNode::ToggleReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (FdEnabled->Value()) SendThroughInput(*FdStatus, !FdStatus->Value(), time, value.PartialSendInfo());
}

void TTogglerNode::SetReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  // If the status is already true, StatusReceive finds the negation in step and returns, so a
  // repeated set sends no output events.
  if (FdEnabled->Value()) SendThroughInput(*FdStatus, true, time, value.PartialSendInfo());
}

void TTogglerNode::ResetReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  if (FdEnabled->Value()) SendThroughInput(*FdStatus, false, time, value.PartialSendInfo());
}

// The outputs carry true in both directions; whether the node went on or off is told by which of
// EventOn and EventOff fires.
void TTogglerNode::SendChanged(bool status, const TX3DTime& time, TPartialSend* partial) {
  EventChanged->Send(true, time, partial);
  (status ? EventOn : EventOff)->Send(true, time, partial);
}

void TTogglerNode::StatusReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  const bool status = static_cast<const TSFBool&>(value).Value();
  // This test ends the mutual calls of the two handlers. When status turns true while notStatus is
  // true, false is sent to notStatus; NotStatusReceive then sees that status already is true and
  // returns, so SendChanged runs once. It needs the field to hold its new value before its
  // handlers run.
  if (FdNotStatus->Value() == !status) return;
  // The negation is brought in step before the outputs are sent, so a receiver that reads both
  // fields finds them opposite.
  SendThroughInput(*FdNotStatus, !status, time, value.PartialSendInfo());
  SendChanged(status, time, value.PartialSendInfo());
}

void TTogglerNode::NotStatusReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  const bool notStatus = static_cast<const TSFBool&>(value).Value();
  // The mirror of StatusReceive, for a change that begins at notStatus; SendChanged gets the
  // status, so the value is negated.
  if (FdStatus->Value() == !notStatus) return;
  SendThroughInput(*FdStatus, !notStatus, time, value.PartialSendInfo());
  SendChanged(!notStatus, time, value.PartialSendInfo());
}

// ---------------------------------------------------------------------------------------------
// ImageBackground

void* TImageBackgroundNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  if (TX3DNode* texture = FdTexture->Value()) return func(this, texture);
  return nullptr;
}

}  // namespace ostrel
