// Limits on what content read from files and networks may make the engine do: how deep the
// readers nest, how many files and nodes prototype expansion and inlining may create, how
// much of a file a reader holds in memory, how finely primitives subdivide, how large images
// and vertex arrays may grow, how long scripts may run. One record serves the whole process;
// the host program may change it before it loads content. Each reader that reaches a limit
// raises its own error class (or, where it goes on, logs a warning) with a text naming the
// limit and the item, never a crash or an exhausted stack.
#pragma once

#include <cstdint>

namespace ostrel {

struct TContentLimits {
  // Nesting depth of one file's structure (nodes inside fields inside nodes, nested lists,
  // XML elements) that the classic and XML readers follow.
  int32_t ParseNestingDepth = 2000;
  // Nodes that the expansion of PROTO instances may create while one file is read.
  int64_t PrototypeExpansionNodes = 1000000;
  // Depth of Inline nodes and EXTERNPROTO declarations that load further files.
  int32_t InlineNestingDepth = 32;
  // Files that Inline nodes and EXTERNPROTO declarations may read for one model load, over
  // every level of its inlined tree (a file read once and copied for further Inlines counts
  // once).
  int32_t InlineLoads = 100000;
  // Nodes that those files and the copies of them may hold together (the model's own file
  // does not count). A read starts only while nodes remain, a copy only when it fits.
  int64_t InlineNodes = 2000000;
  // Bytes of one file that a reader takes into memory whole (an XML document, a download
  // read into a memory stream), a compressed file counted by its decompressed bytes. The
  // readers that stream (the classic X3D encoding) hold only a buffer and need no bound.
  int64_t FileByteSize = int64_t(1) << 30;
  // Slices, stacks and divisions a primitive (sphere, cone, cylinder, box, elevation grid
  // proxy) may use along one direction.
  int32_t PrimitiveSubdivisions = 10000;
  // Vertices one geometry node may produce (proxies, triangulation, extrusions).
  int64_t VertexBudget = 100000000;
  // Nodes that a model reader may add by reading again the parts its file shares (a glTF
  // node reached from several parents is read, with what is below it, at each place).
  int64_t SharedNodeCopies = 1000000;
  // Values (keys x vertices, over all its animations) that baking one skinned shape into
  // coordinate animations may compute; a shape above it stays static.
  int64_t SkinBakedValues = int64_t(1) << 25;
  // Vertices the proxy of one primitive (sphere, cone, cylinder, box) may have: their
  // subdivisions are lowered, with a warning, to keep within it (and within VertexBudget).
  int64_t PrimitiveVertexBudget = 4000000;
  // Sample points a NURBS curve or surface proxy (or a NURBS texture) may take along one
  // parameter direction, and a surface in all: a larger tessellation is lowered, with a
  // warning naming the node.
  int64_t NurbsTessellation = 10000;
  int64_t NurbsSamples = 4000000;
  // Pixel memory of one image in bytes: 4 GiB - 1 by default, the most the image library
  // can hold (its 32-bit sizes); a larger value is not honoured. Every image the engine
  // makes or reads, SFImage values and textures included, checks against it.
  uint64_t ImageByteSize = UINT32_MAX;
  // Frames one baked key-frame animation may have (scenes per second x its duration).
  int64_t BakedAnimationFrames = 1000000;
  // Values (list items, one per single value) that the frames generated between the key
  // frames of one animation may copy: what interpolating a large mesh over many frames costs.
  int64_t BakedAnimationValues = 256 * 1024 * 1024;
  // Sample times at which one weighted mesh of one skeletal animation is baked (its key
  // times and the extra samples between them): what a huge key time would otherwise make
  // (billions of samples).
  int64_t WeightedMeshSamples = 100000;
  // Routes that a model reader may make for the animations of one file (a skeleton's
  // timelines drive their fields through routes).
  int64_t ModelRoutes = 4000000;
  // Key frames one numbered model sequence ("@counter" URL) may load.
  int32_t ModelSequenceFrames = 10000;
  // Evaluation steps one script call may take (function nodes evaluated and loop rounds), and
  // how deeply its expressions may nest (parentheses, calls and operators, in the text and in
  // the trees built from it).
  int64_t ScriptSteps = 10000000;
  int32_t ScriptNestingDepth = 256;
  // Bytes one script string may hold (a concatenation or a resize past it is refused).
  int64_t ScriptStringLength = int64_t(1) << 28;
  // Bytes of items one script array may hold (its count times the size of one item record;
  // a resize or a concatenation past it is refused). Counts stay below 2^31 whatever it says.
  int64_t ScriptArrayByteSize = int64_t(1) << 30;
};

// The process-wide limits, with the defaults above until the host changes them. Main thread.
TContentLimits& ContentLimits();

// Puts every limit back to its default (for tests and hosts that reconfigure).
void ResetContentLimits();

}  // namespace ostrel
