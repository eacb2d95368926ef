/*
 * Saves a tree of components as JSON text and builds it again from such text. A registry maps the
 * class names found in the text to classes that can be created. The writer walks the published
 * properties of an object and skips values that equal their defaults, while the reader looks up
 * those same properties in the parsed object and sets the ones present. Both hand a serialization
 * process to the component's CustomSerialization, through which nested component lists recurse
 * into the same writer or reader. References to other components are stored as names, and the ones
 * that cannot be found while reading are connected after the whole tree exists.
 */
#include "ui/OstrelComponentSerialize.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/OstrelLog.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

namespace {

using TJson = TDesignJson;

// ---------------------------------------------------------------------------------------------
// Registry

std::unique_ptr<TRegisteredComponents>& RegistryStorage() {
  // Empty until the first registration or lookup, and empty again after
  // FinalizeOstrelComponentSerialize. Code that must not create the registry as a side effect
  // reads this pointer directly instead of calling SerializableClassRegistry.
  static std::unique_ptr<TRegisteredComponents> registry;
  return registry;
}

void CheckRegisteredClass(const TClassInfo* c) {
  // Runs before an entry is added, so later lookups can read ComponentClass and its Name without a
  // null test.
  if (!c) throw EInvalidArgument("Cannot register a serializable class: the class is nil");
  if (!c->InheritsFrom(TComponent::StaticClass()))
    throw EInvalidArgument(
        Format("Cannot register %s as a serializable class: it does not descend from TComponent", c->Name));
}

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool IsSubComponent(const TComponent& c) {
  // The writer uses this to choose the form of an object property: a sub-component is written in
  // place as a nested object, any other component only as its name.
  return c.ComponentStyle().Contains(TComponentStyleFlag::csSubComponent);
}

const char* JsonTypeName(const TJson& v) { return v.type_name(); }

// Object member by exact name, or null.
const TJson* Member(const TJson& object, const std::string& name) {
  // The pointer leads into the parsed document, so it is valid only while that document lives
  // unchanged.
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The nesting guard of one writer or reader.
class TDepthGuard {
public:
  // WriteObject and ReadObject hold one guard for the length of a call, so the counter equals the
  // number of nested calls in progress. The limit turns very deep nesting into an exception before
  // the recursion can use up the stack.
  explicit TDepthGuard(int& depth) : FDepth(depth) {
    if (++FDepth > MaxDesignNesting) {
      // A constructor that throws gets no destructor call, so the level just taken has to be given
      // back here.
      --FDepth;
      throw EInvalidComponentFile(
          Format("Component JSON file nests objects too deeply (more than %d levels)", MaxDesignNesting));
    }
  }
  ~TDepthGuard() { --FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  int& FDepth;
};

// A pool of serialisation processes, one per nesting depth: Acquire gives the process at the
// index of the count in use (made when missing) and raises the count until Release.
template <class TProcess>
class TProcessPool {
public:
  template <class Make>
  TProcess& Acquire(Make make) {
    // With the root in process 0, a child in its list gets process 1, and the next child gets
    // process 1 again once the first is done. The items are held by unique_ptr, so growing the
    // vector does not move a process that an outer level is still using.
    if (static_cast<size_t>(FInUse) == FItems.size()) FItems.push_back(make());
    return *FItems[static_cast<size_t>(FInUse++)];
  }
  void Release() { --FInUse; }

  // Gives the process back when the scope ends, also when an exception passes through. It has to
  // be made directly after Acquire, because Acquire itself has already raised the count.
  class TUse {
  public:
    explicit TUse(TProcessPool& pool) : FPool(pool) {}
    ~TUse() { FPool.Release(); }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;

  private:
    TProcessPool& FPool;
  };

private:
  std::vector<std::unique_ptr<TProcess>> FItems;
  int32_t FInUse = 0;
};

// Sorted property lists of the classes met by one writer or reader.
class TPropertyCache {
public:
  // The returned list stays valid while nested objects add further classes, because inserting into
  // an unordered_map does not move its elements. The callers rely on this: they loop over the list
  // while recursing into objects of other classes.
  const std::vector<const TPropertyInfo*>& Of(const TClassInfo& c) {
    auto it = FLists.find(&c);
    if (it == FLists.end()) it = FLists.emplace(&c, AllPropertiesSorted(c)).first;
    return it->second;
  }

private:
  std::unordered_map<const TClassInfo*, std::vector<const TPropertyInfo*>> FLists;
};

// ---------------------------------------------------------------------------------------------
// Text output

void AppendIndent(std::string& out, int level) { out.append(static_cast<size_t>(2 * level), ' '); }

// The length of the valid UTF-8 sequence at `i` (lead byte 128 or above), 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  // The range allowed for the second byte only; later bytes are tested for the plain 80..BF form.
  // Narrowing it for some lead bytes refuses bad code points without decoding: E0 80 80 fails
  // because 80 is below A0, and ED A0 80, the surrogate D800, fails because A0 is above 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only encode characters below 128, which take one
  // byte. They end in the last branch, as do lone continuation bytes 80..BF and anything above F4.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;       // overlong
    else if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // F0 followed by less than 90 would encode a code point below 10000 hex, which fits in three
    // bytes, and F4 followed by more than 8F would go beyond 10FFFF, the last Unicode code point.
    if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. This test must come before the reads
  // below, which index up to i + n - 1.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// A JSON string. Text that is not valid UTF-8 keeps the text valid: each stray byte is
// written as the character of the same code (\u00XX).
void AppendJsonString(std::string& out, std::string_view s) {
  static const char* const hex = "0123456789ABCDEF";
  out += '"';
  // Start of the run of bytes not yet copied. Runs that need no escape are appended in one piece
  // when an escape interrupts them or when the text ends.
  size_t plainFrom = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 32 && c < 128 && c != '"' && c != '\\') continue;
    if (c >= 128) {
      if (const size_t n = Utf8SequenceLength(s, i)) {
        // The loop adds the last step itself: a two-byte character at index 4 moves i to 5 here,
        // and the loop continues at 6. The bytes stay in the current run and are copied unchanged.
        i += n - 1;
        continue;
      }
    }
    out.append(s.data() + plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  // Copies the run after the last escape, which is the whole text when nothing was escaped and
  // empty when the last byte was.
  out.append(s.data() + plainFrom, s.size() - plainFrom);
  out += '"';
}

// A character property: its one byte (a byte from 128 up is a stray byte, so \u00XX, and the
// reader takes that character back as the byte).
void AppendJsonChar(std::string& out, unsigned char c) {
  const char s = static_cast<char>(c);
  AppendJsonString(out, std::string_view(&s, 1));
}

// Scientific notation with 17 significant digits and a three-digit exponent; NaN and the
// infinities as strings.
void AppendJsonFloat(std::string& out, double v) {
  // JSON has no number for NaN or the infinities, so they become strings, which FloatValue of the
  // reader turns back into numbers.
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  char buf[64];
  // Sixteen digits after the point plus the one before it make 17, enough for a double to read
  // back as exactly the same value. The longest result is about 24 characters, so the buffer
  // cannot overflow and the error code needs no test.
  const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 16);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  out.append(text.substr(0, e));
  out += 'E';
  // to_chars writes a sign and at least two digits after the e, so this index exists and only
  // zeros have to be added. For 0.5 the exponent e-01 becomes E-001.
  out += text[e + 1];  // the sign
  const std::string_view digits = text.substr(e + 2);
  for (size_t n = digits.size(); n < 3; ++n) out += '0';
  out.append(digits);
}

// The ordinal value of a declared default (stored as an integer, a Boolean or a float).
int64_t DefaultOrdinal(const TPropertyValue& v) {
  // A float default is cut toward zero. NaN, infinities and sizes from 9.2e18 up give 0, since
  // converting a double outside the int64 range is undefined behaviour. A default of some other
  // type, such as a string, also counts as 0.
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i;
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const double* d = std::get_if<double>(&v))
    return std::isfinite(*d) && std::fabs(*d) < 9.2e18 ? static_cast<int64_t>(*d) : 0;
  return 0;
}

// Accepts a default declared as an integer too, so a declared 1 compares as 1.0. Other types give
// 0.
double DefaultFloat(const TPropertyValue& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

// Whether a persistent wrapper or border holds only defaults (then it is not written).
bool ObjectIsDefault(const TObject& o) {
  const TClassInfo& c = o.ClassInfo();
  // The class must match exactly, which also makes the static_cast valid. An object of a derived
  // class falls through to false and is written out, so values added by the derived class are not
  // dropped.
  if (&c == &TOstrelVector2Persistent::StaticClass())
    return static_cast<const TOstrelVector2Persistent&>(o).HasDefaultValue();
  if (&c == &TOstrelVector3Persistent::StaticClass())
    return static_cast<const TOstrelVector3Persistent&>(o).HasDefaultValue();
  if (&c == &TOstrelVector4Persistent::StaticClass())
    return static_cast<const TOstrelVector4Persistent&>(o).HasDefaultValue();
  if (&c == &TOstrelColorRGBPersistent::StaticClass())
    return static_cast<const TOstrelColorRGBPersistent&>(o).HasDefaultValue();
  if (&c == &TOstrelColorPersistent::StaticClass())
    return static_cast<const TOstrelColorPersistent&>(o).HasDefaultValue();
  if (&c == &TBorder::StaticClass()) {
    const auto& b = static_cast<const TBorder&>(o);
    return b.Top() == 0 && b.Right() == 0 && b.Bottom() == 0 && b.Left() == 0 && b.AllSides() == 0;
  }
  return false;
}

// Raised when a getter returns a value whose type does not fit the declared kind of the property,
// which means the registration of that property is inconsistent.
[[noreturn]] void RaiseUnsupportedKind(const TPropertyInfo& p) {
  throw EJsonConversionError(Format("Unsupported property kind for property: \"%s\"", p.Name));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry

TRegisteredComponents& SerializableClassRegistry() {
  // Created on first use, so classes can be registered in whatever order the modules start. After
  // the registry was finalized, a new call begins again with an empty one.
  auto& r = RegistryStorage();
  if (!r) r = std::make_unique<TRegisteredComponents>(true);
  return *r;
}

// Duplicates are not checked here. One class may have several entries with different captions, for
// instance one per preset of the same class.
void RegisterSerializableClass(const TClassInfo& componentClass, const std::string& caption) {
  CheckRegisteredClass(&componentClass);
  auto entry = std::make_unique<TRegisteredComponent>();
  entry->ComponentClass = &componentClass;
  entry->Caption = caption;
  SerializableClassRegistry().Add(entry.release());
}

void RegisterSerializableEntry(std::unique_ptr<TRegisteredComponent> entry) {
  if (!entry) throw EInvalidArgument("Cannot register a nil serializable entry");
  CheckRegisteredClass(entry->ComponentClass);
  SerializableClassRegistry().Add(entry.release());
}

// Class and caption must both match, because a class can be registered under several captions. The
// search runs from the end and stops after one removal, so of two equal entries the later one
// goes. Without a registry the call does nothing and does not create one.
void UnregisterSerializableClass(const TClassInfo& componentClass, std::string_view caption) {
  TRegisteredComponents* registry = RegistryStorage().get();
  if (!registry) return;
  for (int64_t i = registry->Count(); i-- > 0;) {
    const TRegisteredComponent* entry = (*registry)[i];
    if (entry->ComponentClass == &componentClass && entry->Caption == caption) {
      registry->Delete(i);
      return;
    }
  }
}

// The name must match exactly, including case. Several entries of one class lead to the same
// answer, so the first hit is enough. A miss is logged and gives null; CreateComponent turns that
// into an exception.
TClass FindSerializableClass(std::string_view className) {
  for (const TRegisteredComponent* e : SerializableClassRegistry())
    if (className == e->ComponentClass->Name) return e->ComponentClass;
  LogWarning("Cannot find component class \"" + std::string(className) +
             "\", (de)serialization of it will fail");
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

// Builds the text in one growing buffer, to which the nested calls append in document order. Write
// moves the buffer out, so a writer serves a single document.
class TOstrelJsonWriter : public TObject {
  OSTREL_CLASS(TOstrelJsonWriter, TObject)
public:
  std::string Write(TObject& root) {
    WriteObject(root, 0);
    return std::move(FOut);
  }

private:
  // An object being written: the indentation of the line on which it began, and whether it
  // has a member yet.
  struct TObjectState {
    int Level;
    bool HasMember = false;
  };

  // The link between a component's CustomSerialization and the writer: the component offers its
  // lists, and the items it enumerates are written as objects. The add and clear callbacks matter
  // only for reading and are ignored.
  class TSerializationProcessWriter : public TSerializationProcess {
    OSTREL_CLASS(TSerializationProcessWriter, TSerializationProcess)
  public:
    TOstrelJsonWriter* Writer = nullptr;
    TObjectState* Object = nullptr;

    void ProcessComponentList(const std::string& listName,
                              const TSerializationProcessEnumerate& enumerate,
                              const TSerializationProcessAdd&,
                              const TSerializationProcessClear&) override {
      // Locals, not fields: an item's own lists use the next process of the pool.
      TOstrelJsonWriter* writer = Writer;
      TObjectState* object = Object;
      // The array is opened at the first item that is not null, so an empty list leaves no member
      // in the text at all. The reader clears a list before looking for its member, so a missing
      // member reads back as an empty list.
      bool arrayOpen = false;
      enumerate([&](TComponent* item) {
        if (!item) return;
        std::string& out = writer->FOut;
        if (!arrayOpen) {
          // The dollar sign keeps list members apart from properties of the same name. The reader
          // builds the same member name when it looks for the list.
          writer->BeginMember(*object, "$" + listName);
          out += "[\r\n";
          arrayOpen = true;
        } else {
          out += ",\r\n";
        }
        // Two levels deeper than the owning object: its members stand one level in, and the array
        // items one level further.
        AppendIndent(out, object->Level + 2);
        writer->WriteObject(*item, object->Level + 2);
      });
      if (arrayOpen) {
        writer->FOut += "\r\n";
        AppendIndent(writer->FOut, object->Level + 1);
        writer->FOut += ']';
      }
    }
  };

  // Writes the separator before a member rather than after it, since it is not known whether
  // another one follows. A value must be appended right after this call, so decide whether a
  // property is skipped before calling it.
  void BeginMember(TObjectState& object, std::string_view name) {
    FOut += object.HasMember ? ",\r\n" : "\r\n";
    object.HasMember = true;
    AppendIndent(FOut, object.Level + 1);
    AppendJsonString(FOut, name);
    FOut += " : ";
  }

  // Writes `o` as an object that begins on a line of indentation `level`.
  void WriteObject(TObject& o, int level) {
    TDepthGuard depth(FDepth);
    TObjectState object{level};
    FOut += '{';
    BeginMember(object, "$$ClassName");
    AppendJsonString(FOut, o.ClassName());
    // Properties come first and the component lists after them. Objects that are not
    // TOstrelComponent, such as persistent wrappers, have only properties.
    for (const TPropertyInfo* p : FProperties.Of(o.ClassInfo())) WriteProperty(o, *p, object);
    if (auto* component = dynamic_cast<TOstrelComponent*>(&o)) {
      TSerializationProcessWriter& process = FPool.Acquire([] {
        return std::make_unique<TSerializationProcessWriter>();
      });
      TProcessPool<TSerializationProcessWriter>::TUse use(FPool);
      // Set on each use because a pooled process still holds the pointers of its previous user.
      // Object points to a local of this call, which outlives the CustomSerialization call below.
      process.Writer = this;
      process.Object = &object;
      component->CustomSerialization(process);
    }
    FOut += "\r\n";
    AppendIndent(FOut, level);
    FOut += '}';
  }

  void WriteStringArray(const TStringList& list, int memberLevel) {
    FOut += "[\r\n";
    for (int64_t i = 0; i < list.Count(); ++i) {
      if (i > 0) FOut += ",\r\n";
      AppendIndent(FOut, memberLevel + 1);
      AppendJsonString(FOut, list[i]);
    }
    if (list.Count() > 0) FOut += "\r\n";
    AppendIndent(FOut, memberLevel);
    FOut += ']';
  }

  void WriteProperty(TObject& o, const TPropertyInfo& p, TObjectState& object) {
    if (p.Kind == TPropertyKind::pkMethod || !p.Get) return;
    // The Name property skips the stored and default tests below, so it is written even when its
    // value equals the default.
    const bool always = p.Name == "Name";
    if (!always && p.Stored && !p.Stored(o)) return;
    const TPropertyValue v = p.Get(o);
    const int memberLevel = object.Level + 1;
    switch (p.Kind) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64:
      case TPropertyKind::pkChar:
      case TPropertyKind::pkEnumeration:
      case TPropertyKind::pkSet: {
        const int64_t* i = std::get_if<int64_t>(&v);
        if (!i) RaiseUnsupportedKind(p);
        if (!always) {
          // For a 64-bit integer the declared default is not consulted: zero is the only value
          // left out. The other ordinal kinds are left out when they equal a declared default.
          if (p.Kind == TPropertyKind::pkInt64) {
            if (*i == 0) return;
          } else if (p.HasDefault && *i == DefaultOrdinal(p.Default)) {
            return;
          }
        }
        BeginMember(object, p.Name);
        if (p.Kind == TPropertyKind::pkChar) {
          AppendJsonChar(FOut, static_cast<unsigned char>(*i));
        } else if (p.Kind == TPropertyKind::pkEnumeration) {
          if (*i >= 0 && *i < static_cast<int64_t>(p.EnumNames.size()))
            AppendJsonString(FOut, p.EnumNames[static_cast<size_t>(*i)]);
          else
            FOut += IntToStr(*i);
        } else if (p.Kind == TPropertyKind::pkSet) {
          FOut += "[\r\n";
          bool any = false;
          // Each set bit becomes one array element, named by its position: the value 5 has bits 0
          // and 2, so the first and third names are written. A bit without a name is written as
          // its number.
          for (int bit = 0; bit < 32; ++bit) {
            if (!((static_cast<uint64_t>(*i) >> bit) & 1u)) continue;
            if (any) FOut += ",\r\n";
            any = true;
            AppendIndent(FOut, memberLevel + 1);
            if (bit < static_cast<int>(p.EnumNames.size()))
              AppendJsonString(FOut, p.EnumNames[static_cast<size_t>(bit)]);
            else
              FOut += IntToStr(bit);
          }
          if (any) FOut += "\r\n";
          AppendIndent(FOut, memberLevel);
          FOut += ']';
        } else {
          FOut += IntToStr(*i);
        }
        return;
      }
      case TPropertyKind::pkBoolean: {
        const bool* b = std::get_if<bool>(&v);
        if (!b) RaiseUnsupportedKind(p);
        if (!always && p.HasDefault && *b == (DefaultOrdinal(p.Default) != 0)) return;
        BeginMember(object, p.Name);
        FOut += *b ? "true" : "false";
        return;
      }
      case TPropertyKind::pkFloat: {
        const double* d = std::get_if<double>(&v);
        if (!d) RaiseUnsupportedKind(p);
        // The default is narrowed to float before comparing, because a value held in a float field
        // has lost digits when it arrives as a double. A declared 0.1 would not equal the stored
        // 0.10000000149, but after the same narrowing both are equal.
        if (!always && p.HasDefault &&
            *d == static_cast<double>(static_cast<float>(DefaultFloat(p.Default))))
          return;
        BeginMember(object, p.Name);
        AppendJsonFloat(FOut, *d);
        return;
      }
      case TPropertyKind::pkString: {
        const std::string* s = std::get_if<std::string>(&v);
        if (!s) RaiseUnsupportedKind(p);
        // Only the empty string is left out, and only when a default is declared; the text of that
        // default is not compared.
        if (!always && p.HasDefault && s->empty()) return;
        BeginMember(object, p.Name);
        AppendJsonString(FOut, *s);
        return;
      }
      case TPropertyKind::pkObject: {
        TObject* const* po = std::get_if<TObject*>(&v);
        if (!po) RaiseUnsupportedKind(p);
        TObject* value = *po;
        if (!value) return;  // null is never written, not even for "Name"
        if (!always && ObjectIsDefault(*value)) return;
        BeginMember(object, p.Name);
        // The order of the cases matters. String lists become arrays, components that are not
        // sub-components become names to be resolved on reading, and whatever remains is written
        // in place with its class name.
        if (auto* list = dynamic_cast<TStringList*>(value)) {
          WriteStringArray(*list, memberLevel);
        } else if (auto* component = dynamic_cast<TComponent*>(value); component && !IsSubComponent(*component)) {
          AppendJsonString(FOut, component->Name());
        } else {
          WriteObject(*value, memberLevel);
        }
        return;
      }
      case TPropertyKind::pkMethod:
        return;
    }
    // Reached only when Kind holds a value outside the cases above, since each case returns.
    RaiseUnsupportedKind(p);
  }

  std::string FOut;
  TProcessPool<TSerializationProcessWriter> FPool;
  TPropertyCache FProperties;
  int FDepth = 0;
};

}  // namespace

std::string ComponentToJsonString(TObject& component) {
  TOstrelJsonWriter writer;
  return writer.Write(component);
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

const char* const NilOwnerMessage =
    "You must provide non-nil Owner when deserializing a component. Without an Owner, it is not "
    "possible to free the component hierarchy easily, and you will most likely have memory leaks.";

// The first code point of a UTF-8 text when it is below 256 (what a character property
// holds), else the first byte.
unsigned char FirstCharacter(const std::string& s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 == 0xC2 || b0 == 0xC3) && s.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if ((b1 & 0xC0) == 0x80) return static_cast<unsigned char>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
  }
  return b0;
}

// The ordinal of `identifier` among `names` (ASCII case ignored), -1 when none.
int64_t IdentifierOrdinal(const std::vector<std::string>& names, std::string_view identifier) {
  for (size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], identifier)) return static_cast<int64_t>(i);
  return -1;
}

// Serves one load. CreateComponent makes an instance, ReadObject fills it and its children, and
// ResolvePending must follow once the root is complete. Name numbers, pending references and the
// nesting depth are shared by the whole load.
class TOstrelJsonReader : public TObject {
  OSTREL_CLASS(TOstrelJsonReader, TObject)
public:
  explicit TOstrelJsonReader(TComponent* owner) : Owner(owner) {
    if (!Owner) throw Exception(NilOwnerMessage);
    // Seeds the known numbers with the components Owner already has, so UniqueName can step over
    // them without searching the owner for each one.
    for (int64_t i = 0; i < Owner->ComponentCount(); ++i) NoteName(Owner->Components(i)->Name());
  }

  // The component that owns every component this reader creates (not owned).
  TComponent* const Owner;

  // Reading one component: the instance for a component object, made with Owner.
  TComponent* CreateComponent(const TJson& object) {
    // The writer uses the first spelling; the other two are accepted as alternatives. When several
    // are present, the earlier one in this order wins.
    const TJson* key = Member(object, "$$ClassName");
    if (!key) key = Member(object, "$ClassName");
    if (!key) key = Member(object, "_ClassName");
    if (!key) throw EJsonConversionError("Unknown object member: \"_ClassName\"");
    if (!key->is_string())
      throw EJsonConversionError(Format("The class name of a component must be a string, not %s",
                                        JsonTypeName(*key)));
    const std::string& className = key->get_ref<const std::string&>();
    TClass c = FindSerializableClass(className);
    if (!c) {
      const std::string hint =
          DesignMode
              ? std::string("As you see this in the editor: the most likely cause is that this project "
                            "uses custom components, and you did not make a custom editor build. Use "
                            "the menu item \"Project -> Restart Editor (With Custom Components)\" to "
                            "build and run correct editor.")
              : Format("Add the unit that registers \"%s\" to the \"uses\" clause of any unit in the "
                       "application. E.g. add \"OstrelTiledMap\" to some uses clause, if you use "
                       "\"TOstrelTiledMapControl\" in the design.",
                       className);
      throw EInvalidComponentFile(
          Format("Component JSON file references an unrecognized class \"%s\".", className) +
          "\r\n\r\n" + hint);
    }
    // A class can be registered without a creation function, so finding it by name does not mean
    // it can be instantiated.
    if (!c->Create)
      throw EInvalidComponentFile(
          Format("Component JSON file references the class \"%s\", which cannot be created", className));
    TObject* o = c->Create(Owner);
    auto* component = dynamic_cast<TComponent*>(o);
    if (!component) {
      delete o;
      throw EInvalidComponentFile(Format("The class \"%s\" is not a component", className));
    }
    return component;
  }

  // Reading one object into an instance.
  void ReadObject(const TJson& object, TObject& instance) {
    TDepthGuard depth(FDepth);
    auto* component = dynamic_cast<TOstrelComponent*>(&instance);
    if (component) MarkLoading(component);
    std::string designName;
    // The loop follows the properties of the class, not the members of the JSON object. Members
    // that match no property are ignored, and values are set in the order of the sorted property
    // list whatever their order in the text.
    for (const TPropertyInfo* p : FProperties.Of(instance.ClassInfo())) {
      const TJson* value = Member(object, p->Name);
      if (value) RestoreProperty(instance, *p, *value, designName);
    }
    if (!component) return;
    // A text equal to the component's old name follows the renaming: when Button1 has to become
    // Button2, a text that read Button1 becomes Button2 too. This waits until the loop is over
    // because the name and the text may be read in either order.
    if (!designName.empty() && component->GetInternalText() == designName)
      component->SetInternalText(component->Name());
    TSerializationProcessReader& process = FPool.Acquire([] {
      return std::make_unique<TSerializationProcessReader>();
    });
    {
      TProcessPool<TSerializationProcessReader>::TUse use(FPool);
      process.Reader = this;
      process.Object = &object;
      component->CustomSerialization(process);
    }
    // Properties and nested lists are complete by now, but references waiting for ResolvePending
    // are not connected yet, so code run at this point may still see placeholders.
    MarkLoaded(component);
  }

  // Connects the references to components that were not known when they were read.
  void ResolvePending() {
    // Runs once the whole tree exists, so a reference may name a component that comes later in the
    // text. The list is moved to a local first, which leaves FPending empty even if an exception
    // ends the loop.
    std::vector<TResolveObjectProperty> pending;
    pending.swap(FPending);
    for (const TResolveObjectProperty& r : pending) {
      TComponent* found = Owner->FindComponent(r.PropValue);
      if (!found) {
        LogWarningFmt("Cannot resolve component name \"%s\", it will be a new empty instance",
                      {TFormatArg(r.PropValue)});
        // The placeholder, if one was made, stays in the property, and loading goes on.
        continue;
      }
      // An instance freed meanwhile (a list cleared by a later component) is left alone.
      if (r.InstanceComponent && FAlive.IndexOf(r.InstanceComponent) < 0) continue;
      CheckReferenceClass(*r.Property, *found);
      // Reads what the property holds now, because a setter may have replaced the placeholder
      // since it was assigned.
      TObject* old = nullptr;
      if (r.Property->Get) {
        const TPropertyValue v = r.Property->Get(*r.Instance);
        if (TObject* const* o = std::get_if<TObject*>(&v)) old = *o;
      }
      // The property lets go of the old object before it is deleted, so the setter below does not
      // meet a dangling pointer. Only the placeholder made by this reader is deleted, and only
      // while it is still both in the property and alive.
      r.Property->Set(*r.Instance, static_cast<TObject*>(nullptr));
      if (old && old == r.Placeholder && FAlive.IndexOf(r.Placeholder) >= 0) delete r.Placeholder;
      r.Property->Set(*r.Instance, found);
    }
  }

private:
  // A reference waiting for the end of the reading.
  struct TResolveObjectProperty {
    TObject* Instance;
    // Instance as a component (its life is watched), null for other objects.
    TComponent* InstanceComponent;
    const TPropertyInfo* Property;
    std::string PropValue;
    // The empty instance put into the property meanwhile (null when none).
    TComponent* Placeholder;
  };

  class TSerializationProcessReader : public TSerializationProcess {
    OSTREL_CLASS(TSerializationProcessReader, TSerializationProcess)
  public:
    TOstrelJsonReader* Reader = nullptr;
    const TJson* Object = nullptr;

    void ProcessComponentList(const std::string& listName, const TSerializationProcessEnumerate&,
                              const TSerializationProcessAdd& add,
                              const TSerializationProcessClear& clear) override {
      TOstrelJsonReader* reader = Reader;
      const TJson* object = Object;
      // Cleared even when the text has no such list, so items a component creates for itself do
      // not mix with the loaded ones or survive an absent list.
      clear();
      const std::string memberName = "$" + listName;
      const TJson* list = Member(*object, memberName);
      // A member that is not an array is treated as missing rather than as an error. For Children
      // the alternative name below then gets its chance.
      if (list && !list->is_array()) list = nullptr;
      if (!list && listName == "Children") {
        list = Member(*object, "_Children");
        if (list && !list->is_array()) list = nullptr;
      }
      if (!list) return;
      for (const TJson& element : *list) {
        if (!element.is_object())
          throw EInvalidComponentFile(memberName + " must be an array of JSON objects");
        TComponent* child = reader->CreateComponent(element);
        // The child is completely read, with its own descendants, before it is added to its
        // parent. Only add stands inside the try block, so errors from reading the child keep
        // their own type.
        reader->ReadObject(element, *child);
        try {
          add(child);
        } catch (const EInvalidArgument& e) {
          throw EInvalidComponentFile(e.Message());
        }
      }
    }
  };

  // Remembers a name of Owner's components for UniqueName: the number of a name that ends in
  // decimal digits written without leading zeros, under its base (lower case).
  void NoteName(const std::string& name) {
    // Button12 is noted as 12 under button. Button has no number, and Button07 or Button0 are
    // skipped because UniqueName does not produce a number that starts with zero.
    size_t digitsStart = name.size();
    while (digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9') --digitsStart;
    if (digitsStart == name.size() || name[digitsStart] == '0') return;
    int64_t number;
    const auto r = std::from_chars(name.data() + digitsStart, name.data() + name.size(), number);
    // A number too large for 64 bits is not noted; a clash with it would still be found by the
    // owner's search.
    if (r.ec != std::errc()) return;
    FTakenNumbers[LowerCase(std::string_view(name).substr(0, digitsStart))].insert(number);
  }

  // "Name": made unique within Owner (the original kept as the design name), then set.
  void ReadName(TObject& instance, const TPropertyInfo& p, const TJson& value, std::string& designName) {
    std::string v = StringValue(instance, p, value);
    TComponent* other = Owner->FindComponent(v);
    // Finding the instance itself means that it already bears this name, which is no conflict.
    if (other && other != &instance) {
      if (auto* oc = dynamic_cast<TOstrelComponent*>(&instance)) {
        designName = v;
        oc->SetDesignName(v);
      }
      v = UniqueName(v);
    }
    if (!p.Set) return;
    p.Set(instance, v);
    // Notes the name actually set, after any renaming, so the next clash with the same base skips
    // this number at once.
    NoteName(v);
  }

  // The base of `v` (without its trailing decimal digits) followed by the first number above
  // those digits (0 when none) that Owner does not use.
  std::string UniqueName(const std::string& v) {
    // When Button7 is taken, the base is Button and the search begins at 8. When Panel is taken
    // there are no digits, so Panel1 is tried first.
    size_t digitsStart = v.size();
    while (digitsStart > 0 && v[digitsStart - 1] >= '0' && v[digitsStart - 1] <= '9') --digitsStart;
    std::string base = v.substr(0, digitsStart);
    int64_t number = 0;
    if (digitsStart < v.size()) {
      int32_t n;
      const auto r = std::from_chars(v.data() + digitsStart, v.data() + v.size(), n);
      if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
        number = n;
      } else {
        // The digits do not fit in 32 bits, so they are kept as part of the base and a new number
        // is put after them, starting from 1.
        base = v;
      }
    }
    std::unordered_set<int64_t>& taken = FTakenNumbers[LowerCase(base)];
    for (;;) {
      ++number;
      // Skipping known numbers here saves a search of the owner for each one, which counts when
      // many copies of one design are loaded into the same owner. The base is looked up in lower
      // case, so names differing only in case share their numbers.
      if (taken.count(number)) continue;
      std::string candidate = base + IntToStr(number);
      // Components named by others meanwhile are found by the owner's own search.
      if (Owner->FindComponent(candidate)) {
        taken.insert(number);
        continue;
      }
      return candidate;
    }
  }

  [[noreturn]] void RaiseConversion(const TObject& instance, const TPropertyInfo& p,
                                    const char* expected, const TJson& value) {
    throw EJsonConversionError(Format("Cannot read the property \"%s\" of %s: %s expected, not %s",
                                      p.Name, instance.ClassName(), expected, JsonTypeName(value)));
  }

  std::string StringValue(const TObject& instance, const TPropertyInfo& p, const TJson& value) {
    if (!value.is_string()) RaiseConversion(instance, p, "a string", value);
    return value.get<std::string>();
  }

  // A JSON number as an integer in lo..hi; fractions and values out of range are refused.
  int64_t IntegerValue(const TObject& instance, const TPropertyInfo& p, const TJson& value,
                       int64_t lo, int64_t hi) {
    if (!value.is_number()) RaiseConversion(instance, p, "a number", value);
    bool ok = false;
    int64_t result = 0;
    // Must be tested before is_number_integer, which is also true for unsigned numbers. Values
    // above INT64_MAX are marked as refused here, because the conversion below would make them
    // negative.
    if (value.is_number_unsigned()) {
      const uint64_t u = value.get<uint64_t>();
      ok = u <= static_cast<uint64_t>(INT64_MAX);
      result = static_cast<int64_t>(u);
    } else if (value.is_number_integer()) {
      result = value.get<int64_t>();
      ok = true;
    } else {
      const double d = value.get<double>();
      // A whole number written with a fraction or exponent is accepted: 3.0 gives 3, while 3.5 is
      // refused. The upper bound is exclusive because 2 to the power 63 is a double but no longer
      // an int64. Converting only after these tests avoids undefined behaviour.
      ok = std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
           d < 9223372036854775808.0;
      if (ok) result = static_cast<int64_t>(d);
    }
    if (!ok || result < lo || result > hi)
      throw EInvalidComponentFile(Format("The property \"%s\" of %s takes an integer from %d to %d, not %s",
                                         p.Name, instance.ClassName(), lo, hi, value.dump()));
    return result;
  }

  double FloatValue(const TObject& instance, const TPropertyInfo& p, const TJson& value) {
    if (value.is_number()) return value.get<double>();
    // Takes the strings AppendJsonFloat writes, plus a few other spellings, in either case. Other
    // strings are refused, even ones that contain digits, such as "1.5".
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (SameText(s, "NaN")) return std::nan("");
      if (SameText(s, "Infinity") || SameText(s, "+Infinity") || SameText(s, "Inf") || SameText(s, "+Inf"))
        return INFINITY;
      if (SameText(s, "-Infinity") || SameText(s, "-Inf")) return -INFINITY;
    }
    RaiseConversion(instance, p, "a number", value);
  }

  int64_t EnumerationValue(const TObject& instance, const TPropertyInfo& p, const TJson& value) {
    const int64_t count = static_cast<int64_t>(p.EnumNames.size());
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      const int64_t i = IdentifierOrdinal(p.EnumNames, s);
      if (i < 0)
        throw EInvalidComponentFile(Format("Unknown enumeration value: \"%s\" (property \"%s\" of %s)",
                                           s, p.Name, instance.ClassName()));
      return i;
    }
    // Numbers are limited to the declared names: with three names 0 to 2 are valid. With no names
    // the upper limit is -1, so every number is refused.
    if (value.is_number()) return IntegerValue(instance, p, value, 0, count - 1);
    throw EInvalidComponentFile(Format("Unsupported JSON type for enumerated property \"%s\" : \"%s\"",
                                       p.Name, JsonTypeName(value)));
  }

  int64_t SetElement(const TObject& instance, const TPropertyInfo& p, std::string_view identifier) {
    const int64_t i = IdentifierOrdinal(p.EnumNames, identifier);
    // A set is kept in 32 bits, so a name beyond position 31 cannot be an element and is reported
    // like an unknown one.
    if (i < 0 || i > 31)
      throw EInvalidComponentFile(Format("Unknown enumeration value: \"%s\"", identifier));
    (void)instance;
    return i;
  }

  int64_t SetValue(const TObject& instance, const TPropertyInfo& p, const TJson& value) {
    uint64_t bits = 0;
    // The last valid bit number: 2 for a set with three names, 31 for one with forty.
    const int64_t highest = std::min<int64_t>(31, static_cast<int64_t>(p.EnumNames.size()) - 1);
    if (value.is_array()) {
      for (const TJson& e : value) {
        int64_t i;
        if (e.is_string()) i = SetElement(instance, p, e.get_ref<const std::string&>());
        else if (e.is_number()) i = IntegerValue(instance, p, e, 0, highest);
        else RaiseConversion(instance, p, "an identifier or a number as a set element", e);
        // Repeated elements set the same bit again and do no harm.
        bits |= uint64_t(1) << i;
      }
    } else if (value.is_string()) {
      std::string s = Trim(value.get_ref<const std::string&>());
      // The text form may have its brackets or lack them, and an empty pair of brackets gives the
      // empty set.
      if (!s.empty() && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
      size_t from = 0;
      // After the last item, from becomes the length plus one, which ends the loop. For the text
      // x,y the items start at 0 and 2, and then from is 4 with a length of 3. Empty items between
      // commas are skipped.
      while (from <= s.size()) {
        size_t comma = s.find(',', from);
        if (comma == std::string::npos) comma = s.size();
        const std::string item = Trim(std::string_view(s).substr(from, comma - from));
        if (!item.empty()) bits |= uint64_t(1) << SetElement(instance, p, item);
        from = comma + 1;
      }
    } else {
      RaiseConversion(instance, p, "an array or a string", value);
    }
    return static_cast<int64_t>(bits);
  }

  void RestoreProperty(TObject& instance, const TPropertyInfo& p, const TJson& value,
                       std::string& designName) {
    // Comes before the null test, so a member named like a method property is ignored whatever its
    // value.
    if (p.Kind == TPropertyKind::pkMethod) return;
    // An explicit null is refused for the remaining kinds, objects included. The writer leaves a
    // null object out instead of writing it.
    if (value.is_null()) RaiseConversion(instance, p, "a value", value);
    if (p.Kind == TPropertyKind::pkString && p.Name == "Name") {
      ReadName(instance, p, value, designName);
      return;
    }
    if (p.Kind == TPropertyKind::pkObject) {
      ReadObjectProperty(instance, p, value);
      return;
    }
    TPropertyValue v;
    switch (p.Kind) {
      case TPropertyKind::pkInteger:
        v = IntegerValue(instance, p, value, p.MinValue, p.MaxValue);
        break;
      case TPropertyKind::pkInt64:
        v = IntegerValue(instance, p, value, INT64_MIN, INT64_MAX);
        break;
      case TPropertyKind::pkChar: {
        const std::string s = StringValue(instance, p, value);
        // An empty string holds no character, so the property keeps the value it has.
        if (s.empty()) return;
        v = static_cast<int64_t>(FirstCharacter(s));
        break;
      }
      case TPropertyKind::pkEnumeration:
        v = EnumerationValue(instance, p, value);
        break;
      case TPropertyKind::pkBoolean:
        if (!value.is_boolean()) RaiseConversion(instance, p, "a boolean", value);
        v = value.get<bool>();
        break;
      case TPropertyKind::pkFloat:
        v = FloatValue(instance, p, value);
        break;
      case TPropertyKind::pkSet:
        v = SetValue(instance, p, value);
        break;
      case TPropertyKind::pkString:
        v = StringValue(instance, p, value);
        break;
      // Both kinds have returned above; the cases only complete the switch.
      case TPropertyKind::pkObject:
      case TPropertyKind::pkMethod:
        return;
    }
    // For a property without a setter the value has still been checked, so a wrong type or range
    // is reported there too, but nothing is assigned.
    if (p.Set) p.Set(instance, v);
  }

  // Keeps a setter from receiving an object of a class it does not expect. Properties that declare
  // no class take any component.
  void CheckReferenceClass(const TPropertyInfo& p, const TComponent& found) {
    if (p.ObjectClass && !found.InheritsFrom(*p.ObjectClass))
      throw EInvalidComponentFile(Format("The component \"%s\" is a %s, but the property \"%s\" takes a %s",
                                         found.Name(), found.ClassName(), p.Name, p.ObjectClass->Name));
  }

  // A new instance of the property's class owned by `instance`, when both are components.
  TComponent* NewPropertyInstance(TObject& instance, const TPropertyInfo& p) {
    auto* owner = dynamic_cast<TComponent*>(&instance);
    // The conditions are checked before anything is created. Without a setter, for example, the
    // new instance could not be put into the property.
    if (!owner || !p.Set || !p.ObjectClass || !p.ObjectClass->Create ||
        !p.ObjectClass->InheritsFrom(TComponent::StaticClass()))
      return nullptr;
    TObject* o = p.ObjectClass->Create(owner);
    auto* c = dynamic_cast<TComponent*>(o);
    if (!c) delete o;
    return c;
  }

  // An array replaces the old content item by item, while a string is handed over as the whole
  // text of the list. The index in the error message counts from zero.
  void ReadStringList(TObject& instance, const TPropertyInfo& p, TStringList& list, const TJson& value) {
    if (value.is_array()) {
      list.Clear();
      int index = 0;
      for (const TJson& e : value) {
        if (!e.is_string())
          throw EInvalidComponentFile(Format("Array element %d is not a valid type for a stringlist item: \"%s\"",
                                             index, JsonTypeName(e)));
        list.Add(e.get<std::string>());
        ++index;
      }
    } else if (value.is_string()) {
      list.SetText(value.get_ref<const std::string&>());
    } else {
      RaiseConversion(instance, p, "an array of strings or a string", value);
    }
  }

  void ReadObjectProperty(TObject& instance, const TPropertyInfo& p, const TJson& value) {
    TObject* current = nullptr;
    if (p.Get) {
      const TPropertyValue v = p.Get(instance);
      if (TObject* const* o = std::get_if<TObject*>(&v)) current = *o;
    }
    if (auto* list = dynamic_cast<TStringList*>(current)) {
      ReadStringList(instance, p, *list, value);
      return;
    }
    // An object the instance already has is filled in place, not replaced, and the class name
    // inside its JSON is not looked at. A string leaves the existing object as it is.
    if (current) {
      if (value.is_object()) ReadObject(value, *current);
      else if (!value.is_string())
        throw EInvalidComponentFile(Format("Unsupported JSON type for object property: \"%s\"", JsonTypeName(value)));
      return;
    }
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      // An empty string is not searched for and goes on to the placeholder step. A component found
      // here is assigned at once and needs no later step, which covers references back to
      // components already named.
      TComponent* found = s.empty() ? nullptr : Owner->FindComponent(s);
      if (found) {
        CheckReferenceClass(p, *found);
        if (p.Set) p.Set(instance, found);
        return;
      }
      TComponent* placeholder = NewPropertyInstance(instance, p);
      if (placeholder) {
        // Watched in FAlive, because the placeholder may be freed before ResolvePending comes to
        // it; the membership test there tells whether the pointer can still be used.
        FAlive.Add(placeholder);
        p.Set(instance, placeholder);
      }
      // Only a real name is worth waiting for, and ResolvePending calls Set without testing it, so
      // properties without a setter must not enter the list.
      if (!s.empty() && p.Set) {
        auto* instanceComponent = dynamic_cast<TComponent*>(&instance);
        if (instanceComponent) FAlive.Add(instanceComponent);
        FPending.push_back({&instance, instanceComponent, &p, s, placeholder});
      }
      return;
    }
    if (value.is_object()) {
      if (TComponent* created = NewPropertyInstance(instance, p)) {
        // Assigned before it is read, so the property already holds the new instance while its
        // members are being set. If no instance can be made, the JSON object is ignored.
        p.Set(instance, created);
        ReadObject(value, *created);
      }
      return;
    }
    throw EInvalidComponentFile(Format("Unsupported JSON type for object property: \"%s\"", JsonTypeName(value)));
  }

  std::vector<TResolveObjectProperty> FPending;
  TProcessPool<TSerializationProcessReader> FPool;
  TPropertyCache FProperties;
  // Numbers known to be taken after each base (lower case) among Owner's component names.
  std::unordered_map<std::string, std::unordered_set<int64_t>> FTakenNumbers;
  // Placeholders and instances with pending references; freed ones drop out.
  TComponentList FAlive;
  int FDepth = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSerializedComponent

TSerializedComponent::TSerializedComponent(std::string_view contents) { Parse(contents); }

TSerializedComponent::~TSerializedComponent() = default;

std::unique_ptr<TSerializedComponent> TSerializedComponent::CreateFromUrl(const std::string& url) {
  std::unique_ptr<TSerializedComponent> result(new TSerializedComponent());
  result->FUrl = url;
  // The group name is later passed to DesignLoadedHook; ComponentLoad skips the hook while it is
  // empty.
  result->FGroupName = DeleteUrlExtension(ExtractUrlName(url));
  std::unique_ptr<TStream> stream = Download(url);
  result->Parse(StreamReadAllText(*stream));
  return result;
}

TDesignJson ParseJsonText(std::string_view contents, bool ignoreComments) {
  // parse_error derives from the general library exception, so its handler has to come first to
  // keep the byte position in the message. Callers see only EJsonParserError for invalid JSON.
  try {
    return TJson::parse(contents.begin(), contents.end(), nullptr, true, ignoreComments);
  } catch (const nlohmann::json::parse_error& e) {
    throw EJsonParserError(Format("Invalid JSON (at byte %d): %s", static_cast<int64_t>(e.byte),
                                  std::string_view(e.what())));
  } catch (const nlohmann::json::exception& e) {
    // Numbers beyond the double range, for example.
    throw EJsonParserError(Format("Invalid JSON: %s", std::string_view(e.what())));
  }
}

void TSerializedComponent::Parse(std::string_view contents) {
  // Parsed and checked in a local first; FJson is replaced only when the text is a JSON object, so
  // a failure leaves the previous value untouched.
  auto json = std::make_unique<TJson>(ParseJsonText(contents));
  if (!json->is_object()) throw EInvalidComponentFile("Component JSON file should contain an object");
  FJson = std::move(json);
}

TComponent* TSerializedComponent::ComponentLoad(TComponent* owner) {
  // A new reader for each call and a document that is only read allow one design to be loaded many
  // times. Names already used in the owner are then made unique.
  TOstrelJsonReader reader(owner);
  TComponent* root;
  try {
    root = reader.CreateComponent(*FJson);
    reader.ReadObject(*FJson, *root);
    // Must come after the complete tree was read; until then a name may belong to a component not
    // created yet.
    reader.ResolvePending();
  } catch (const nlohmann::json::exception& e) {
    // Every value is type-checked before use; this only keeps library errors in our family.
    throw EJsonConversionError(e.what());
  }
  if (DesignLoadedHook && !FGroupName.empty()) DesignLoadedHook(root, FGroupName);
  return root;
}

// ---------------------------------------------------------------------------------------------
// Loading functions

TComponent* LoadComponentFromUrl(const std::string& url, TComponent* owner) {
  // The parsed design is dropped after this one load. To create many instances, keep a
  // TSerializedComponent and call its ComponentLoad, which avoids downloading and parsing again.
  return TSerializedComponent::CreateFromUrl(url)->ComponentLoad(owner);
}

TOstrelUserInterface* UserInterfaceLoad(const std::string& url, TComponent* owner) {
  TComponent* root = LoadComponentFromUrl(url, owner);
  // The type is known only after loading. When it is wrong, the loaded tree is not deleted here
  // and stays with its owner.
  auto* ui = dynamic_cast<TOstrelUserInterface*>(root);
  if (!ui)
    throw EConvertError(Format("Invalid type cast: the design \"%s\" holds a %s, not a TOstrelUserInterface",
                               UrlForDisplay(url), root->ClassName()));
  return ui;
}

TComponent* ComponentFromJsonString(std::string_view text, TComponent* owner) {
  TSerializedComponent design(text);
  return design.ComponentLoad(owner);
}

TComponent* FindRequiredComponent(const TComponent& owner, std::string_view name) {
  TComponent* c = owner.FindComponent(name);
  // For names the caller cannot do without: a missing component raises an exception instead of
  // returning null.
  if (!c) throw EComponentNotFound(Format("Cannot find component named \"%s\"", name));
  return c;
}

TComponent* CreateComponentFromJson(const TDesignJson& object, TComponent* owner) {
  // Only the instance is made; its properties, name and children in the JSON are not read. The
  // reader's constructor runs first, so a null owner is reported before a value that is not an
  // object.
  TOstrelJsonReader reader(owner);
  if (!object.is_object()) throw EInvalidComponentFile("Component JSON file should contain an object");
  return reader.CreateComponent(object);
}

// ---------------------------------------------------------------------------------------------
// Module state

void InitializeOstrelComponentSerialize() {
  RegisterSerializableClass(TOstrelComponent::StaticClass(), "Component (Group)");
}

// Drops all registrations at once. Unregistering afterwards does nothing, and registering
// afterwards starts a new registry.
void FinalizeOstrelComponentSerialize() { RegistryStorage().reset(); }

}  // namespace ostrel
