// Progress of long operations: the operation calls Init, Step repeatedly and Fini on the
// global Progress(); a replaceable display (TProgressUserInterface) shows it. Display
// updates are throttled by the share of the range done and by time, and the display can be
// delayed so that short operations never show it.
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelTimeUtils.h"

namespace ostrel {

class TProgress;

// The abstract display of a progress.
class TProgressUserInterface : public TObject {
  OSTREL_CLASS(TProgressUserInterface, TObject)
public:
  TProgressUserInterface() = default;
  // Frees the image when it owns it.
  ~TProgressUserInterface() override;

  // Vertical position of the bar, 0 (bottom) .. 1 (top); default 0.5.
  float BarYPosition() const { return FBarYPosition; }
  void SetBarYPosition(float v) { FBarYPosition = v; }
  // An image (of the image library) shown behind the bar; null when none.
  TObject* Image() const { return FImage; }
  // Replaces the image; an owned previous image is freed.
  void SetImage(TObject* image);
  // Whether the display frees the image.
  bool OwnsImage() const { return FOwnsImage; }
  void SetOwnsImage(bool v) { FOwnsImage = v; }

  // The progress starts being shown, its state changed, it ended.
  virtual void Init(TProgress* progress) = 0;
  virtual void Update(TProgress* progress) = 0;
  virtual void Fini(TProgress* progress) = 0;

private:
  float FBarYPosition = 0.5f;
  TObject* FImage = nullptr;
  bool FOwnsImage = false;
};

// A display that shows nothing.
class TProgressNullInterface : public TProgressUserInterface {
  OSTREL_CLASS(TProgressNullInterface, TProgressUserInterface)
public:
  void Init(TProgress*) override {}
  void Update(TProgress*) override {}
  void Fini(TProgress*) override {}
};

// One progress at a time: Init, Step..., Fini.
class TProgress {
public:
  TProgress() = default;
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // The display (not owned); must be set before Init.
  TProgressUserInterface* UserInterface() const { return FUserInterface; }
  void SetUserInterface(TProgressUserInterface* ui) { FUserInterface = ui; }
  // The display is updated only after more than 1/UpdatePart of the range was done
  // (default 100) ...
  uint32_t UpdatePart() const { return FUpdatePart; }
  void SetUpdatePart(uint32_t v) { FUpdatePart = v; }
  // ... and more than UpdateDelay seconds passed since the last update (default 0.25); a
  // delayed display is first shown after this many seconds.
  double UpdateDelay() const { return FUpdateDelay; }
  void SetUpdateDelay(double v) { FUpdateDelay = v; }

  uint32_t Max() const { return FMax; }
  uint32_t Position() const { return FPosition; }
  const std::string& Title() const { return FTitle; }
  bool Active() const { return FActive; }

  // Starts a progress over 0..max (a max of 0 or 1 becomes 1; with 0 the progress is
  // complete at once). With `delayUserInterface` the display is shown only when the
  // operation lasts longer than UpdateDelay. Raises ECheckFailed "TProgress.Init error:
  // progress is already active" or "TProgress.Init error: UserInterface not initialized"
  // (the progress then stays inactive).
  void Init(uint32_t max, const std::string& title, bool delayUserInterface = false);
  // Advances the position (at most to Max) and updates the display when enough was done
  // and enough time passed. Does nothing when the progress is not active.
  void Step(uint32_t stepSize = 1);
  // Ends the progress; a shown display gets the final position and its Fini. Raises
  // ECheckFailed "TProgress.Fini error: progress is not active".
  void Fini();

private:
  TProgressUserInterface* FUserInterface = nullptr;
  uint32_t FUpdatePart = 100;
  double FUpdateDelay = 0.25;
  uint32_t FMax = 1;
  uint32_t FPosition = 0;
  uint32_t LastUpdatePos = 0;
  TTimerResult LastUpdateTime;
  bool UserInterfaceDelayed = false;
  std::string FTitle;
  bool FActive = false;
};

// The global progress; its display starts as ProgressNullInterface(). Created by module
// initialization or on first use.
TProgress& Progress();
// The global display that shows nothing.
TProgressNullInterface& ProgressNullInterface();

// Module state. Finalization frees both globals (a later use creates them again).
void InitializeOstrelProgress();
void FinalizeOstrelProgress();

}  // namespace ostrel
