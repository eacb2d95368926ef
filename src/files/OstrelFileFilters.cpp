/*
 * Keeps the new filter in a unique_ptr until Add has returned, so an exception while it is filled
 * frees it.
 */
#include "files/OstrelFileFilters.h"

#include <memory>

namespace ostrel {

TFileFilter* TFileFilterList::AddFilter(const std::string& name,
                                        const std::vector<std::string>& patterns) {
  auto filter = std::make_unique<TFileFilter>();
  filter->Name = name;
  filter->Patterns().AddStrings(patterns);
  Add(filter.get());
  return filter.release();
}

}  // namespace ostrel
