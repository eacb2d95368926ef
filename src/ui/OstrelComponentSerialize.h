// Components in design files: the registry of component classes that designs may name, and
// the design file format (JSON) with its writer and reader. A design holds one tree of
// components: each with its class, the published properties that differ from their defaults
// and its lists of child components ("NonVisualComponents", "Children", "Behaviors").
//
// The writer prints with 2-space indentation and CR LF line breaks, floats as
// "1.0000000000000000E+001" (17 significant digits), NaN and infinities as the strings "NaN",
// "Infinity" and "-Infinity" (which the reader accepts back). The reader creates every
// component under one owner, makes names unique within it and connects properties that name
// other components, also ones defined later in the file. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/OstrelClassUtils.h"

namespace ostrel {

class TOstrelUserInterface;

// A design file that cannot be used (not an object, an unknown class, a bad list or value,
// nesting too deep).
OSTREL_DECLARE_EXCEPTION(EInvalidComponentFile, Exception);
// FindRequiredComponent found nothing.
OSTREL_DECLARE_EXCEPTION(EComponentNotFound, Exception);
// Errors of the JSON layer: text that is not JSON (EJsonParserError, with line and column),
// a value of an unusable JSON type or a missing member (EJsonConversionError).
OSTREL_DECLARE_EXCEPTION(EJsonError, Exception);
OSTREL_DECLARE_EXCEPTION(EJsonParserError, EJsonError);
OSTREL_DECLARE_EXCEPTION(EJsonConversionError, EJsonError);

// The deepest nesting of objects (components, list elements, nested property objects) that
// the reader accepts and the writer produces.
inline constexpr int MaxDesignNesting = 256;

// ---------------------------------------------------------------------------------------------
// The registry of serialisable classes

// One registration. Only ComponentClass takes part in look-up; the caption, the creation hook
// and the deprecation flag are kept for editors.
class TRegisteredComponent : public TObject {
  OSTREL_CLASS(TRegisteredComponent, TObject)
public:
  // A TComponent descendant.
  TClass ComponentClass = nullptr;
  std::string Caption;
  TNotifyEvent OnCreate;
  bool IsDeprecated = false;
};

using TRegisteredComponents = TObjectList<TRegisteredComponent>;

// The registry, in registration order; created on first use, freed (with its entries) by
// FinalizeOstrelComponentSerialize.
TRegisteredComponents& SerializableClassRegistry();
// Appends an entry for `componentClass` with `caption`. Raises EInvalidArgument when the class
// does not descend from TComponent. A class may be registered more than once.
void RegisterSerializableClass(const TClassInfo& componentClass, const std::string& caption);
// Appends an entry the caller filled in; the registry takes it over. Raises EInvalidArgument
// for a null entry or one whose class is null or not a TComponent descendant.
void RegisterSerializableEntry(std::unique_ptr<TRegisteredComponent> entry);
// Removes the last entry for `componentClass` with `caption`, as a module's finalisation
// undoes its registration; nothing when there is none (or the registry is not made).
void UnregisterSerializableClass(const TClassInfo& componentClass, std::string_view caption);
// The class of the first entry whose class name equals `className` byte for byte; null, after
// logging the warning "Cannot find component class "NAME", (de)serialization of it will fail",
// when there is none.
TClass FindSerializableClass(std::string_view className);

// ---------------------------------------------------------------------------------------------
// Writing

// The design text of `component` and everything it holds (any object with published
// properties; its class need not be registered). Raises EJsonConversionError "Unsupported
// property kind for property: "NAME"" when a getter gives a value its kind cannot have, and
// EInvalidComponentFile when the tree is nested deeper than MaxDesignNesting (a cycle of
// sub-objects, for example).
std::string ComponentToJsonString(TObject& component);

// ---------------------------------------------------------------------------------------------
// Reading

// The JSON tree of a parsed design (nlohmann's insertion-ordered JSON).
using TDesignJson = nlohmann::ordered_json;

// The engine's JSON reader: `contents` (UTF-8) parsed whole into a tree whose objects keep
// their members in document order; with `ignoreComments`, "//" and "/* */" comments count as
// white space. Raises EJsonParserError "Invalid JSON (at byte N): REASON" for text that is not
// JSON, and "Invalid JSON: REASON" for what the library refuses otherwise (numbers beyond
// the double range).
TDesignJson ParseJsonText(std::string_view contents, bool ignoreComments = false);

// A parsed design that can make any number of component trees.
class TSerializedComponent : public TObject {
  OSTREL_CLASS(TSerializedComponent, TObject)
public:
  // Parses `contents` (UTF-8). Raises EJsonParserError for text that is not JSON and
  // EInvalidComponentFile "Component JSON file should contain an object" for another root.
  explicit TSerializedComponent(std::string_view contents);
  // Reads the whole resource at `url` and parses it; download errors propagate. The group name
  // is the URL's last path component without its extension.
  static std::unique_ptr<TSerializedComponent> CreateFromUrl(const std::string& url);
  ~TSerializedComponent() override;

  // A new component tree from the design; every component it creates belongs to `owner`
  // (placeholders of unresolved references belong to the component whose property they fill).
  // Raises Exception "You must provide non-nil Owner ..." for a null owner, and the errors of
  // the reader (see the module's contract) for a bad design; components made before a failure
  // stay owned by `owner`.
  TComponent* ComponentLoad(TComponent* owner);

  // Empty when made from text.
  const std::string& Url() const { return FUrl; }
  const std::string& GroupName() const { return FGroupName; }
  const TDesignJson& Json() const { return *FJson; }

private:
  TSerializedComponent() = default;
  void Parse(std::string_view contents);
  std::string FUrl, FGroupName;
  std::unique_ptr<TDesignJson> FJson;
};

// The component tree of the design at `url`, owned by `owner`.
TComponent* LoadComponentFromUrl(const std::string& url, TComponent* owner);
// The same for a design whose root is a user-interface element; another root raises
// EConvertError (the loaded tree stays owned by `owner`).
TOstrelUserInterface* UserInterfaceLoad(const std::string& url, TComponent* owner);
// The component tree of the design text `text`, owned by `owner`.
TComponent* ComponentFromJsonString(std::string_view text, TComponent* owner);
// The component of `owner` named `name` (ASCII case ignored). Raises EComponentNotFound
// "Cannot find component named "NAME"".
TComponent* FindRequiredComponent(const TComponent& owner, std::string_view name);
// The instance for one component object, created with `owner`, its properties not read.
// Raises Exception for a null owner, EJsonConversionError "Unknown object member:
// "_ClassName"" without a class key, EInvalidComponentFile for an unregistered class.
TComponent* CreateComponentFromJson(const TDesignJson& object, TComponent* owner);

// Called after each ComponentLoad of a design that has a group name (set by editors; unset
// by default).
using TDesignLoadedEvent = void (*)(TComponent* component, const std::string& groupName);
inline TDesignLoadedEvent DesignLoadedHook = nullptr;

// True only while components run inside a visual design editor (changes the hint of the
// unknown-class error). Nothing in the engine sets it.
inline bool DesignMode = false;

// ---------------------------------------------------------------------------------------------
// Module state

// Registers TOstrelComponent as "Component (Group)".
void InitializeOstrelComponentSerialize();
// Frees the registry and its entries (a later registration or look-up starts a new one).
void FinalizeOstrelComponentSerialize();

}  // namespace ostrel
