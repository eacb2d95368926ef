#include <gtest/gtest.h>

#include <string>

#include "OstrelWindowTestUtils.h"
#include "base/OstrelUtils.h"
#include "ui/OstrelDialogStates.h"
#include "ui/OstrelMessages.h"
#include "ui/OstrelTheme.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

const char* const Question = "An error occurred. Try to continue the application?\r\n\r\nError details:\r\n";

// A window whose first update raises; later updates count, and the fifth closes it (ending
// the loop).
struct TFailingWindow {
  TOstrelWindowBase Window;
  int Updates = 0;
  TFailingWindow() {
    Window.SetWidth(200);
    Window.SetHeight(150);
    Window.OnUpdate = TOstrelContainer::TContainerEvent::Make([this](TOstrelContainer*) {
      if (++Updates == 1) throw EConvertError("Bad number in the handler");
      if (Updates == 5) Window.Close();
    });
    Window.Open();
  }
};

TEST(WindowApplicationTest, HandlerExceptionAsksInTheWindowAndYesContinues) {
  OSTREL_REQUIRE_DISPLAY();
  testing_window::TLogCapture log;
  InitializeOstrelMessages();
  TFailingWindow w;
  std::string asked;
  bool opaque = false;
  Application()->OnUpdate = TProcedureEvent::Make([&] {
    for (int64_t i = 0; i < w.Window.Controls().Count(); ++i)
      if (auto* d = dynamic_cast<TStateDialogYesNo*>(w.Window.Controls()[i])) {
        asked = d->Text().Text();
        opaque = Theme()->ForceOpaqueBackground && d->BackgroundColor[3] == 1.0f &&
                 d->Dialog()->CustomTheme() == FallbackTheme();
        w.Window.DoKeyDown(TKey::keyY, "y");
      }
  });
  Application()->Run();
  Application()->Initialize();  // later tests pump a loop that is not ended
  Application()->OnUpdate = nullptr;
  FinalizeOstrelMessages();
  EXPECT_EQ(asked.rfind("An error occurred. Try to continue the application?\n\nError details:\n", 0), 0u) << asked;
  EXPECT_NE(asked.find("Bad number in the handler"), std::string::npos) << asked;
  EXPECT_TRUE(opaque);  // the report is drawn opaque in the fallback theme, only while shown
  EXPECT_FALSE(Theme()->ForceOpaqueBackground);
  EXPECT_EQ(w.Updates, 5);  // the loop went on after "yes"
  EXPECT_NE(log.Text().find("Bad number in the handler"), std::string::npos);
}

TEST(WindowApplicationTest, QuestionHookAndItsRemoval) {
  OSTREL_REQUIRE_DISPLAY();
  testing_window::TLogCapture log;
  std::string asked;
  TOstrelWindowBase* askedIn = nullptr;
  TWindowMessageYesNoHook previous =
      SetWindowMessageYesNoHook([&](TOstrelWindowBase* window, const std::string& text) {
        askedIn = window;
        asked = text;
        return true;
      });
  TFailingWindow w;
  Application()->Run();
  Application()->Initialize();
  SetWindowMessageYesNoHook(previous);
  EXPECT_EQ(askedIn, &w.Window);
  EXPECT_EQ(asked.rfind(Question, 0), 0u) << asked;
  EXPECT_EQ(w.Updates, 5);

  // The messages module installs its dialog and gives the previous question back.
  InitializeOstrelMessages();
  TWindowMessageYesNoHook installed = SetWindowMessageYesNoHook(nullptr);
  EXPECT_TRUE(installed);
  SetWindowMessageYesNoHook(installed);
  FinalizeOstrelMessages();
  EXPECT_FALSE(SetWindowMessageYesNoHook(previous));
}

}  // namespace
