/*
 * Keeps a list of recently used URLs, newest at the front, and moves it to and from an XML
 * configuration. Add and LoadFromConfig change the list first and call MenuDestroy and MenuCreate
 * afterwards, so an override that builds entries sees the finished list. MaxCount is also
 * published as a property, registered once per process whether a constructor or
 * InitializeOstrelRecentFiles comes first.
 */
#include "files/OstrelRecentFiles.h"

#include <climits>
#include <mutex>

#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

std::once_flag PropertiesRegistered;

void RegisterRecentFilesProperties() {
  TPropertyInfo p;
  p.Name = "MaxCount";
  p.Kind = TPropertyKind::pkInteger;
  p.HasDefault = true;
  p.Default = int64_t(5);
  p.Get = [](const TObject& o) -> TPropertyValue {
    return int64_t(static_cast<const TRecentFiles&>(o).MaxCount());
  };
  p.Set = [](TObject& o, const TPropertyValue& v) {
    const int64_t* i = std::get_if<int64_t>(&v);
    // The property value has 64 bits while SetMaxCount takes 32, so the range is tested before the
    // cast: 3000000000 raises instead of turning into another number.
    if (!i || *i < INT32_MIN || *i > INT32_MAX)
      throw EConvertError("Invalid value for the property \"MaxCount\"");
    static_cast<TRecentFiles&>(o).SetMaxCount(static_cast<int32_t>(*i));
  };
  RegisterProperty(TRecentFiles::StaticClass(), std::move(p));
}

std::string ItemPath(int64_t index) { return "recent_files/item" + IntToStr(index) + "/url"; }

}  // namespace

TRecentFiles::TRecentFiles(TComponent* owner) : TOstrelComponent(owner) {
  std::call_once(PropertiesRegistered, RegisterRecentFilesProperties);
}

void TRecentFiles::Add(const std::string& url) {
  std::string absolute = AbsoluteUrl(url);
  int64_t index = FURLs.IndexOf(absolute);
  if (index == 0) return;
  if (index > 0) {
    FURLs.Delete(index);
    FURLs.Insert(0, absolute);
  } else {
    // With MaxCount 5 and five entries the insert makes six and the loop drops the last. A
    // MaxCount of 0 drops the new URL too; the test Count() > 0 ends the loop when MaxCount is
    // negative.
    FURLs.Insert(0, absolute);
    while (FURLs.Count() > 0 && FURLs.Count() > FMaxCount) FURLs.Delete(FURLs.Count() - 1);
  }
  MenuDestroy();
  MenuCreate();
}

void TRecentFiles::LoadFromConfig(const TXMLConfig& config) {
  FURLs.Clear();
  int32_t count = config.GetValue("recent_files/count", int32_t(0));
  // A huge count in a damaged file must not make this loop for ages: no entry lies beyond
  // the highest item element present.
  int64_t limit = 0;
  if (TDOMElement list = config.FindNode("recent_files/count", true))
    for (TDOMNode n = list.FirstChild(); n; n = n.NextSibling()) {
      std::string name = n.NodeNameUtf8();
      int32_t index;
      if (n.AsElement() && StartsStr("item", name) && TryStrToInt(name.substr(4), index) &&
          index >= 0 && index >= limit)
        limit = int64_t(index) + 1;
    }
  // With only item0 and item2 present the limit is 3, so a stored count of 1000000 becomes 3; the
  // gap at item1 reads as empty and is skipped below.
  if (count > limit) count = static_cast<int32_t>(limit);
  for (int32_t i = 0; i < count; ++i) {
    std::string url = config.GetValue(ItemPath(i), std::string());
    if (!url.empty()) FURLs.Add(url);
  }
  MenuDestroy();
  MenuCreate();
}

void TRecentFiles::SaveToConfig(TXMLConfig& config) const {
  config.SetDeleteValue("recent_files/count", static_cast<int32_t>(FURLs.Count()), int32_t(0));
  for (int64_t i = 0; i < FURLs.Count(); ++i)
    config.SetDeleteValue(ItemPath(i), FURLs[i], std::string());
}

void InitializeOstrelRecentFiles() {
  std::call_once(PropertiesRegistered, RegisterRecentFilesProperties);
}

}  // namespace ostrel
