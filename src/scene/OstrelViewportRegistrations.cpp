/*
 * Sets up and takes down what the design files and the warm-up cache know about the viewport
 * classes. Start-up first publishes the properties class by class, then turns a fixed table of
 * rows into registered components, and last adds the "scene" format to the cache. Shutdown removes
 * the format and walks the same table backwards, so a row added to the table is covered in both
 * directions. Publishing runs once per process, and shutdown leaves the published properties in
 * place.
 */
#include "scene/OstrelViewportRegistrations.h"

#include <memory>
#include <mutex>

#include "files/OstrelProjectSettings.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelPrimitives.h"
#include "scene/OstrelSceneManager.h"
#include "scene/OstrelSceneWarmup.h"
#include "scene/OstrelTouchNavigation.h"
#include "scene/OstrelViewport.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

namespace {

// A row over a plain field of C.
template <class C, class V>
TPropertyInfo FieldProperty(std::string name, TPropertyKind kind, V C::*field) {
  TPropertyInfo p;
  // The name has to be set before the setter is built below, because that lambda copies it from p.
  p.Name = std::move(name);
  p.Kind = kind;
  // The cast is unchecked, so the getter and the setter must be handed an object that really is a
  // C. The member pointer is captured by value and stays usable after this function has returned.
  p.Get = [field](const TObject& o) -> TPropertyValue { return detail::ToPropertyValue(static_cast<const C&>(o).*field); };
  // n is the lambda's own copy of the name, since the setter outlives the local p.
  p.Set = [field, n = p.Name](TObject& o, const TPropertyValue& v) {
    static_cast<C&>(o).*field = detail::FromPropertyValue<V>(v, n);
  };
  return p;
}

// The design-file classes, in registration order (the hook of an entry, when it has one,
// runs on every component made from it).
struct TRegistration {
  // Being a reference, its address is that of the class's own info object and not of something
  // inside the row.
  const TClassInfo& Class;
  const char* Caption;
  bool Deprecated;
  // Null when the entry has no hook.
  void (*Create)(TObject* Sender);
};

void Setup2DViewport(TObject* Sender) {
  // A null Sender, or one of another class, fails the cast and is left alone.
  if (auto* viewport = dynamic_cast<TOstrelViewport*>(Sender)) viewport->Setup2D();
}

const TRegistration* Registrations(size_t& count) {
  // Built on the first call, so StaticClass() runs then and not during static initialization, and
  // the rows last until the process ends. Two rows share the viewport class; their captions tell
  // them apart.
  static const TRegistration rows[] = {
      {TOstrelSceneManager::StaticClass(), "Scene Manager", true, nullptr},
      {TOstrelTouchNavigation::StaticClass(), "Touch Navigation", false, nullptr},
      {TOstrelViewport::StaticClass(), "Viewport", false, nullptr},
      {TOstrelViewport::StaticClass(), "Viewport (Configured For 2D)", false, &Setup2DViewport},
      {TOstrelScene::StaticClass(), "Scene", false, nullptr},
      {TOstrelBox::StaticClass(), "Box", false, nullptr},
      {TOstrelSphere::StaticClass(), "Sphere", false, nullptr},
      {TOstrelPlane::StaticClass(), "Plane", false, nullptr},
      {TOstrelCone::StaticClass(), "Cone", false, nullptr},
      {TOstrelCylinder::StaticClass(), "Cylinder", false, nullptr},
      {TOstrelText::StaticClass(), "Text", false, nullptr},
  };
  count = std::size(rows);
  return rows;
}

}  // namespace

void RegisterViewportProperties() {
  static std::once_flag once;
  // Concurrent callers wait here until the first one has finished, so none returns with half of
  // the properties published.
  std::call_once(once, [] {
    RegisterOstrelUIControlsProperties();
    RegisterOstrelCamerasProperties();
    RegisterOstrelRenderOptionsProperties();
    RegisterOstrelTransformProperties();
    RegisterPrimitivesProperties();
    using K = TPropertyKind;
    using internal_transform::PublishObject;
    using internal_transform::PublishWithDefault;
    {
      using C = TOstrelRootTransform;
      const TClassInfo& c = C::StaticClass();
      PublishObject(c, PublishedProperty("MainScene", K::pkObject, &C::MainScene, &C::SetMainScene),
                    TOstrelScene::StaticClass());
      // Kept in a local so that the value names can be added before the row is moved into the
      // publishing call.
      TPropertyInfo headlight = FieldProperty("UseHeadlight", K::pkEnumeration, &C::UseHeadlight);
      headlight.EnumNames = {"hlOn", "hlOff", "hlMainScene"};
      // The default of an enumeration is handed over as an integer, not as one of the names above.
      PublishWithDefault(c, std::move(headlight), int64_t(TUseHeadlight::hlMainScene));
    }
    {
      using C = TOstrelSceneCore;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("URL", K::pkString, &C::URL, &C::SetURL), std::string());
      PublishWithDefault(c, PublishedProperty("ProcessEvents", K::pkBoolean, &C::ProcessEvents, &C::SetProcessEvents),
                         false);
    }
    {
      using C = TOstrelViewport;
      const TClassInfo& c = C::StaticClass();
      // Items and Camera are given a getter and no setter, unlike Navigation below.
      PublishObject(c, PublishedProperty("Items", K::pkObject, &C::Items), TOstrelRootTransform::StaticClass());
      PublishObject(c, PublishedProperty("Camera", K::pkObject, &C::Camera), TOstrelCamera::StaticClass());
      // Stored only when it is neither null nor one of the navigations the viewport makes.
      TPropertyInfo navigation = PublishedProperty("Navigation", K::pkObject, &C::Navigation, &C::SetNavigation);
      // The test compares pointers, not classes: a walk navigation made elsewhere and assigned to
      // the viewport is stored, while the viewport's own internal one is not.
      navigation.Stored = [](const TObject& o) {
        const auto& v = static_cast<const C&>(o);
        const TOstrelNavigation* n = v.Navigation();
        return n && n != v.InternalExamineNavigation() && n != v.InternalWalkNavigation();
      };
      PublishObject(c, std::move(navigation), TOstrelNavigation::StaticClass());
      // From here on the rows go straight to the fields, so no setter code of the viewport runs
      // when a value is changed through them.
      PublishWithDefault(c, FieldProperty("ShadowVolumes", K::pkBoolean, &C::ShadowVolumes), true);
      PublishWithDefault(c, FieldProperty("ShadowVolumesRender", K::pkBoolean, &C::ShadowVolumesRender), false);
      PublishWithDefault(c, FieldProperty("BackgroundWireframe", K::pkBoolean, &C::BackgroundWireframe), false);
      PublishWithDefault(c, FieldProperty("Transparent", K::pkBoolean, &C::Transparent), false);
      PublishWithDefault(c, FieldProperty("ClearDepth", K::pkBoolean, &C::ClearDepth), true);
      PublishWithDefault(c, FieldProperty("UseGlobalLights", K::pkBoolean, &C::UseGlobalLights), true);
      PublishWithDefault(c, FieldProperty("UseGlobalFog", K::pkBoolean, &C::UseGlobalFog), true);
      PublishWithDefault(c, FieldProperty("ApproximateActivation", K::pkBoolean, &C::ApproximateActivation), false);
      PublishWithDefault(c, FieldProperty("DefaultVisibilityLimit", K::pkFloat, &C::DefaultVisibilityLimit), 0.0);
      PublishWithDefault(c, FieldProperty("EnableParentDragging", K::pkBoolean, &C::EnableParentDragging), false);
      PublishWithDefault(c, FieldProperty("AutoCamera", K::pkBoolean, &C::AutoCamera), false);
      PublishWithDefault(c, FieldProperty("AutoNavigation", K::pkBoolean, &C::AutoNavigation), false);
      PublishWithDefault(c, FieldProperty("PreventInfiniteFallingDown", K::pkBoolean, &C::PreventInfiniteFallingDown),
                         false);
    }
    {
      using C = TOstrelSceneManager;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("DefaultViewport", K::pkBoolean, &C::DefaultViewport,
                                              &C::SetDefaultViewport),
                         true);
      // The viewport block above published AutoCamera and AutoNavigation with a default of false;
      // for the scene manager the default is true.
      RedeclarePropertyDefault(c, "FullSize", true);
      RedeclarePropertyDefault(c, "AutoCamera", true);
      RedeclarePropertyDefault(c, "AutoNavigation", true);
    }
    RegisterTouchNavigationProperties();
  });
}

void InitializeViewportRegistrations() {
  // Comes first, so the properties are in place before an entry for their classes is registered.
  RegisterViewportProperties();
  size_t count = 0;
  const TRegistration* rows = Registrations(count);
  for (size_t i = 0; i < count; ++i) {
    auto entry = std::make_unique<TRegisteredComponent>();
    entry->ComponentClass = &rows[i].Class;
    entry->Caption = rows[i].Caption;
    entry->IsDeprecated = rows[i].Deprecated;
    // Rows without a hook leave OnCreate as the new entry has it.
    if (rows[i].Create) entry->OnCreate = MakeMethod(rows[i].Create);
    RegisterSerializableEntry(std::move(entry));
  }
  WarmupCacheFormats().RegisterFormat("scene", TWarmupCacheFormatEvent::Make(&WarmupCacheScene));
}

void FinalizeViewportRegistrations() {
  TWarmupCacheFormatList& formats = WarmupCacheFormats();
  // When the format is not in the list there is nothing to remove and the step is passed over.
  if (TWarmupCacheFormat* scene = formats.FindFormat("scene")) formats.Remove(scene);
  size_t count = 0;
  const TRegistration* rows = Registrations(count);
  // The index is unsigned, so it is tested before it is decremented: with 11 rows the body sees 10
  // down to 0 and no wrapped value. The caption goes along with the class because the class alone
  // does not identify a viewport row.
  for (size_t i = count; i-- > 0;) UnregisterSerializableClass(rows[i].Class, rows[i].Caption);
}

}  // namespace ostrel
