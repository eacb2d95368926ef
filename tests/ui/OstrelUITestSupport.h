// Shared pieces of the user-interface tests: a container with settable size, pointer and
// context state, an element that records what it receives, and a log capture.
#pragma once

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "ui/OstrelUIContainer.h"
#include "ui/OstrelUIControls.h"

namespace ostrel::testing_ui {

// Replaces a real window: the answers come from plain fields, which a test changes directly, and
// calls such as SetInternalCursor only store or count. It passes no owner to the base, so whoever
// creates it must free it.
class TTestContainer : public TOstrelContainer {
public:
  explicit TTestContainer(int32_t w = 800, int32_t h = 600) : TOstrelContainer(nullptr), W(w), H(h) {}
  int32_t W, H;
  // The centre of the default 800 x 600; it does not follow other sizes given to the constructor.
  TVector2 Mouse{400, 300};
  bool GL = true;
  bool HasFocus = true;
  TMouseCursor Cursor = TMouseCursor::mcDefault;
  int Invalidates = 0;

  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  TVector2 MousePosition() const override { return Mouse; }
  void SetMousePosition(const TVector2& value) override { Mouse = value; }
  bool GLInitialized() const override { return GL; }
  bool Focused() const override { return HasFocus; }
  void SetInternalCursor(TMouseCursor value) override { Cursor = value; }
  void Invalidate() override { ++Invalidates; }
};

// Records "<what> <name>" lines into a shared journal; each handler answers from a field.
class TProbe : public TOstrelUserInterface {
public:
  TProbe(const std::string& name, std::vector<std::string>* journal, TComponent* owner = nullptr)
      : TOstrelUserInterface(owner), Journal(journal) {
    SetNameProperty(name);
  }
  // Not owned: it must outlive the probe, or be null to record nothing.
  std::vector<std::string>* Journal;
  bool PreviewPressResult = false, PressResult = false, ReleaseResult = false,
       PreviewReleaseResult = false, MotionResult = false, JoyResult = false;
  bool Tooltip = false;
  int GLOpens = 0, GLCloses = 0;

  void Note(const std::string& what) {
    if (Journal) Journal->push_back(what + " " + Name());
  }
  bool PreviewPress(const TInputPressRelease&) override { Note("preview"); return PreviewPressResult; }
  bool Press(const TInputPressRelease& e) override {
    Note("press");
    // The base runs first, so its own handling happens even when PressResult is true; either one
    // marks the press as handled.
    return TOstrelUserInterface::Press(e) || PressResult;
  }
  bool PreviewRelease(const TInputPressRelease&) override {
    Note("previewrelease");
    return PreviewReleaseResult;
  }
  bool Release(const TInputPressRelease&) override { Note("release"); return ReleaseResult; }
  bool Motion(const TInputMotion&) override { Note("motion"); return MotionResult; }
  bool JoyButtonPress(uint8_t, uint8_t button) override {
    // The number joins the word: button 3 on a probe named p gives "joybutton3 p".
    Note("joybutton" + std::to_string(button));
    return JoyResult;
  }
  bool JoyAxisMove(uint8_t, uint8_t axis) override {
    Note("joyaxis" + std::to_string(axis));
    return JoyResult;
  }
  void FocusGained() override { Note("gained"); }
  void FocusLost() override { Note("lost"); }
  bool HasTooltip() override { return Tooltip; }
  void GLContextOpen() override { ++GLOpens; TOstrelUserInterface::GLContextOpen(); }
  void GLContextClose() override { ++GLCloses; TOstrelUserInterface::GLContextClose(); }
};

// Collects the log lines written while it lives (starting the log into memory when needed).
struct TLogCapture {
  std::vector<std::string> Lines;
  TLogEvent Handler;
  TLogCapture() {
    // Static because the log can go on writing to it after this object is gone.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // The handler holds this object's address, so a capture must stay where it was made. It is
    // kept in a field because the destructor has to remove the same handler.
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogCapture() { ApplicationProperties()->OnLog.Remove(Handler); }
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

}  // namespace ostrel::testing_ui
