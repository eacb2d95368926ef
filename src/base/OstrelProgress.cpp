/*
 * Carries a long operation's progress to a replaceable display. Progress() creates the one global
 * object with a display that shows nothing, so an operation can run Init, Step and Fini before a
 * real one is set. Step moves the position but passes it on only after enough of the range and
 * enough time; a delayed display first appears from Step, and Fini closes only a display that was
 * shown.
 */
#include "base/OstrelProgress.h"

#include "base/OstrelUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TProgressUserInterface

TProgressUserInterface::~TProgressUserInterface() {
  if (FOwnsImage) delete FImage;
}

void TProgressUserInterface::SetImage(TObject* image) {
  if (image == FImage) return;
  // The early return above keeps an owned image from being freed and then stored again. FOwnsImage
  // stays as it is and so applies to the new image.
  if (FOwnsImage) delete FImage;
  FImage = image;
}

// ---------------------------------------------------------------------------------------------
// TProgress

void TProgress::Init(uint32_t max, const std::string& title, bool delayUserInterface) {
  Check(!FActive, "TProgress.Init error: progress is already active");
  Check(FUserInterface != nullptr, "TProgress.Init error: UserInterface not initialized");
  FActive = true;

  FPosition = 0;
  FMax = max <= 1 ? 1 : max;
  FTitle = title;
  LastUpdatePos = 0;
  LastUpdateTime = Timer();
  UserInterfaceDelayed = delayUserInterface;

  if (!UserInterfaceDelayed) FUserInterface->Init(this);
  // An empty operation is complete from the start.
  if (max == 0) Step(1);
}

void TProgress::Step(uint32_t stepSize) {
  // Outside Init..Fini there is nothing to advance or show.
  if (!FActive) return;
  // Summed in 64 bits so that a large step stops at FMax instead of wrapping around.
  uint64_t position = static_cast<uint64_t>(FPosition) + stepSize;
  FPosition = position > FMax ? FMax : static_cast<uint32_t>(position);

  if (UserInterfaceDelayed) {
    if (LastUpdateTime.ElapsedTime() <= FUpdateDelay) return;
    FUserInterface->Init(this);
    UserInterfaceDelayed = false;
  }

  double done = static_cast<double>(FPosition - LastUpdatePos) / static_cast<double>(FMax);
  // Both tests are strict: with FMax 1000 and FUpdatePart 100, 10 units give 0.01 and do not pass,
  // while 11 do once the time has passed too.
  if (done > 1.0 / static_cast<double>(FUpdatePart) && LastUpdateTime.ElapsedTime() > FUpdateDelay) {
    LastUpdatePos = FPosition;
    LastUpdateTime = Timer();
    FUserInterface->Update(this);
  }
}

void TProgress::Fini() {
  Check(FActive, "TProgress.Fini error: progress is not active");
  FActive = false;
  if (UserInterfaceDelayed) return;
  if (LastUpdatePos < FPosition) FUserInterface->Update(this);
  FUserInterface->Fini(this);
}

// ---------------------------------------------------------------------------------------------
// Module state

namespace {
// Plain pointers without static destructors: code running at process exit may still use them.
TProgressNullInterface* GlobalNullInterface = nullptr;
TProgress* GlobalProgress = nullptr;
}  // namespace

TProgressNullInterface& ProgressNullInterface() {
  if (!GlobalNullInterface) GlobalNullInterface = new TProgressNullInterface();
  return *GlobalNullInterface;
}

TProgress& Progress() {
  if (!GlobalProgress) {
    GlobalProgress = new TProgress();
    GlobalProgress->SetUserInterface(&ProgressNullInterface());
  }
  return *GlobalProgress;
}

void InitializeOstrelProgress() { Progress(); }

void FinalizeOstrelProgress() {
  // A display set by the program is not owned and is not freed here.
  delete GlobalProgress;
  GlobalProgress = nullptr;
  delete GlobalNullInterface;
  GlobalNullInterface = nullptr;
}

}  // namespace ostrel
