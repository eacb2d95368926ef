#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "base/OstrelClasses.h"

using namespace ostrel;

TEST(OstrelSysUtils, FormatTable) {
  struct Case { std::string Got, Expected; };
  const Case cases[] = {
      {Format("%d", 42), "42"},
      {Format("%5d|", -42), "  -42|"},
      {Format("%-5d|", 7), "7    |"},
      {Format("%.3d", 7), "007"},
      {Format("%s and %s", "a", std::string("b")), "a and b"},
      {Format("%.2s", "abc"), "ab"},
      {Format("%f", 1.005), "1.00"},
      {Format("%f", 2.5), "2.50"},
      {Format("%.3f", 3.14159), "3.142"},
      {Format("%g", 0.1), "0.1"},
      {Format("%g", 1e20), "1E20"},
      {Format("%g", 1.5e-7), "1.5E-7"},
      {Format("%g", 0.0001), "0.0001"},
      {Format("%e", 1.5), "1.50000000000000E+000"},
      {Format("%x", 255), "FF"},
      {Format("%x", -1), "FFFFFFFF"},
      {Format("%.4x", 10u), "000A"},
      {Format("%n", 1234567.891), "1,234,567.89"},
      {Format("%1:s%0:s", "a", "b"), "ba"},
      {Format("%*d", 4, 5), "   5"},
      {Format("100%%"), "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected);
}

TEST(OstrelSysUtils, FormatErrors) {
  EXPECT_THROW(Format("abc %"), EConvertError);
  EXPECT_THROW(Format("%d"), EConvertError);
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 1), EConvertError);
  EXPECT_THROW(Format("%q", 1), EConvertError);
  try {
    Format("%d %", 1);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d %' invalid or incompatible with argument");
  }
}

TEST(OstrelSysUtils, NumbersIgnoreTheProcessLocale) {
  // A comma locale must not change '.' in either direction.
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  EXPECT_EQ(Format("%f", 1.5), "1.50");
  EXPECT_EQ(FloatToStr(0.25), "0.25");
  EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
  std::setlocale(LC_ALL, saved.c_str());
  (void)haveComma;
}

TEST(OstrelSysUtils, FloatTextTable) {
  struct Case { const char* Text; bool Ok; double Value; };
  const Case cases[] = {
      {"1.5", true, 1.5}, {" -2.25 ", true, -2.25}, {"+3", true, 3}, {".5", true, 0.5},
      {"1e3", true, 1000}, {"1E-2", true, 0.01}, {"1,5", false, 0}, {"", false, 0},
      {"1.", true, 1}, {"e5", false, 0}, {"1e", false, 0}, {"abc", false, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(TryStrToFloat(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
    }
  }
  double ignored = 0;
  EXPECT_FALSE(TryStrToFloat(std::string(256, '1'), ignored));
  try {
    StrToFloat("1,5");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'1,5' is not a valid floating point value");
  }
  EXPECT_EQ(FloatToStr(-0.5), "-0.5");
  EXPECT_EQ(FloatToStr(100), "100");
  EXPECT_EQ(FloatToStr(1.0 / 3.0), "0.333333333333333");
}

TEST(OstrelSysUtils, IntegerText) {
  EXPECT_EQ(StrToInt("-12"), -12);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_THROW(StrToInt("12a"), EConvertError);
  EXPECT_THROW(StrToInt("99999999999"), EConvertError);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
}

TEST(OstrelClasses, ListIndexErrors) {
  TList<int> l;
  l.Add(1);
  EXPECT_THROW(l[1], EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
  try {
    l[5];
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index (5) out of bounds");
    EXPECT_STREQ(e.ClassName(), "EListError");
  }
}

TEST(OstrelClasses, StreamsShortReadsAndErrors) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(0);
  char buf[8];
  EXPECT_EQ(m.Read(buf, 8), 3);
  EXPECT_EQ(m.Read(buf, 8), 0);
  m.SetPosition(1);
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  TStringStream s("hello");
  EXPECT_EQ(s.ReadString(3), "hel");
  EXPECT_EQ(s.Size(), 5);
  EXPECT_THROW(TFileStream("/nonexistent/dir/x", fmOpenRead), EFOpenError);
}

// A mapped file reads as the file; writes change the stream, never the file, also once the
// stream grew out of the mapping; what cannot be mapped gives null.
TEST(OstrelClasses, MappedFileStream) {
  const std::string name = std::filesystem::temp_directory_path().string() + "/ostrel-mapped-" +
                           std::to_string(getpid()) + ".bin";
  std::string contents(200000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = char(i * 7 + i / 251);
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(contents.data(), int64_t(contents.size()));
  }
  auto fileText = [&] {
    TFileStream f(name, fmOpenRead);
    std::string text(size_t(f.Size()), '\0');
    f.ReadBuffer(text.data(), f.Size());
    return text;
  };
  {
    TFileStream f(name, fmOpenRead);
    std::unique_ptr<TMappedFileStream> m = TMappedFileStream::Map(f.Handle());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Is<TMemoryStream>());
    EXPECT_EQ(m->Size(), int64_t(contents.size()));
    EXPECT_EQ(m->Position(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Memory()), contents.size()), contents);
    char buf[5];
    m->SetPosition(1000);
    m->ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), contents.substr(1000, 5));
    // In place, then beyond the mapping.
    m->SetPosition(10);
    m->WriteBuffer("XYZ", 3);
    m->SetPosition(m->Size());
    m->WriteBuffer("tail", 4);
    std::string expected = contents;
    expected.replace(10, 3, "XYZ");
    expected += "tail";
    ASSERT_EQ(m->Size(), int64_t(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Memory()), expected.size()), expected);
    m->Clear();
    EXPECT_EQ(m->Size(), 0);
  }
  EXPECT_EQ(fileText(), contents);
  {
    TFileStream f(name, fmOpenRead);
    std::unique_ptr<TMappedFileStream> m = TMappedFileStream::Map(f.Handle());
    ASSERT_TRUE(m);
    m->SetSize(3);  // shrinking stays in the mapping
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Memory()), 3), contents.substr(0, 3));
  }
  {
    TFileStream empty(name, fmCreate);
    EXPECT_FALSE(TMappedFileStream::Map(empty.Handle()));
  }
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(TMappedFileStream::Map(pipeEnds[0]));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  std::filesystem::remove(name);
}

TEST(OstrelClasses, StringListTextAndValues) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], "d");
  l.SetText("x\n");
  EXPECT_EQ(l.Count(), 1);
  l.SetValue("key", "v");
  EXPECT_EQ(l.Values("KEY"), "v");
  l.SetCommaText("a,\"b c\",d");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l[1], "b c");
  EXPECT_EQ(l.CommaText(), "a,\"b c\",d");
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add("b");
  sorted.Add("a");
  sorted.Add("B");
  EXPECT_EQ(sorted.Count(), 2);
  EXPECT_EQ(sorted[0], "a");
}

namespace {
struct TListener : TObject {
  int Calls = 0;
  void OnEvent(TObject*) { ++Calls; }
  void Other(TObject*) {}
};
class TWatching : public TComponent {
public:
  using TComponent::TComponent;
  TComponent* Watched = nullptr;
protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == Watched) Watched = nullptr;
  }
};
}  // namespace

TEST(OstrelClasses, MethodsCompareByValue) {
  TListener a, b;
  TNotifyEvent e1 = MakeMethod(&a, &TListener::OnEvent);
  EXPECT_TRUE(e1 == MakeMethod(&a, &TListener::OnEvent));
  EXPECT_FALSE(e1 == MakeMethod(&b, &TListener::OnEvent));
  EXPECT_FALSE(e1 == MakeMethod(&a, &TListener::Other));
  e1(nullptr);
  EXPECT_EQ(a.Calls, 1);
  TNotifyEvent none;
  EXPECT_FALSE(none.Assigned());
}

TEST(OstrelClasses, ComponentOwnershipAndFreeNotification) {
  auto* owner = new TComponent(nullptr);
  auto* child = new TComponent(owner);
  child->SetNameProperty("Child");
  EXPECT_EQ(owner->FindComponent("child"), child);
  EXPECT_THROW((new TComponent(owner))->SetNameProperty("Child"), EComponentError);
  EXPECT_THROW(child->SetNameProperty("1bad"), EComponentError);
  TWatching watcher(nullptr);
  watcher.Watched = child;
  watcher.FreeNotification(child);
  delete child;
  EXPECT_EQ(watcher.Watched, nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;  // frees the remaining owned component

  TComponentList list;
  auto* c = new TComponent(nullptr);
  list.Add(c);
  EXPECT_EQ(list.Count(), 1);
  delete c;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_STREQ(watcher.ClassName(), "TComponent");
  EXPECT_TRUE(TMemoryStream::StaticClass().InheritsFrom(TStream::StaticClass()));
  std::unique_ptr<TObject> made(TComponent::StaticClass().Create(nullptr));
  EXPECT_TRUE(made->Is<TComponent>());
}
