/*
 * Reads one published property of an object and turns it into a name and a value to show as text.
 * The kind chooses how the value is formatted, and a result of false means that the property has
 * no text form here or that its getter gave a type not matching its kind. Vectors and colours
 * wrapped in persistent objects are shown by their content, other objects by class name only.
 */
#include "ui/OstrelInternalPropertyText.h"

#include "base/OstrelColors.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectorsPersistent.h"

namespace ostrel {

namespace {

// The wrapped vector of a persistent vector or colour as text; false for other objects.
bool PersistentVectorText(const TObject& o, std::string& text) {
  // The casts are valid only after the matching Is test; text is left untouched when none matches.
  if (o.Is<TOstrelVector2Persistent>()) text = static_cast<const TOstrelVector2Persistent&>(o).Value().ToString();
  else if (o.Is<TOstrelVector3Persistent>()) text = static_cast<const TOstrelVector3Persistent&>(o).Value().ToString();
  else if (o.Is<TOstrelVector4Persistent>()) text = static_cast<const TOstrelVector4Persistent&>(o).Value().ToString();
  else if (o.Is<TOstrelColorPersistent>()) text = static_cast<const TOstrelColorPersistent&>(o).Value().ToString();
  else if (o.Is<TOstrelColorRGBPersistent>()) text = static_cast<const TOstrelColorRGBPersistent&>(o).Value().ToString();
  else return false;
  return true;
}

}  // namespace

// The name is set even when the result is false, while the value is then empty.
bool PublishedPropertyToText(const TObject& instance, const TPropertyInfo& property, std::string& name,
                             std::string& value) {
  name = property.Name;
  value.clear();
  if (!property.Get || property.Kind == TPropertyKind::pkSet || property.Kind == TPropertyKind::pkMethod)
    return false;
  const TPropertyValue v = property.Get(instance);
  switch (property.Kind) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
    case TPropertyKind::pkChar:
    case TPropertyKind::pkEnumeration: {
      const int64_t* i = std::get_if<int64_t>(&v);
      if (!i) return false;
      // An enumeration value outside its name table is shown as a number: 5 with three names gives
      // "5".
      if (property.Kind == TPropertyKind::pkChar)
        value = std::string(1, static_cast<char>(*i));
      else if (property.Kind == TPropertyKind::pkEnumeration && *i >= 0 &&
               *i < static_cast<int64_t>(property.EnumNames.size()))
        value = property.EnumNames[static_cast<size_t>(*i)];
      else
        value = IntToStr(*i);
      return true;
    }
    case TPropertyKind::pkBoolean:
      if (const bool* b = std::get_if<bool>(&v)) {
        value = *b ? "True" : "False";
        return true;
      }
      return false;
    case TPropertyKind::pkFloat:
      if (const double* d = std::get_if<double>(&v)) {
        value = FloatToStrWithDot(*d);
        return true;
      }
      return false;
    case TPropertyKind::pkString:
      if (const std::string* s = std::get_if<std::string>(&v)) {
        value = *s;
        return true;
      }
      return false;
    case TPropertyKind::pkObject: {
      TObject* const* o = std::get_if<TObject*>(&v);
      if (!o) return false;
      if (!*o) {
        value = "nil";
      } else if (PersistentVectorText(**o, value)) {
        static constexpr std::string_view suffix = "persistent";
        // The size test keeps the subtraction from wrapping for short names. "ColorPersistent" has
        // 15 characters and loses 10, giving "Color"; a null object, handled above, keeps its full
        // name.
        if (name.size() >= suffix.size() && SameText(std::string_view(name).substr(name.size() - suffix.size()), suffix))
          name.resize(name.size() - suffix.size());
      } else {
        value = (*o)->ClassName();
      }
      return true;
    }
    case TPropertyKind::pkSet:
    case TPropertyKind::pkMethod:
      return false;
  }
  return false;
}

}  // namespace ostrel
