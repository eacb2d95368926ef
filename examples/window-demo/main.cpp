// A window with a menu bar (mnemonics, shortcuts, check and radio items, full screen), the
// standard window options and a background that follows the chosen colour.
//   window-demo [--geometry WxH+X+Y] [--fullscreen] [--display NAME] [--no-limit-fps]
//               [--exit-after SECONDS] [--help]
#include <epoxy/gl.h>

#include <cstdio>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelParameters.h"
#include "base/OstrelUtils.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {
// The Red and Blue menu items overwrite these channels and Render reads them on the next repaint.
// The starting values equal those set by item 4, which matches the radio item that starts checked.
float Red = 0.2f, Green = 0.4f, Blue = 0.8f;
// Seconds until the program quits by itself; a negative value means no limit.
double ExitAfter = -1;

struct TDemo {
  // Render accepts null here and then draws at half brightness: a blue of 0.8 becomes 0.4, as it
  // does when the item is unchecked.
  TMenuItemChecked* Bright = nullptr;
  void Render(TOstrelContainer*) {
    float k = Bright && Bright->Checked() ? 1.0f : 0.5f;
    glClearColor(Red * k, Green * k, Blue * k, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

// optionNum is the index in the option list that main passes to Parse, 0 for help and 1 for
// exit-after, so reordering that list changes what is handled here.
void DemoOptions(int32_t optionNum, bool, const std::string& argument, const TSeparateArgs&, void*) {
  if (optionNum == 0) {
    std::printf("window-demo: a native window with a menu.\n\n%s\n",
                TOstrelWindowBase::ParseParametersHelp(AllWindowParseOptions, true).c_str());
    std::exit(0);
  }
  ExitAfter = StrToFloat(argument);
}
}  // namespace

int main(int argc, char** argv) {
  InitializeOstrelParameters(argc, argv);
  ApplicationProperties()->SetApplicationName("window-demo");
  try {
    TOstrelWindowBase window;
    TDemo demo;
    auto* menu = new TMenu("Main");
    auto* file = new TMenu("_File");
    auto* quit = new TMenuItem("_Quit", 1, TKey::keyQ);
    quit->Modifiers = {TModifierKey::mkCtrl};
    file->Append(quit);
    auto* view = new TMenu("_View");
    demo.Bright = new TMenuItemChecked("_Bright", 2, std::string("b"), true, true);
    auto* red = new TMenuItemRadio("_Red", 3, false, true);
    auto* blue = new TMenuItemRadio("B_lue", 4, true, true);
    red->SetGroup(nullptr);
    // Takes the group that red holds at this moment, so red's own SetGroup call has to come first.
    blue->SetGroup(red->Group());
    view->Append(demo.Bright);
    view->Append(new TMenuSeparator());
    view->Append(red);
    view->Append(blue);
    view->Append(new TMenuItemToggleFullScreen(false));
    menu->Append(file);
    menu->Append(view);
    window.SetMainMenu(menu);
    window.SetWidth(640);
    window.SetHeight(480);
    window.SetCaption("Ostrel window demo");
    // Runs after the size and caption are set, so that the command line can replace those
    // defaults.
    window.ParseParameters();
    Parameters().Parse({{'h', "help", TOptionArgumentKind::akNone}, {0, "exit-after", TOptionArgumentKind::akRequired}},
                       DemoOptions, nullptr, false);
    window.OnRender = MakeMethod(&demo, &TDemo::Render);
    window.SetAutoRedisplay(false);
    window.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make([&](TOstrelContainer*, TMenuItem* item) {
      // IntData is the number given to each item's constructor. Item 2 needs no branch, because
      // Render reads its checked state and only the repaint below is required.
      if (item->IntData == 1) Application()->Quit();
      if (item->IntData == 3) { Red = 0.8f; Green = 0.2f; Blue = 0.2f; }
      if (item->IntData == 4) { Red = 0.2f; Green = 0.4f; Blue = 0.8f; }
      window.Invalidate();
    });
    if (ExitAfter >= 0) {
      TTimerResult start = Timer();
      // start is captured by copy, since the local is gone by the time Run calls this. With a
      // limit of 0 the first update already quits.
      Application()->OnUpdate = TProcedureEvent::Make([start] {
        if (start.ElapsedTime() >= ExitAfter) Application()->Quit();
      });
    }
    window.Open();
    Application()->Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window-demo: %s\n", ExceptionMessageText(e).c_str());
    // The window was declared inside the try block, so it is already destroyed here, as on the
    // normal path.
    FinalizeOstrelWindow();
    return 1;
  }
  FinalizeOstrelWindow();
  return 0;
}
