// The node classes and their registry against plain references in the same run:
// - X3DTypeToClass over every registered class (about 300 names, some shared by a VRML 1.0
//   and an X3D class), looking up every name and some unknown ones: the registry's hash
//   table against the linear walk over the registered classes that the registration list
//   implies (the answers are checked to be identical first);
// - creating and freeing an IndexedFaceSet node (its fields with their exposed events, and its
//   explicit events), against making and freeing the same field and event objects plainly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;

namespace {

// The process's registry with every class, and the names to look up: every registered name
// and, for each, a misspelt one, in each of four versions.
struct TLookups {
  std::vector<std::pair<std::string, TX3DVersion>> Queries;
  static const TLookups& Get() {
    static TLookups lookups;
    return lookups;
  }

private:
  TLookups() {
    FinalizeNodesManager();
    for (const TX3DNodeRegistration& r : X3DNodeRegistrations()) r.Register();
    const TNodesManager& m = NodesManager();
    const TX3DVersion versions[] = {{1, 0}, {2, 0}, {3, 3}, {4, 0}};
    for (int32_t i = 0; i < m.RegisteredCount(); ++i)
      for (const TX3DVersion& v : versions) {
        Queries.push_back({m.RegisteredName(i), v});
        Queries.push_back({m.RegisteredName(i) + "x", v});
      }
  }
};

// The walk of the registration list: the first class registered under exactly that name
// that serves the version.
const TClassInfo* LinearX3DTypeToClass(const TNodesManager& m, const std::string& name, const TX3DVersion& v) {
  for (int32_t i = 0; i < m.RegisteredCount(); ++i)
    if (m.RegisteredName(i) == name && m.Registered(i).ForVersion(v)) return m.Registered(i).Info;
  return nullptr;
}

void BM_X3DTypeToClass(benchmark::State& state) {
  const TLookups& lookups = TLookups::Get();
  const TNodesManager& m = NodesManager();
  for (const auto& [name, version] : lookups.Queries)
    if (m.X3DTypeToClass(name, version) != LinearX3DTypeToClass(m, name, version)) {
      state.SkipWithError(("different answers for " + name).c_str());
      return;
    }
  bench::CompareWithReference(
      state,
      [&] {
        for (const auto& [name, version] : lookups.Queries) benchmark::DoNotOptimize(m.X3DTypeToClass(name, version));
      },
      [&] {
        for (const auto& [name, version] : lookups.Queries)
          benchmark::DoNotOptimize(LinearX3DTypeToClass(m, name, version));
      });
  state.counters["classes"] = m.RegisteredCount();
  state.counters["lookups"] = static_cast<double>(lookups.Queries.size());
}
BENCHMARK(BM_X3DTypeToClass)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What an IndexedFaceSet node is made of: its fields (class, exposed, name) and its explicit
// events (value class, direction, name).
struct TNodeParts {
  struct TField {
    const TClassInfo* Class;
    bool Exposed;
    std::string Name;
  };
  struct TEvent {
    const TClassInfo* FieldClass;
    bool In;
    std::string Name;
  };
  std::vector<TField> Fields;
  std::vector<TEvent> Events;
};

TNodeParts IndexedFaceSetParts() {
  NodeOwner<TX3DNode> node = TX3DNode::Create<TIndexedFaceSetNode>();
  TNodeParts parts;
  for (int32_t i = 0; i < node->FieldsCount(); ++i) {
    TX3DField* f = node->Fields(i);
    parts.Fields.push_back({&f->ClassInfo(), f->Exposed(), f->Name()});
  }
  for (int32_t i = 0; i < node->EventsCount(); ++i) {
    TX3DEvent* e = node->Events(i);
    parts.Events.push_back({&e->FieldClass(), e->InEvent(), e->Name()});
  }
  return parts;
}

// The node through its class (CreateNode: every field with its default, change kind and
// allowed classes, added to the node's lists; then freed), against making the same field
// and event objects plainly (each field by its class reference, with its exposed events,
// and each event) into a vector and freeing them.
void BM_CreateIndexedFaceSet(benchmark::State& state) {
  const int count = 1000;
  const TNodeParts parts = IndexedFaceSetParts();
  std::vector<std::unique_ptr<TX3DFieldOrEvent>> plain;
  plain.reserve(parts.Fields.size() + parts.Events.size());
  bench::CompareWithReference(
      state,
      [&] {
        for (int i = 0; i < count; ++i) {
          NodeOwner<TIndexedFaceSetNode> node = TX3DNode::Create<TIndexedFaceSetNode>();
          benchmark::DoNotOptimize(node.get());
        }
      },
      [&] {
        for (int i = 0; i < count; ++i) {
          for (const auto& f : parts.Fields) plain.push_back(TX3DField::Create(*f.Class, nullptr, f.Exposed, f.Name));
          for (const auto& e : parts.Events)
            plain.push_back(std::make_unique<TX3DEvent>(nullptr, e.Name, *e.FieldClass, e.In));
          benchmark::DoNotOptimize(plain.data());
          plain.clear();
        }
      });
  state.counters["fields"] = static_cast<double>(parts.Fields.size());
  state.counters["events"] = static_cast<double>(parts.Events.size());
}
BENCHMARK(BM_CreateIndexedFaceSet)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
