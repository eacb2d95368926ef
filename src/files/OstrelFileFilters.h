// File filters: the choices of a file-open or file-save dialog. Each filter has a display
// name and one or more file-name patterns with wildcards ("*.png").
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

// One dialog choice: the text shown and the patterns it selects.
class TFileFilter : public TObject {
  OSTREL_CLASS(TFileFilter, TObject)
public:
  TFileFilter() = default;
  // The text shown in the dialog, for example a format's description.
  std::string Name;
  // The file-name patterns, in order; owned by the filter.
  TStringList& Patterns() { return FPatterns; }
  const TStringList& Patterns() const { return FPatterns; }

private:
  TStringList FPatterns;
};

// The filters of one dialog in display order. Frees its filters when it owns them
// (AFreeObjects, the default).
class TFileFilterList : public TObjectList<TFileFilter> {
public:
  explicit TFileFilterList(bool AFreeObjects = true) : TObjectList<TFileFilter>(AFreeObjects) {}

  // Index of the filter selected when the dialog opens; 0 after construction.
  int32_t DefaultFilter = 0;

  // Appends a new filter named `name` with every pattern, in the given order (none is
  // allowed: the filter then has an empty pattern list). Returns the new filter, owned
  // by the list when it owns its objects.
  TFileFilter* AddFilter(const std::string& name, const std::vector<std::string>& patterns);
  TFileFilter* AddFilter(const std::string& name, std::initializer_list<std::string> patterns) {
    return AddFilter(name, std::vector<std::string>(patterns));
  }
  TFileFilter* AddFilter(const std::string& name, const TStringList& patterns) {
    return AddFilter(name, patterns.ToVector());
  }
};

}  // namespace ostrel
