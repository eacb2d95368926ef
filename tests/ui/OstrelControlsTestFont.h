// A font for control tests that needs neither OpenGL nor font data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelUnicode.h"
#include "ui/OstrelFonts.h"

namespace ostrel::testing_ui {

// A font without GL: every character is Size pixels wide, rows are 1.2 x Size high with a
// descend of 0.3 x Size; Print calls are recorded.
class TFakeFont : public TOstrelAbstractFont {
  OSTREL_CLASS(TFakeFont, TOstrelAbstractFont)
public:
  struct TPrinted {
    float X, Y;
    std::string S;
  };
  explicit TFakeFont(TComponent* owner = nullptr) : TOstrelAbstractFont(owner) { SetSize(10); }
  std::vector<TPrinted> Printed;
  bool FontLoaded() override { return true; }
  void Measure(float& rowHeight, float& rowHeightBase, float& descend) override {
    rowHeight = 1.2f * Size();
    rowHeightBase = Size();
    descend = 0.3f * Size();
  }
  void Print(float x, float y, const TOstrelColor&, std::string_view s) override {
    Printed.push_back({x, y, std::string(s)});
  }
  float TextWidth(std::string_view s) override { return Size() * static_cast<float>(UTF8Length(s)); }
  float TextHeight(std::string_view) override { return 1.2f * Size(); }
  float TextHeightBase(std::string_view) override { return Size(); }
  TVector2 TextMove(std::string_view s) override { return TVector2(TextWidth(s), 0); }
};

}  // namespace ostrel::testing_ui
