// The generated node classes against the node-interface description, read as it is written:
// every class is created and its live fields and events are compared with the description's
// rows (order, classes, access, defaults through the field classes' own parsing and writing,
// change kinds, flags, names, allowed classes, container field, accessors).
#include "x3d/nodes/X3DNodeClasses.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// ---------------------------------------------------------------------------------------------
// The description, as the generator's test table gives it

struct TDescRow {
  // The texts stay as the description spells them. A "-" in Change, Notes or Accessors means the
  // row gives nothing there, and the checks below test for it before using the text.
  std::string Name, Class, Access, Default, Change, Notes, Accessors;
  // Rows with any other access are fields; of those, "inputOutput" is the access that must show up
  // as an exposed field.
  bool IsEvent() const { return Access == "inputOnly" || Access == "outputOnly"; }
};
// One described class with its own declarations. Inherited rows are not repeated here:
// DescribedChain collects them by following Parent. Defaults holds pairs of field name and value
// that replace the default of a row, which may belong to an ancestor.
struct TDescType {
  std::string Name, Class, Parent, Container, Change, Versions;
  // HasContainer separates a type that gives no container field, and so inherits one, from a type
  // that gives its own text.
  bool HasContainer = false, Abstract = false;
  int Line = 0;
  std::vector<std::pair<std::string, std::string>> Defaults;
  std::vector<TDescRow> Rows;
};
// The whole description, indexed for the tests. ByClass stores positions in Types and not
// pointers, because Types grows while the index is filled and growth may move its elements.
struct TDescription {
  std::vector<TDescType> Types;
  std::map<std::string, size_t> ByClass;
  std::vector<std::pair<std::string, std::vector<std::string>>> Registers;
  // Getters and Setters are keyed "Class.Field", where the class is the one that declares the
  // field and not the derived class being tested.
  std::map<std::string, std::string (*)(TX3DNode&)> Getters;
  std::map<std::string, void (*)(TX3DNode&, const TX3DField&)> Setters;
  // Returns null for an undescribed class. A template is indexed under its bare name, so a name
  // such as "T<A,B>" must go through SplitTemplate first. The pointer stays valid because Types is
  // not changed once Description() has built it.
  const TDescType* Find(const std::string& cls) const {
    auto found = ByClass.find(cls);
    return found == ByClass.end() ? nullptr : &Types[found->second];
  }
};

// Splits at the separator and drops empty pieces, so two blanks in a row count as one. Pieces are
// not trimmed: splitting "A, B" at the comma gives "A" and " B", and NotesOf removes that blank
// itself.
std::vector<std::string> Words(const std::string& text, char separator = ' ') {
  std::vector<std::string> result;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator))
    if (!item.empty()) result.push_back(item);
  return result;
}

// What a typed getter returns, as text comparable with the field's own writing (overloads for
// every getter result type; the description decides which are used).
#pragma GCC diagnostic ignored "-Wunused-function"
template <class TField, class V>
std::string ValueAsText(const V& value) {
  // A temporary field without a parent node writes the value, so the getter's result passes
  // through the same formatting as the live field and the two can be compared as strings.
  auto field = TX3DField::Create<TField>(nullptr, false, "v");
  field->SetValue(value);
  return xt::ValueText(*field);
}
// Overload resolution on the getter's result type picks the field class that writes the value.
// Float and double need separate overloads because they are written by different field classes.
std::string AccessorText(bool v) { return ValueAsText<TSFBool>(v); }
std::string AccessorText(float v) { return ValueAsText<TSFFloat>(v); }
std::string AccessorText(double v) { return ValueAsText<TSFDouble>(v); }
std::string AccessorText(int32_t v) { return ValueAsText<TSFInt32>(v); }
std::string AccessorText(const std::string& v) { return ValueAsText<TSFString>(v); }
std::string AccessorText(const TVector2& v) { return ValueAsText<TSFVec2f>(v); }
std::string AccessorText(const TVector3& v) { return ValueAsText<TSFVec3f>(v); }
std::string AccessorText(const TVector4& v) { return ValueAsText<TSFVec4f>(v); }
std::string AccessorText(const TVector2Double& v) { return ValueAsText<TSFVec2d>(v); }
std::string AccessorText(const TVector3Double& v) { return ValueAsText<TSFVec3d>(v); }
std::string AccessorText(const TVector4Double& v) { return ValueAsText<TSFVec4d>(v); }
std::string AccessorText(const TMatrix3& v) { return ValueAsText<TSFMatrix3f>(v); }
std::string AccessorText(const TMatrix4& v) { return ValueAsText<TSFMatrix4f>(v); }
// A node is represented by its NiceName, not its address, so this comparison is by text. A null
// pointer gives "NULL" and does not reach the call.
std::string AccessorText(const TX3DNode* v) { return v ? "node " + v->NiceName() : "NULL"; }

// The description's entries as static tables (one inclusion of the generated file per kind,
// so that the data costs no code).
struct TRawType {
  // The macro arguments become a brace initializer, so the order of members in this and the
  // following raw structs must match the order of arguments in the generated file.
  const char *Name, *Class, *Parent, *Container, *Change, *Versions;
  bool Abstract;
  int Line;
};
struct TRawDefault {
  const char *Class, *Field, *Value;
};
struct TRawRow {
  const char *Type, *Name, *Class, *Access, *Default, *Change, *Notes, *Accessors;
};
struct TRawRegister {
  const char *Procedure, *Classes;
};
struct TRawGetter {
  const char *Class, *Field;
  // A plain function pointer keeps the table static data. The function takes the base class, so
  // one signature serves the getters of every node class.
  std::string (*Get)(TX3DNode& node);
};
struct TRawSetter {
  const char *Class, *Field;
  void (*Set)(TX3DNode& node, const TX3DField& value);
};

// The kinds of entry are mixed in one file, so each macro needs a definition at each inclusion.
// They all start empty; then one at a time is redefined to emit an initializer, the file is
// included, and the macro is emptied again. Forgetting to empty one would put its entries into the
// next table.
#define X3D_TYPE(...)
#define X3D_DEFAULT(...)
#define X3D_ROW(...)
#define X3D_REGISTER(...)
#define X3D_GETTER(...)
#define X3D_SETTER(...)
#undef X3D_TYPE
// The trailing comma is part of the expansion, so consecutive entries become consecutive array
// elements without separators in the generated file.
#define X3D_TYPE(...) {__VA_ARGS__},
const TRawType RawTypes[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_TYPE
#define X3D_TYPE(...)
#undef X3D_DEFAULT
#define X3D_DEFAULT(...) {__VA_ARGS__},
const TRawDefault RawDefaults[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_DEFAULT
#define X3D_DEFAULT(...)
#undef X3D_ROW
#define X3D_ROW(...) {__VA_ARGS__},
const TRawRow RawRows[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_ROW
#define X3D_ROW(...)
#undef X3D_REGISTER
#define X3D_REGISTER(...) {__VA_ARGS__},
const TRawRegister RawRegisters[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_REGISTER
#define X3D_REGISTER(...)
#undef X3D_GETTER
// The last parameter is variadic because a function written in place may hold commas outside
// parentheses, which the preprocessor takes for argument separators. __VA_ARGS__ puts the pieces
// back together with their commas.
#define X3D_GETTER(cls, field, ...) {cls, field, __VA_ARGS__},
const TRawGetter RawGetters[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_GETTER
#define X3D_GETTER(...)
#undef X3D_SETTER
#define X3D_SETTER(cls, field, ...) {cls, field, __VA_ARGS__},
const TRawSetter RawSetters[] = {
#include "x3d/nodes/X3DNodesDescription.inc"
};
#undef X3D_TYPE
#undef X3D_DEFAULT
#undef X3D_ROW
#undef X3D_REGISTER
#undef X3D_GETTER
#undef X3D_SETTER

// Turns the raw tables into the indexed form on the first call and returns the same object from
// then on. The object is never deleted, so references and pointers into it hold until the program
// ends.
const TDescription& Description() {
  static const TDescription* description = [] {
    auto* d = new TDescription;
    for (const TRawType& t : RawTypes) {
      // The size is read before the push, so it is the position the new entry is about to take.
      d->ByClass[t.Class] = d->Types.size();
      // The initializers follow the member order of TDescType. Wrapping the container in a
      // string_view makes the comparison look at the characters and not at the pointers.
      d->Types.push_back({t.Name, t.Class, t.Parent, t.Container, t.Change, t.Versions,
                          std::string_view(t.Container) != "\x01", t.Abstract, t.Line, {}, {}});
    }
    // Needs the loop over the types to have run, as do the rows below: at() throws for a class not
    // yet in ByClass, so an entry for an unknown class stops the build of the description.
    // Defaults keep their order, which matters because the last one for a field wins.
    for (const TRawDefault& x : RawDefaults) d->Types[d->ByClass.at(x.Class)].Defaults.push_back({x.Field, x.Value});
    for (const TRawRow& r : RawRows)
      d->Types[d->ByClass.at(r.Type)].Rows.push_back(
          {r.Name, r.Class, r.Access, r.Default, r.Change, r.Notes, r.Accessors});
    // A registration procedure lists its classes in one string separated by blanks; splitting it
    // lets the count test add up the classes.
    for (const TRawRegister& r : RawRegisters) d->Registers.push_back({r.Procedure, Words(r.Classes)});
    for (const TRawGetter& g : RawGetters) d->Getters[std::string(g.Class) + "." + g.Field] = g.Get;
    for (const TRawSetter& x : RawSetters) d->Setters[std::string(x.Class) + "." + x.Field] = x.Set;
    return d;
  }();
  return *description;
}

// A class name with template arguments: "T<A,B>" -> "T", {"A", "B"}.
std::string SplitTemplate(const std::string& name, std::vector<std::string>& args) {
  // DescribedChain passes the same vector at each step of its walk, so arguments left from the
  // class before must be dropped even when this name has none.
  args.clear();
  const size_t open = name.find('<');
  if (open == std::string::npos) return name;
  // The length leaves out the opening and the closing bracket. For "T<A,B>" the bracket is at 1
  // and the size is 6, so 3 characters from position 2 are taken: "A,B". The name must end in the
  // closing bracket.
  args = Words(name.substr(open + 1, name.size() - open - 2), ',');
  return name.substr(0, open);
}

// One row of a class's declaration chain, with template parameters replaced by arguments.
struct TChainRow {
  // Row is a copy, since its class may be replaced by a template argument. Owner points to the
  // class that declares the row, which supplies the fallback change kind and the class part of an
  // accessor's key.
  TDescRow Row;
  const TDescType* Owner;
};

// The rows of `cls` and its ancestors, the root's first, and the default lines applied on
// the way (the class's own last).
void DescribedChain(const std::string& cls, std::vector<TChainRow>& rows,
                    std::vector<std::pair<std::string, std::string>>& defaults,
                    std::vector<const TDescType*>& types) {
  // The walk goes from the class up to the root, so the chain is collected first and read
  // backwards afterwards. Each entry keeps the arguments its class was named with.
  std::vector<std::pair<const TDescType*, std::vector<std::string>>> chain;
  std::vector<std::string> args;
  std::string current = SplitTemplate(cls, args);
  // TX3DNode ends the walk and contributes no rows of its own.
  while (current != "TX3DNode") {
    const TDescType* t = Description().Find(current);
    // A gap in the chain throws and is not skipped: without the ancestor's rows, each later row
    // would be compared with the wrong field.
    if (!t) throw std::runtime_error("class " + current + " is not in the description");
    chain.push_back({t, args});
    // A parent can itself be a template instance, so its name is split as well, and args now holds
    // the arguments for the parent.
    current = SplitTemplate(t->Parent, args);
  }
  // Root first, because CheckClass pairs rows with the live fields by index and inherited fields
  // come before a class's own.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TDescType* t = it->first;
    types.push_back(t);
    // The template parameters: the only rows whose class is not a field or event class are
    // those naming them, in the order of the arguments.
    std::vector<std::string> params;
    for (const TDescRow& r : t->Rows)
      if (r.Class == "TField" || r.Class == "TEvent")
        if (std::find(params.begin(), params.end(), r.Class) == params.end()) params.push_back(r.Class);
    // Appended from the root down, without removing earlier entries for the same field. The reader
    // lets the last match win, so the class nearest to the tested one decides.
    for (const auto& d : t->Defaults) defaults.push_back(d);
    // Taken by value, so that replacing the class does not alter the shared description, which
    // other instances of the same template also read.
    for (TDescRow r : t->Rows) {
      // The first argument stands for the field class and the second for the event class. In
      // "T<A,B>" a row of class TField becomes A and one of class TEvent becomes B. Without
      // arguments the row keeps its class.
      if (r.Class == "TField" && !it->second.empty()) r.Class = it->second[0];
      if (r.Class == "TEvent" && it->second.size() > 1) r.Class = it->second[1];
      rows.push_back({r, t});
    }
  }
}

// Removes one pair of quotes, and only if both are there. A lone quote character has size 1 and
// comes back unchanged; inner escapes are not interpreted.
std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The notes of a row by keyword ("names" -> the names, "classes" -> the classes ...).
std::map<std::string, std::vector<std::string>> NotesOf(const std::string& notes) {
  // Notes are separated by "; " and begin with a keyword. The split comes before quotes are looked
  // at, so a quoted name must not contain that separator.
  std::map<std::string, std::vector<std::string>> result;
  if (notes == "-") return result;
  size_t start = 0;
  while (start <= notes.size()) {
    size_t end = notes.find("; ", start);
    const std::string item = notes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t blank = item.find(' ');
    const std::string word = item.substr(0, blank);
    // The lookup creates the entry even if no values follow. A bare note such as "angle" therefore
    // gets an empty list, and contains() can be used to ask for a flag.
    std::vector<std::string>& values = result[word];
    if (blank != std::string::npos) {
      const std::string rest = item.substr(blank + 1);
      // Class names are separated by commas, with a possible blank after each comma that is cut
      // off here. They carry no "=" mark, so they compare directly with the names from
      // AllowedClassNames.
      if (word == "classes") {
        for (std::string c : Words(rest, ','))
          values.push_back(c.front() == ' ' ? c.substr(1) : c);
      } else {
        // Quoted names and bare words, in order.
        size_t i = 0;
        // Quoted names are stored without quotes and may contain blanks; bare words get a leading
        // "=". So the text "A" none "N", with A and N quoted, gives A, =none, N, and the word none
        // cannot be mistaken for a flag that is named none.
        while (i < rest.size()) {
          if (rest[i] == ' ') { ++i; continue; }
          if (rest[i] == '"') {
            const size_t q = rest.find('"', i + 1);
            values.push_back(rest.substr(i + 1, q - i - 1));
            i = q + 1;
          } else {
            const size_t b = rest.find(' ', i);
            values.push_back("=" + rest.substr(i, b == std::string::npos ? std::string::npos : b - i));
            i = b == std::string::npos ? rest.size() : b;
          }
        }
      }
    }
    // The last note has no separator after it. Leaving here also keeps npos out of the addition
    // below, which steps over the two characters of "; ".
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return result;
}

// The classic-encoding text of a described default, for the field class to parse.
std::string ClassicDefault(const std::string& fieldClass, const std::string& text) {
  // The field class name decides the size: nine numbers for a class with "Matrix3" in its name,
  // sixteen for the others.
  auto identity = [&](const std::string& matrixClass) {
    return matrixClass.find("Matrix3") != std::string::npos ? std::string("1 0 0 0 1 0 0 0 1")
                                                             : std::string("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
  };
  // Lists are bracketed for the classic parser: "empty" becomes [], "identity" becomes a list of
  // one matrix, and other text such as 1 2 3 becomes [1 2 3].
  if (fieldClass.starts_with("TMF")) {
    if (text == "empty") return "[]";
    if (text == "identity") return "[" + identity(fieldClass) + "]";
    return "[" + text + "]";
  }
  if (text == "identity") return identity(fieldClass);
  // For a single value, "empty" is an image of zero width and height with one component, or else a
  // quoted empty string.
  if (text == "empty") return fieldClass == "TSFImage" ? "0 0 1" : "\"\"";
  return text;
}

// Copies the list in order, so that comparing it with a note's values checks both the names and
// their sequence.
std::vector<std::string> NamesOf(const TStringList& list) {
  std::vector<std::string> result;
  for (int64_t i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

// A missing class list and an empty one both give an empty result. That equals what
// notes["classes"] yields for a row without the note.
std::vector<std::string> AllowedClassNames(const TX3DNodeClassesList* classes) {
  std::vector<std::string> result;
  if (classes)
    for (int64_t i = 0; i < classes->Count(); ++i) result.push_back((*classes)[i]->Name);
  return result;
}

// A value of the field's class that differs from the usual defaults, for the setters.
std::unique_ptr<TX3DField> SampleValue(const TX3DField& live) {
  const std::string cls = live.ClassName();
  // Takes the second name if there is one, on the usual case that the default is the first. An
  // enumeration with a single name can offer nothing but index 0.
  if (auto* e = dynamic_cast<const TSFStringEnum*>(&live)) {
    std::vector<std::string_view> names;
    for (int64_t i = 0; i < e->EnumNames().Count(); ++i) names.push_back(e->EnumNames()[i]);
    return TSFStringEnum::Create(nullptr, false, "v", names, names.size() > 1 ? 1 : 0);
  }
  if (auto* n = dynamic_cast<const TSFNode*>(&live)) {
    auto field = TX3DField::Create<TSFNode>(nullptr, false, "v");
    // Prefers the first allowed class, since that is the class a typed node getter answers for.
    // Without a class list, or when the first class is the general TX3DNode, a Group node is used.
    const TClassInfo* first = n->AllowedChildrenClasses() ? (*n->AllowedChildrenClasses())[0] : nullptr;
    NodeOwner<TX3DNode> node = TX3DNode::Create(first && first != &TX3DNode::StaticClass() ? *first
                                                                                          : TGroupNode::StaticClass());
    // The local owner gives the node up to the sample field, so the node outlives this block and
    // is returned inside the field.
    field->SetValue(node.release());
    return field;
  }
  // Values as classic-encoding text, by field class name. A class without an entry makes this
  // function throw; the deep copy test catches that and skips the field, while the accessor test
  // lets it end the test.
  static const std::map<std::string, std::string> samples = {
      {"TSFBool", "FALSE"}, {"TSFFloat", "7.5"}, {"TSFDouble", "7.25"}, {"TSFTime", "7.25"},
      {"TSFInt32", "7"}, {"TSFLong", "7"}, {"TSFEnum", "0"}, {"TSFString", "\"sample\""},
      {"TSFVec2f", "1 2"}, {"TSFVec3f", "1 2 3"}, {"TSFColor", "0.5 0.25 1"}, {"TSFVec4f", "1 2 3 4"},
      {"TSFColorRGBA", "0.5 0.25 1 0.5"}, {"TSFRotation", "0 1 0 0.5"}, {"TSFVec3d", "1 2 3"},
      {"TMFVec2f", "[1 2, 3 4]"}, {"TMFVec3f", "[1 2 3, 4 5 6]"}, {"TMFVec4f", "[1 2 3 4]"},
      {"TMFFloat", "[1, 2.5]"}, {"TMFString", "[\"a\", \"b\"]"}, {"TMFInt32", "[1, -1]"},
      {"TMFColor", "[0.5 0.5 0.5]"}, {"TMFDouble", "[1, 2]"}};
  auto found = samples.find(cls);
  if (found == samples.end()) throw std::runtime_error("no sample value for " + cls);
  std::unique_ptr<TX3DField> field = TX3DField::Create(live.ClassInfo(), nullptr, false, "v");
  // Handled apart because the value is an index into the live field's names. The "0" in the table
  // is not parsed; the entry lets the lookup succeed for this class.
  if (cls == "TSFEnum") {
    const auto& e = static_cast<const TSFEnum&>(live);
    auto enumField = TX3DField::Create<TSFEnum>(nullptr, false, "v");
    enumField->SetValue(e.EnumNames().Count() > 1 ? 1 : 0);
    return enumField;
  }
  xt::ParseText(*field, found->second);
  return field;
}

// Compares one live field with its row; adds what differs to `problems`.
void CheckField(const std::string& where, TX3DField& field, const TDescRow& row, const std::string& defaultText,
                const std::string& typeChange, std::vector<std::string>& problems) {
  // Gives each message the form Class.Field: text. The lambda returns nothing, so "return
  // problem(...)" both records the message and ends the check of this field.
  auto problem = [&](const std::string& what) { problems.push_back(where + "." + row.Name + ": " + what); };
  // A wrong name means that rows and fields are out of step, so further comparison would only
  // repeat that one mistake. The differences below are collected without stopping.
  if (field.Name() != row.Name) return problem("name is " + field.Name());
  if (field.ClassName() != row.Class) problem(std::string("class is ") + field.ClassName());
  if (field.Exposed() != (row.Access == "inputOutput")) problem("access differs");
  // The row's own change kind comes first, then the one given for the class that declares the row,
  // and last "Visible Non-Geometry".
  const std::string change = row.Change == "-" ? (typeChange.empty() ? "Visible Non-Geometry" : typeChange)
                                               : Unquoted(row.Change);
  if (X3DChangeKindName(field.ChangeKind()) != change)
    problem(std::string("change kind is ") + X3DChangeKindName(field.ChangeKind()) + ", not " + change);

  // Not const, because notes["classes"] and its like below insert an empty list when the note is
  // missing. Questions about flags use contains(), which inserts nothing.
  auto notes = NotesOf(row.Notes);
  const bool angle = notes.contains("angle");
  // The branches are the classes that have an angle flag, plus TSFLong for its nonnegative flag.
  // An angle note on another class reaches the last branch and is reported, since no flag could
  // show it.
  if (auto* f = dynamic_cast<TSFFloat*>(&field)) {
    if (f->Angle() != angle) problem("angle flag differs");
    if (f->MustBeNonnegative() != notes.contains("nonnegative")) problem("nonnegative flag differs");
  } else if (auto* f = dynamic_cast<TMFFloat*>(&field)) {
    if (f->Angle() != angle) problem("angle flag differs");
  } else if (auto* f = dynamic_cast<TSFDouble*>(&field)) {
    if (f->Angle() != angle) problem("angle flag differs");
  } else if (auto* f = dynamic_cast<TSFLong*>(&field)) {
    if (f->MustBeNonnegative() != notes.contains("nonnegative")) problem("nonnegative flag differs");
  } else if (angle) {
    problem("angle note on a field without the flag");
  }
  if (auto* f = dynamic_cast<TMFLong*>(&field))
    if (f->BreakLineAfterNegative() != notes.contains("breakafternegative")) problem("line-break flag differs");

  // Allowed classes, functionality, weak link.
  if (auto* f = dynamic_cast<TSFNode*>(&field)) {
    // The order of the classes is compared too: a typed getter depends on which class comes first.
    if (AllowedClassNames(f->AllowedChildrenClasses()) != notes["classes"]) problem("allowed classes differ");
    if (f->WeakLink() != notes.contains("weak")) problem("weak link differs");
    // Three conditions, because a null value alone does not show that the field has a default and
    // that this default is NULL.
    if (f->Value() || f->DefaultValue() || !f->DefaultValueExists()) problem("default is not NULL");
  } else if (auto* f = dynamic_cast<TMFNode*>(&field)) {
    // A list can be limited by a functionality class in place of a list of node classes. The name
    // is compared with a leading "=", since NotesOf marks bare words that way. The null test
    // stands before the name is read, and the || stops there.
    if (notes.contains("functionality")) {
      if (f->AllowedChildrenMode() != TAllowedChildren::acFunctionality || !f->FunctionalityClass() ||
          "=" + std::string(f->FunctionalityClass()->Name) != notes["functionality"][0])
        problem("functionality differs");
    } else if (AllowedClassNames(f->AllowedChildrenClasses()) != notes["classes"]) {
      problem("allowed classes differ");
    }
    // Node lists must start out empty and have that as their default, and the description must say
    // "empty". Nothing is parsed for them, so the check ends here.
    if (f->Count() != 0 || !f->DefaultValueExists() || defaultText != "empty") problem("default is not empty");
    return;
  }
  // The branch above looked at the live field; this one looks at the described text. Returning
  // here keeps node fields away from the parsing at the end.
  if (dynamic_cast<TSFNode*>(&field)) {
    if (defaultText != "NULL") problem("default is not NULL");
    return;
  }

  // Enumerations: the names, and the default by name.
  if (auto* f = dynamic_cast<TSFStringEnum*>(&field)) {
    if (NamesOf(f->EnumNames()) != notes["names"]) problem("names differ");
    // The default is checked through the string and through the index, so a field whose two views
    // of its value disagree is reported.
    if (f->Value() != Unquoted(defaultText) || f->EnumNames()[f->EnumValue()] != Unquoted(defaultText) ||
        f->DefaultEnumValue() != f->EnumValue() || !f->EqualsDefaultValue())
      problem("default is not " + defaultText);
    return;
  }
  if (auto* f = dynamic_cast<TSFEnum*>(&field)) {
    if (NamesOf(f->EnumNames()) != notes["names"]) problem("names differ");
    // The range is tested before the names are indexed; with an index outside the list, the
    // condition is already true and the lookup is not made.
    if (f->Value() < 0 || f->Value() >= f->EnumNames().Count() || f->EnumNames()[f->Value()] != Unquoted(defaultText) ||
        !f->EqualsDefaultValue())
      problem("default is not " + defaultText);
    return;
  }
  if (auto* f = dynamic_cast<TSFBitMask*>(&field)) {
    // The flags note mixes flag names with the words none and all, each followed by the text used
    // for that state. Quoted "A" "B", then none "N", then all "Z" gives the flags A and B, N for
    // none and Z for all. The extra ++i consumes the text after the word.
    std::vector<std::string> expected;
    std::string none, all;
    const auto& flags = notes["flags"];
    for (size_t i = 0; i < flags.size(); ++i) {
      if (flags[i] == "=none" && i + 1 < flags.size()) none = flags[++i];
      else if (flags[i] == "=all" && i + 1 < flags.size()) all = flags[++i];
      else expected.push_back(flags[i]);
    }
    if (NamesOf(f->FlagNames()) != expected || f->NoneString() != none || f->AllString() != all)
      problem("flags differ");
    // The written mask is compared with the described text as it stands, with no parsing in
    // between, so the description must use the writer's own spelling.
    if (xt::ValueText(*f) != defaultText) problem("default is " + xt::ValueText(*f) + ", not " + defaultText);
    return;
  }

  // Every other value: the described text parsed by a field of the same class and written
  // back must be what the live field writes, in both encodings, and the live field must
  // hold its value as its default.
  std::unique_ptr<TX3DField> parsed = TX3DField::Create(field.ClassInfo(), nullptr, false, row.Name);
  // A default that cannot be parsed becomes one more problem, so the remaining fields and classes
  // are still checked.
  try {
    xt::ParseText(*parsed, ClassicDefault(row.Class, defaultText));
  } catch (const std::exception& e) {
    return problem("the field class cannot parse the default " + defaultText + ": " + e.what());
  }
  // Both sides are compared after being stored and written by the same field class, so a different
  // spelling of the same number in the description does not count as a difference.
  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml})
    if (xt::ValueText(field, encoding) != xt::ValueText(*parsed, encoding))
      problem("default written as " + xt::ValueText(field, encoding) + ", the description's " + defaultText +
              " as " + xt::ValueText(*parsed, encoding));
  // A list field remembers a default of at most one item (one of several is always written).
  auto* list = dynamic_cast<TX3DMultField*>(&field);
  // For a field that holds one value, list is null and the default is checked, except for
  // TSFImage. A list of several items, such as the three numbers of NavigationInfo's avatarSize,
  // is exempt.
  if (row.Class != "TSFImage" && (!list || list->Count() <= 1) && !field.EqualsDefaultValue())
    problem("value is not the default");
}

// Compares a node of class `entry` with the description; returns what differs.
std::vector<std::string> CheckClass(const TX3DGeneratedNodeClass& entry) {
  std::vector<std::string> problems;
  std::vector<TChainRow> rows;
  std::vector<std::pair<std::string, std::string>> defaults;
  std::vector<const TDescType*> types;
  DescribedChain(entry.Name, rows, defaults, types);
  // The count of fields is compared for equality below, so the node must hold the declared items
  // and nothing more. A node from TX3DNode::Create is allowed extra ones in the block test.
  NodeOwner<TX3DNode> node = entry.CreateDeclared();
  const std::string where = entry.Name;

  std::vector<const TChainRow*> fields, events;
  // A node numbers its fields and its events separately, so the mixed rows are parted while
  // keeping their order. The pointers refer to elements of rows, which must not change from here
  // on.
  for (const TChainRow& r : rows) (r.Row.IsEvent() ? events : fields).push_back(&r);
  // A wrong count is reported, and the loops below still compare the part both sides have, which
  // shows where the two sequences diverge.
  if (node->FieldsCount() != static_cast<int32_t>(fields.size()))
    problems.push_back(where + ": " + std::to_string(node->FieldsCount()) + " fields, described " +
                       std::to_string(fields.size()));
  if (node->EventsCount() != static_cast<int32_t>(events.size()))
    problems.push_back(where + ": " + std::to_string(node->EventsCount()) + " events, described " +
                       std::to_string(events.size()));
  for (size_t i = 0; i < fields.size() && i < static_cast<size_t>(node->FieldsCount()); ++i) {
    const TDescRow& row = fields[i]->Row;
    std::string defaultText = row.Default;
    // There is no break on purpose of order: the defaults run from the root to the class itself,
    // and the last match must win. With "1" in the row, "2" from an ancestor and "3" from the
    // class, the text ends as "3".
    for (const auto& d : defaults)
      if (d.first == row.Name) defaultText = d.second;
    // The change kind passed along is that of the class declaring the row, not of the class being
    // tested.
    CheckField(where, *node->Fields(static_cast<int32_t>(i)), row, defaultText, fields[i]->Owner->Change, problems);
  }
  for (size_t i = 0; i < events.size() && i < static_cast<size_t>(node->EventsCount()); ++i) {
    TX3DEvent* e = node->Events(static_cast<int32_t>(i));
    const TDescRow& row = events[i]->Row;
    // The event's class and direction are compared along with its name, since an event with the
    // right name but the opposite direction would otherwise go unnoticed.
    if (e->Name() != row.Name || e->ClassName() != row.Class || e->InEvent() != (row.Access == "inputOnly"))
      problems.push_back(where + ": event " + std::to_string(i) + " is " + e->Name() + " " + e->ClassName() +
                         ", described " + row.Name + " " + row.Class + " " + row.Access);
  }

  // The default container field, the nearest described one.
  std::string container;
  // The types run from the root down, so the last one with a container is the nearest. If none has
  // one, the expected text stays empty.
  for (const TDescType* t : types)
    if (t->HasContainer) container = t->Container;
  if (node->DefaultContainerField() != container)
    problems.push_back(where + ": container field is \"" + node->DefaultContainerField() + "\", not \"" +
                       container + "\"");
  // The X3D type, and the VRML 1.0 children flags.
  const TDescType* own = types.back();
  // types.back() is the entry's own description. For a template instance its class is the bare "T"
  // while the entry is named "T<A,B>", so the type name is not compared.
  if (own->Class == entry.Name && node->X3DType() != own->Name)
    problems.push_back(where + ": X3D type is " + node->X3DType());
  return problems;
}

}  // namespace

TEST(X3DNodeDeclarations, EveryClassMatchesItsDescription) {
  std::vector<std::string> problems;
  std::set<std::string> checked;
  // Differences from all classes are gathered first and each is reported as its own failure, so
  // one run shows the full list.
  for (const TX3DGeneratedNodeClass& entry : X3DGeneratedNodeClasses()) {
    for (const std::string& p : CheckClass(entry)) problems.push_back(p);
    checked.insert(entry.Name);
  }
  // Every description entry is a class (templates through their instances).
  for (const TDescType& t : Description().Types) {
    bool found = checked.contains(t.Class);
    // The "<" is part of the prefix, so a class T is matched by its instance "T<A,B>" but not by
    // an unrelated class whose name merely starts with T.
    for (const std::string& c : checked) found = found || c.starts_with(t.Class + "<");
    if (!found) problems.push_back(t.Class + " has no generated class");
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // This comes to 387 names. The number is fixed by hand, so that classes vanishing from both the
  // description and the generated list are still noticed; adding or removing a class means
  // changing it.
  EXPECT_EQ(checked.size(), 380u + 9u - 2u) << "classes: the description's, with each template's instances";
}

// A node of every concrete class makes its declared fields and events in one block: the
// room its class asks for is the room they take.
TEST(X3DNodeDeclarations, DeclaredItemsShareOneBlock) {
  for (const TX3DGeneratedNodeClass& entry : X3DGeneratedNodeClasses()) {
    // Abstract classes and classes without a creation function cannot be made through
    // TX3DNode::Create, so they have no block to look at.
    if (entry.Abstract || !entry.Class.Info->Create) continue;
    // Temporary nodes supply the number of declared items. These occupy the first indexes, which
    // is the range the loops below cover.
    const int32_t fields = entry.CreateDeclared()->FieldsCount(), events = entry.CreateDeclared()->EventsCount();
    NodeOwner<TX3DNode> node = TX3DNode::Create(*entry.Class.Info, "N", "file:///a/b.x3dv");
    // The created node may hold more items than are declared, hence "at least" and not "equal".
    // ASSERT is used because the loops index up to these counts.
    ASSERT_GE(node->FieldsCount(), fields) << entry.Name;
    ASSERT_GE(node->EventsCount(), events) << entry.Name;
    for (int32_t i = 0; i < fields; ++i)
      EXPECT_TRUE(X3DItemInBlock(node->Fields(i))) << entry.Name << "." << node->Fields(i)->Name();
    // An event made at its first use comes from the heap then.
    std::vector<bool> madeWithTheNode;
    // Must be recorded for all events before Events(i) is called: asking for an event makes it if
    // it does not exist, and EventMade would then no longer tell the two cases apart.
    for (int32_t i = 0; i < events; ++i) madeWithTheNode.push_back(node->EventMade(i));
    for (int32_t i = 0; i < events; ++i)
      EXPECT_EQ(X3DItemInBlock(node->Events(i)), madeWithTheNode[static_cast<size_t>(i)])
          << entry.Name << "." << node->Events(i)->Name();
    EXPECT_EQ(node->BaseUrl(), "file:///a/b.x3dv");
  }
}

TEST(X3DNodeDeclarations, CountsOfTheDescription) {
  int abstract = 0, concrete = 0;
  // The conditional yields one of the two counters itself, and the increment applies to that one.
  for (const TDescType& t : Description().Types) (t.Abstract ? abstract : concrete)++;
  size_t registered = 0;
  for (const auto& r : Description().Registers) registered += r.second.size();
  // The concrete classes are those to be registered, so the lengths of the registration lists must
  // add up to their number.
  EXPECT_EQ(registered, static_cast<size_t>(concrete));
  EXPECT_EQ(Description().Registers.size(), 41u);
  EXPECT_EQ(X3DNodeRegistrations().size(), 41u);
}

TEST(X3DNodeDeclarations, AccessorsSendThroughTheirFields) {
  std::vector<std::string> problems;
  const TDescription& d = Description();
  for (const TX3DGeneratedNodeClass& entry : X3DGeneratedNodeClasses()) {
    // Template instances are not found under their full name and are skipped. Rows of a template
    // that serves as a base class are still reached, through DescribedChain of the derived class.
    const TDescType* t = d.Find(entry.Name);
    if (!t) continue;
    NodeOwner<TX3DNode> node = TX3DNode::Create(*entry.Class.Info);
    std::vector<TChainRow> rows;
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<const TDescType*> types;
    DescribedChain(entry.Name, rows, defaults, types);
    for (const TChainRow& r : rows) {
      if (r.Row.IsEvent() || r.Row.Accessors == "-") continue;
      // An inherited accessor is stored under the class that declares it, so the same function is
      // run again on a node of each derived class.
      const std::string key = r.Owner->Class + "." + r.Row.Name;
      // Looked up by name, because the rows here still contain events and their positions do not
      // match the field indexes.
      TX3DField* field = node->Fields(node->IndexOfField(r.Row.Name));
      const bool get = r.Row.Accessors.starts_with("get");
      const bool set = r.Row.Accessors.find("set") != std::string::npos;
      // The note in the row and the presence of a function must agree. On a mismatch the row is
      // left, since at() below would throw for a missing key.
      if (get != d.Getters.contains(key) || set != d.Setters.contains(key)) {
        problems.push_back(entry.Name + std::string(": accessors of ") + r.Row.Name + " differ");
        continue;
      }
      if (set) {
        std::unique_ptr<TX3DField> sample = SampleValue(*field);
        // The setter receives the sample in its general form, and the comparison reads the live
        // field directly, so a wrong getter cannot hide a wrong setter.
        d.Setters.at(key)(*node, *sample);
        // For nodes the setter must store the very node it was given, so pointers are compared;
        // two different nodes could have the same text. Other values are compared as written.
        const bool same = dynamic_cast<TSFNode*>(field)
                              ? static_cast<TSFNode*>(field)->Value() == static_cast<TSFNode*>(sample.get())->Value()
                              : xt::ValueText(*field) == xt::ValueText(*sample);
        if (!same) problems.push_back(std::string(entry.Name) + ": Set" + r.Row.Name + " did not reach the field");
      }
      // Runs after the setter, so where a field has both accessors the getter is tested with the
      // sample value and not with the default.
      if (get) {
        std::string expected;
        // A string enumeration's getter returns the index and not the name, so the expected text
        // is made from EnumValue. Nodes go through the overload that writes their NiceName.
        if (auto* e = dynamic_cast<TSFStringEnum*>(field)) expected = AccessorText(e->EnumValue());
        else if (auto* n = dynamic_cast<TSFNode*>(field)) expected = AccessorText(n->Value());
        else expected = xt::ValueText(*field);
        if (d.Getters.at(key)(*node) != expected)
          problems.push_back(std::string(entry.Name) + ": Get" + r.Row.Name + " gives " + d.Getters.at(key)(*node) +
                             ", the field " + expected);
      }
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// Deep copy through the base node's copy of the generated classes: a node of every class
// with a value other than the default in each field it can take one, copied, has the same
// class, the same values, and copies of the nodes it held.
TEST(X3DNodeDeclarations, DeepCopyKeepsEveryFieldOfEveryClass) {
  std::vector<std::string> problems;
  int valuesSet = 0;
  for (const TX3DGeneratedNodeClass& entry : X3DGeneratedNodeClasses()) {
    NodeOwner<TX3DNode> node = TX3DNode::Create(*entry.Class.Info, "N", "file:///a.x3d");
    // Follows the same choice as SampleValue, a node of the first allowed class or else a Group,
    // and accepts a missing or empty class list.
    auto childFor = [](const TX3DNodeClassesList* classes) {
      const TClassInfo* first = classes && classes->Count() > 0 ? (*classes)[0] : nullptr;
      return TX3DNode::Create(first && first != &TX3DNode::StaticClass() ? *first : TGroupNode::StaticClass());
    };
    for (int32_t i = 0; i < node->FieldsCount(); ++i) {
      TX3DField* field = node->Fields(i);
      if (auto* sf = dynamic_cast<TSFNode*>(field)) {
        // Weak links are left as they are. The comparison further down accepts a field that is
        // null on both sides.
        if (!sf->WeakLink()) sf->SetValue(childFor(sf->AllowedChildrenClasses()).release());
      } else if (auto* mf = dynamic_cast<TMFNode*>(field)) {
        // A list limited by functionality has no class list to choose a child from, so it stays
        // empty and the comparison expects an empty copy.
        if (mf->AllowedChildrenMode() != TAllowedChildren::acFunctionality)
          mf->Add(childFor(mf->AllowedChildrenClasses()).release());
      } else {
        try {
          field->AssignValue(*SampleValue(*field));
        } catch (const std::runtime_error&) {
          continue;  // no sample of this class
        }
      }
      ++valuesSet;
    }
    NodeOwner<TX3DNode> copy = node->DeepCopy();
    const std::string where = entry.Name;
    // Class objects are compared by address, since each class has a single one. A copy of another
    // class is not examined further.
    if (&copy->ClassInfo() != &node->ClassInfo() || copy->Name() != "N" || copy->BaseUrl() != node->BaseUrl()) {
      problems.push_back(where + ": the copy is " + copy->ClassName() + " " + copy->Name());
      continue;
    }
    // The field loop below pairs fields by index, so the counts must agree first; otherwise it
    // could ask the copy for a field that it does not have.
    if (copy->FieldsCount() != node->FieldsCount() || copy->EventsCount() != node->EventsCount() ||
        copy->DefaultContainerField() != node->DefaultContainerField() ||
        copy->VRML1ChildrenAllowed() != node->VRML1ChildrenAllowed()) {
      problems.push_back(where + ": the copy's declaration differs");
      continue;
    }
    for (int32_t i = 0; i < node->FieldsCount(); ++i) {
      const TX3DField* a = node->Fields(i);
      // Node and copy have the same class and the same number of fields at this point, which is
      // what the static_casts of b rely on after only a has been tested.
      const TX3DField* b = copy->Fields(i);
      std::vector<std::pair<const TX3DNode*, const TX3DNode*>> held;
      if (auto* sf = dynamic_cast<const TSFNode*>(a)) {
        held.push_back({sf->Value(), static_cast<const TSFNode*>(b)->Value()});
      } else if (auto* mf = dynamic_cast<const TMFNode*>(a)) {
        const auto* mfCopy = static_cast<const TMFNode*>(b);
        if (mfCopy->Count() != mf->Count()) problems.push_back(where + "." + a->Name() + ": item count differs");
        // Stops at the shorter list, so a difference in count is reported once and no item is read
        // past the end.
        for (int32_t k = 0; k < mf->Count() && k < mfCopy->Count(); ++k) held.push_back({mf->Items(k), mfCopy->Items(k)});
      } else if (xt::ValueText(*a) != xt::ValueText(*b) || b->ChangeKind() != a->ChangeKind()) {
        problems.push_back(where + "." + a->Name() + ": copied as " + xt::ValueText(*b) + ", not " + xt::ValueText(*a));
      }
      // A pair is right if both are null, or if both exist as different nodes of the same class.
      // The same pointer on both sides would mean that the copy shares its child with the
      // original.
      for (const auto& [original, copied] : held)
        if ((original == nullptr) != (copied == nullptr) ||
            (original && (original == copied || &original->ClassInfo() != &copied->ClassInfo())))
          problems.push_back(where + "." + a->Name() + ": the held node is not copied");
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // Guards against a test that passes by doing little: if most field classes had no sample, the
  // loop would skip them and the comparison would see mainly defaults.
  EXPECT_GT(valuesSet, 2000);
}

TEST(X3DNodeDeclarations, NodeGetterAnswersOnlyForTheFirstAllowedClass) {
  xt::TWarningCatcher warnings;
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
  // A VRML 1.0 Material is no TAbstractMaterialNode: stored with a warning, not answered.
  appearance->FdMaterial->SetValue(TX3DNode::Create<TMaterialNode_1>().release());
  // The field keeps the node in spite of the warning; only the typed getter refuses to answer with
  // it.
  EXPECT_NE(appearance->FdMaterial->Value(), nullptr);
  EXPECT_EQ(appearance->GetMaterial(), nullptr);
  NodeOwner<TMaterialNode> material = TX3DNode::Create<TMaterialNode>();
  appearance->SetMaterial(material.get());
  // release gives the pointer to compare with and also ends the local owner's hold, leaving the
  // node to the appearance.
  EXPECT_EQ(appearance->GetMaterial(), material.release());
  // The same for a TX3DNode list: any node is answered.
  NodeOwner<TRenderedTextureNode> rendered = TX3DNode::Create<TRenderedTextureNode>();
  rendered->FdScene->SetValue(TX3DNode::Create<TBoxNode>().release());
  EXPECT_NE(rendered->FdScene->Value(), nullptr);
}

// Nodes read, written and copied make no exposed events; the first question for one makes
// that field's events alone. Node-valued fields of one declaration share their class list.
TEST(X3DNodeDeclarations, ExposedEventsOnlyWhenAsked) {
  // The node classes must be registered before text is loaded, because the reader finds them by
  // their type names.
  xt::EnsureNodeClasses();
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.3 utf8\nDEF T Transform { translation 1 2 3 children [ Shape { geometry Box { } } ] }\n"
      "Transform { }\n");
  auto* transform = dynamic_cast<TTransformNode*>(root->FdChildren->Items(0));
  ASSERT_TRUE(transform);
  // Asks through ExposedEventsCreated, which does not itself make events. Using EventIn or
  // EventOut here would create what the test wants to find missing.
  const auto noEvents = [](const TX3DNode& node) {
    for (int32_t i = 0; i < node.FieldsCount(); ++i)
      if (node.Fields(i)->ExposedEventsCreated()) return false;
    return true;
  };
  // Both writers and the deep copy run before the checks, so that an event made by any of them
  // would be found.
  xt::SaveText(*root, TX3DFileEncoding::feClassic);
  xt::SaveText(*root, TX3DFileEncoding::feXml);
  NodeOwner<TX3DNode> copy = transform->DeepCopy();
  EXPECT_TRUE(noEvents(*transform));
  EXPECT_TRUE(noEvents(*copy));
  // Fields without events must not match a null event, or the first of them would be given as the
  // answer.
  EXPECT_EQ(transform->FieldByEventIn(nullptr), nullptr);

  // The name set_translation belongs to the incoming event of the exposed field translation.
  // Looking it up makes that field's events, and later questions must return the same object.
  TX3DEvent* in = transform->AnyEvent("set_translation", true);
  ASSERT_TRUE(in);
  EXPECT_EQ(in, transform->FdTranslation->EventIn());
  EXPECT_EQ(transform->FieldOrEvent("set_translation", true), in);
  EXPECT_EQ(transform->FieldByEventIn(in), transform->FdTranslation);
  EXPECT_EQ(transform->FieldByEventOut(transform->FdTranslation->EventOut()), transform->FdTranslation);
  EXPECT_EQ(in->ParentNode(), transform);
  EXPECT_FALSE(transform->FdRotation->ExposedEventsCreated());

  auto* second = dynamic_cast<TTransformNode*>(root->FdChildren->Items(1));
  ASSERT_TRUE(second);
  ASSERT_TRUE(transform->FdChildren->AllowedChildrenClasses());
  EXPECT_GT(transform->FdChildren->AllowedChildrenClasses()->Count(), 0);
  // Compares pointers: two nodes must share one list, not merely hold equal ones.
  EXPECT_EQ(transform->FdChildren->AllowedChildrenClasses(), second->FdChildren->AllowedChildrenClasses());
}

TEST(X3DNodeDeclarations, BoundingBoxAccessors) {
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  EXPECT_TRUE(shape->GetBBox().IsEmpty());
  // The center is halfway between the corners, (1+3)/2, (2+6)/2, (3+5)/2 = 2 4 4, and the size is
  // their difference, 2 4 2.
  shape->SetBBox(TBox3D(TVector3(1, 2, 3), TVector3(3, 6, 5)));
  EXPECT_EQ(xt::ValueText(*shape->FdBboxCenter), "2 4 4");
  EXPECT_EQ(xt::ValueText(*shape->FdBboxSize), "2 4 2");
  const TBox3D box = shape->GetBBox();
  EXPECT_FALSE(box.IsEmpty());
  EXPECT_EQ(box.Min().Data[0], 1);
  EXPECT_EQ(box.Max().Data[1], 6);
  // An empty box is stored as center 0 0 0 with size -1 in each component, and reading that size
  // back gives an empty box again.
  shape->SetBBox(TBox3D::Empty());
  EXPECT_EQ(xt::ValueText(*shape->FdBboxCenter), "0 0 0");
  EXPECT_EQ(xt::ValueText(*shape->FdBboxSize), "-1 -1 -1");
  EXPECT_TRUE(shape->GetBBox().IsEmpty());
  // A box with one negative size component is empty too.
  shape->FdBboxSize->SetValue(TVector3(1, -1, 1));
  EXPECT_TRUE(shape->GetBBox().IsEmpty());
}

TEST(X3DNodeDeclarations, NotifyingSettersTellTheScene) {
  xt::TRecordingEventsEngine engine;
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  // The shape is attached before the setters run, since transfers are recorded through the scene
  // of the node being changed.
  shape->SetScene(&engine);
  NodeOwner<TAppearanceNode> a1 = TX3DNode::Create<TAppearanceNode>();
  NodeOwner<TMaterialNode> m1 = TX3DNode::Create<TMaterialNode>();
  a1->SetMaterial(m1.release());  // outside a scene: nothing to tell
  EXPECT_TRUE(engine.ShapeTransfers.empty());
  shape->SetAppearance(a1.get());
  ASSERT_EQ(engine.ShapeTransfers.size(), 2u);  // the appearance, then its material
  EXPECT_EQ(engine.ShapeTransfers[0].OldNode, nullptr);
  EXPECT_EQ(engine.ShapeTransfers[0].NewNode, a1.get());
  EXPECT_EQ(engine.ShapeTransfers[1].NewNode, a1->FdMaterial->Value());
  shape->SetAppearance(a1.release());  // the same node: nothing
  EXPECT_EQ(engine.ShapeTransfers.size(), 2u);
  // Detaches the shape while the engine still exists, so the nodes are destroyed outside a scene
  // and tell it nothing.
  shape->SetScene(nullptr);
}

TEST(X3DNodeDeclarations, VersionsAndDefaultsByHand) {
  // Group and Transform of VRML 1.0 and X3D, by version.
  EXPECT_FALSE(TGroupNode::ForVersion({1, 0}));
  // Versions are pairs of major and minor: {1, 0} and {2, 0} are VRML, {3, 0} and above are X3D.
  // The checks below take a version on either side of each class's range.
  EXPECT_TRUE(TGroupNode::ForVersion({2, 0}));
  EXPECT_TRUE(TGroupNode_1::ForVersion({1, 0}));
  EXPECT_FALSE(TGroupNode_1::ForVersion({3, 3}));
  EXPECT_TRUE(TNurbsCurveNode_2::ForVersion({2, 0}));
  EXPECT_FALSE(TNurbsCurveNode_2::ForVersion({3, 0}));
  EXPECT_TRUE(TNurbsPositionInterpolatorNode::ForVersion({4, 0}));
  EXPECT_FALSE(TNurbsPositionInterpolatorNode::ForVersion({2, 0}));
  EXPECT_TRUE(TImageTextureNode::ForVersion({1, 0}));  // inherits "any version"
  // Defaults checked against the node type tables as text.
  auto text = [](const TX3DField* f) { return xt::ValueText(*f); };
  // The temporary owner lives until the end of the full expression, so the field is still there
  // when text() writes it into a string.
  EXPECT_EQ(text(TX3DNode::Create<TDISEntityManagerNode>()->FdAddress), "\"localhost\"");
  // The classic writer puts a list of two strings on separate lines, with a comma after the last
  // item as well, so the expected text includes line ends and tabs.
  EXPECT_EQ(text(TX3DNode::Create<TGeoCoordinateNode>()->FdGeoSystem), "[\r\n\t\"GD\",\r\n\t\"WE\",\r\n]");
  NodeOwner<TNavigationInfoNode> navigation = TX3DNode::Create<TNavigationInfoNode>();
  // ASSERT, because the items are indexed right after. The literals are floats to match the stored
  // type: 1.6 as a double would differ from the stored 1.6f.
  ASSERT_EQ(navigation->FdAvatarSize->Items().Count(), 3);
  EXPECT_EQ(navigation->FdAvatarSize->Items()[0], 0.25f);
  EXPECT_EQ(navigation->FdAvatarSize->Items()[1], 1.6f);
  EXPECT_EQ(navigation->FdAvatarSize->Items()[2], 0.75f);
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  // The closed unit square, and a spine of two points up the Y axis.
  EXPECT_EQ(xt::ValueText(*extrusion->FdCrossSection, TX3DFileEncoding::feXml), "1 1 1 -1 -1 -1 -1 1 1 1");
  EXPECT_EQ(xt::ValueText(*extrusion->FdSpine, TX3DFileEncoding::feXml), "0 0 0 0 1 0");
  EXPECT_TRUE(TX3DNode::Create<TGeoElevationGridNode>()->FdCreaseAngle->Angle());
  // The suffix in the class name is not part of the type name, so the VRML 1.0 and X3D classes of
  // one node can share it; the version decides between them.
  EXPECT_EQ(TX3DNode::Create<TConeNode_1>()->X3DType(), "Cone");
  EXPECT_EQ(TX3DNode::Create<TImageTextureNode>()->DefaultContainerField(), "texture");
  EXPECT_EQ(TX3DNode::Create<TTextureCoordinateNode>()->DefaultContainerField(), "texCoord");
  EXPECT_EQ(TX3DNode::Create<TTransformNode>()->DefaultContainerField(), "children");
  // The VRML 1.0 grouping nodes take VRML 1.0 children.
  NodeOwner<TSeparatorNode_1> separator = TX3DNode::Create<TSeparatorNode_1>();
  EXPECT_TRUE(separator->VRML1ChildrenAllowed());
  EXPECT_TRUE(separator->VRML1ChildrenParsingAllowed());
  EXPECT_FALSE(TX3DNode::Create<TGroupNode>()->VRML1ChildrenAllowed());
}

// ---------------------------------------------------------------------------------------------
// The root node

TEST(X3DRootNode, KeepsTheFileData) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>("", "file:///a.x3dv");
  EXPECT_EQ(root->X3DType(), "Group");
  // The state of a fresh root. The calls below move the header data away from it, so that the copy
  // further down cannot match by holding defaults.
  EXPECT_FALSE(root->HasForceVersion());
  EXPECT_TRUE(root->SavedAsWholeFile());
  EXPECT_EQ(root->Scale(), 1);
  root->SetHasForceVersion(true);
  root->SetForceVersion({3, 3});
  root->SetProfile("Interchange");
  root->Components()["NURBS"] = 4;
  root->Meta().SetItems("author", "me");
  root->SetScale(0.01f);
  auto names = std::make_unique<TX3DNodeNames>(true);
  // The raw pointer is taken before the move, which leaves names empty. It stays usable as long as
  // the root holds the object.
  TX3DNodeNames* namesPtr = names.get();
  root->SetExportedNames(std::move(names));
  EXPECT_EQ(root->ForceVersion(), (TX3DVersion{3, 3}));
  EXPECT_EQ(root->Profile(), "Interchange");
  EXPECT_EQ(root->Components().at("NURBS"), 4);
  EXPECT_EQ(root->Meta().Items("author"), "me");
  EXPECT_FLOAT_EQ(root->Scale(), 0.01f);
  EXPECT_EQ(root->ExportedNames(), namesPtr);
  EXPECT_EQ(root->PrototypeNames(), nullptr);
  EXPECT_EQ(root->ImportedNames(), nullptr);
  root->FdChildren->Add(TX3DNode::Create<TShapeNode>("S").release());
  EXPECT_EQ(root->FdChildren->Count(), 1);
  // The node's own name is "S", while it is exported as "Exported". The lookup in the copy can
  // therefore succeed only through the exported names.
  namesPtr->Bind(root->FdChildren->Items(0), true, "Exported");
  // Set to false so that the check on the copy shows that the flag is put back to true and not
  // copied along.
  root->SetSavedAsWholeFile(false);

  // A deep copy is a root with the same header data, a copy of the children and of the
  // exported names (naming the copied nodes); it is saved as a whole file.
  NodeOwner<TX3DNode> copyNode = root->DeepCopy();
  auto* copy = dynamic_cast<TX3DRootNode*>(copyNode.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->HasForceVersion());
  EXPECT_EQ(copy->ForceVersion(), (TX3DVersion{3, 3}));
  EXPECT_EQ(copy->Profile(), "Interchange");
  EXPECT_EQ(copy->Components().at("NURBS"), 4);
  EXPECT_EQ(copy->Meta().Items("author"), "me");
  EXPECT_FLOAT_EQ(copy->Scale(), 0.01f);
  EXPECT_EQ(copy->BaseUrl(), "file:///a.x3dv");
  EXPECT_TRUE(copy->SavedAsWholeFile());
  ASSERT_EQ(copy->FdChildren->Count(), 1);
  EXPECT_NE(copy->FdChildren->Items(0), root->FdChildren->Items(0));
  ASSERT_NE(copy->ExportedNames(), nullptr);
  bool finished = false;
  // The exported name must lead to the copied child. Finding the original here would leave the
  // copy tied to nodes owned by another root.
  EXPECT_EQ(copy->ExportedNames()->Bound("Exported", finished), copy->FdChildren->Items(0));
  EXPECT_TRUE(finished);
  EXPECT_EQ(copy->ImportedNames(), nullptr);
}

TEST(X3DRootNode, TopLevelCheck) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  struct TCase {
    NodeOwner<TX3DNode> Node;
    bool Warns;
  };
  // Nodes of VRML 1.0, here Cone and Separator, pass along with Transform and LayerSet. Box and
  // Material belong inside other nodes and must each give one warning.
  TCase cases[] = {{TX3DNode::Create<TTransformNode>(), false}, {TX3DNode::Create<TConeNode_1>(), false},
                   {TX3DNode::Create<TLayerSetNode>(), false}, {TX3DNode::Create<TSeparatorNode_1>(), false},
                   {TX3DNode::Create<TBoxNode>(), true}, {TX3DNode::Create<TMaterialNode>(), true}};
  for (TCase& c : cases) {
    // A new catcher for each case starts with no warnings, so the count below belongs to this node
    // alone.
    xt::TWarningCatcher warnings;
    root->CheckTopLevelNode(c.Node.get());
    if (c.Warns) {
      ASSERT_EQ(warnings.Warnings.size(), 1u) << c.Node->X3DType();
      EXPECT_EQ(warnings.Warnings[0].Category, "VRML/X3D");
      EXPECT_EQ(warnings.Warnings[0].Message,
                "Node \"" + c.Node->X3DType() + "\" is not allowed at the top level of the X3D file");
    } else {
      EXPECT_TRUE(warnings.Warnings.empty()) << c.Node->X3DType();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Components whose classes are only registered

namespace {

// Run on scenes from both encodings, so it looks nodes up by their DEF names and checks the values
// given in both texts. ASSERT leaves only this function, and it requires the function to return
// void.
void CheckRegistrationOnlyNodes(TX3DRootNode& root) {
  auto* layerSet = xt::FindNamed<TLayerSetNode>(&root, "LS");
  ASSERT_NE(layerSet, nullptr);
  ASSERT_EQ(layerSet->FdLayers->Count(), 2);
  auto* layer = dynamic_cast<TLayerNode*>(layerSet->FdLayers->Items(0));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->FdChildren->Count(), 1);
  auto* viewport = dynamic_cast<TViewportNode*>(layer->FdViewport->Value());
  ASSERT_NE(viewport, nullptr);
  // The second number of clipBoundary, 0 0.5 0 1 in both texts, is the one that differs from its
  // neighbours.
  EXPECT_EQ(viewport->FdClipBoundary->Items()[1], 0.5f);
  auto* layoutLayer = dynamic_cast<TLayoutLayerNode*>(layerSet->FdLayers->Items(1));
  ASSERT_NE(layoutLayer, nullptr);
  auto* layout = dynamic_cast<TLayoutNode*>(layoutLayer->FdLayout->Value());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->FdAlign->Items()[0], "LEFT");
  EXPECT_EQ(xt::FindNamed<TScreenGroupNode>(&root, "SG")->FdChildren->Count(), 1);

  auto* bodies = xt::FindNamed<TRigidBodyCollectionNode>(&root, "RBC");
  ASSERT_NE(bodies, nullptr);
  EXPECT_EQ(bodies->FdIterations->Value(), 20);
  ASSERT_EQ(bodies->FdBodies->Count(), 1);
  EXPECT_EQ(static_cast<TRigidBodyNode*>(bodies->FdBodies->Items(0))->FdMass->Value(), 3);
  ASSERT_EQ(bodies->FdJoints->Count(), 1);
  EXPECT_TRUE(bodies->FdJoints->Items(0)->Is<TBallJointNode>());
  auto* collider = dynamic_cast<TCollisionCollectionNode*>(bodies->FdCollider->Value());
  ASSERT_NE(collider, nullptr);
  ASSERT_EQ(collider->FdCollidables->Count(), 1);
  EXPECT_TRUE(collider->FdCollidables->Items(0)->Is<TCollidableShapeNode>());

  auto* pickable = xt::FindNamed<TPickableGroupNode>(&root, "PG");
  ASSERT_NE(pickable, nullptr);
  EXPECT_FALSE(pickable->FdPickable->Value());
  auto* sensor = xt::FindNamed<TLinePickSensorNode>(&root, "LPS");
  ASSERT_NE(sensor, nullptr);
  // USE must give the very node that DEF named, so pointers are compared; an equal copy of the
  // group would not do.
  EXPECT_EQ(sensor->FdPickTarget->Items(0), pickable);

  auto* particles = xt::FindNamed<TParticleSystemNode>(&root, "PS");
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles->FdMaxParticles->Value(), 50);
  EXPECT_TRUE(particles->FdEmitter->Value()->Is<TPointEmitterNode>());
  ASSERT_EQ(particles->FdPhysics->Count(), 1);
  EXPECT_EQ(static_cast<TWindPhysicsModelNode*>(particles->FdPhysics->Items(0))->FdSpeed->Value(), 2);

  // The followers keep their values and the route between them.
  EXPECT_EQ(xt::FindNamed<TPositionChaserNode>(&root, "Chaser")->FdDuration->Value(), 2);
  EXPECT_EQ(xt::FindNamed<TPositionDamperNode>(&root, "Damper")->FdOrder->Value(), 3);
  // The route joins two nodes by name, so it exists only if both followers and their events were
  // found.
  EXPECT_EQ(root.RoutesCount(), 1);
}

}  // namespace

TEST(X3DRegistrationOnlyNodes, LoadKeepTheirFieldsRoutesAndWriteThemBack) {
  // Registration comes first; otherwise the reader would not know the node types in the texts
  // below.
  xt::EnsureNodeClasses();
  // Two spellings of one scene. The XML text gives containerField where the default container of a
  // node does not name the intended field, as for Viewport and CollisionCollection, and omits it
  // elsewhere, so default containers are exercised as well.
  xt::ExpectSceneInBothEncodings(
      {"registration-only components",
       R"(#X3D V3.3 utf8
PROFILE Full
DEF LS LayerSet {
  order [ 0 1 ]
  layers [
    Layer { children Shape { geometry Box { } } viewport Viewport { clipBoundary [ 0 0.5 0 1 ] } }
    LayoutLayer { layout Layout { align [ "LEFT" "TOP" ] } children DEF SG ScreenGroup { children Shape { } } }
  ]
}
DEF RBC RigidBodyCollection {
  iterations 20
  bodies RigidBody { mass 3 }
  joints BallJoint { anchorPoint 1 0 0 }
  collider CollisionCollection { collidables CollidableShape { shape Shape { geometry Sphere { } } } }
}
DEF PG PickableGroup { pickable FALSE children Shape { } }
DEF LPS LinePickSensor { pickTarget USE PG }
DEF PS ParticleSystem { maxParticles 50 emitter PointEmitter { } physics WindPhysicsModel { speed 2 } }
DEF Chaser PositionChaser { duration 2 }
DEF Damper PositionDamper { order 3 }
ROUTE Chaser.value_changed TO Damper.set_destination
)",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D version="3.3" profile="Full"><Scene>
<LayerSet DEF="LS" order="0 1">
  <Layer><Shape><Box/></Shape><Viewport containerField="viewport" clipBoundary="0 0.5 0 1"/></Layer>
  <LayoutLayer><Layout containerField="layout" align='"LEFT" "TOP"'/><ScreenGroup DEF="SG"><Shape/></ScreenGroup></LayoutLayer>
</LayerSet>
<RigidBodyCollection DEF="RBC" iterations="20">
  <RigidBody mass="3"/>
  <BallJoint anchorPoint="1 0 0"/>
  <CollisionCollection containerField="collider">
    <CollidableShape containerField="collidables"><Shape containerField="shape"><Sphere/></Shape></CollidableShape>
  </CollisionCollection>
</RigidBodyCollection>
<PickableGroup DEF="PG" pickable="false"><Shape/></PickableGroup>
<LinePickSensor DEF="LPS"><PickableGroup USE="PG" containerField="pickTarget"/></LinePickSensor>
<ParticleSystem DEF="PS" maxParticles="50"><PointEmitter/><WindPhysicsModel speed="2"/></ParticleSystem>
<PositionChaser DEF="Chaser" duration="2"/>
<PositionDamper DEF="Damper" order="3"/>
<ROUTE fromNode="Chaser" fromField="value_changed" toNode="Damper" toField="set_destination"/>
</Scene></X3D>
)",
       &CheckRegistrationOnlyNodes});
}
