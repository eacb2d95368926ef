#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OstrelFifoWatchdog.h"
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

// Reading takes regular files only, symbolic links followed: a FIFO (which would block open()
// until a writer comes), a device or a socket is refused at once, naming what it is.
TEST(OstrelClasses, FileStreamReadsRegularFilesOnly) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/ostrel-nonregular-" +
                          std::to_string(getpid());
  std::filesystem::create_directory(dir);
  {
    test_support::TFifoWatchdog fifo(dir + "/fifo.x3d");
    std::filesystem::create_symlink(fifo.Name, dir + "/link-to-fifo.x3d");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketName = dir + "/socket";
    ASSERT_LT(socketName.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketName.c_str(), socketName.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    {
      TFileStream f(dir + "/regular.txt", fmCreate);
      f.WriteBuffer("text", 4);
    }
    std::filesystem::create_symlink(dir + "/regular.txt", dir + "/link-to-regular.txt");

    struct TCase {
      std::string Name, Kind;
    };
    const TCase refused[] = {{fifo.Name, "a FIFO (named pipe)"},
                             {dir + "/link-to-fifo.x3d", "a FIFO (named pipe)"},
                             {"/dev/null", "a character device"},
                             {socketName, "a socket"}};
    for (const TCase& c : refused) {
      SCOPED_TRACE(c.Name);
      try {
        TFileStream f(c.Name, fmOpenRead);
        ADD_FAILURE() << "opened";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + c.Name + "\". Not a regular file: it is " + c.Kind);
      }
    }
    TFileStream linked(dir + "/link-to-regular.txt", fmOpenRead);
    char text[8];
    EXPECT_EQ(linked.Read(text, sizeof(text)), 4);
    EXPECT_EQ(std::string(text, 4), "text");
    // Reads of a regular file block as usual: the descriptor keeps no O_NONBLOCK.
    EXPECT_EQ(fcntl(linked.Handle(), F_GETFL) & O_NONBLOCK, 0);
    close(sock);
  }
  std::filesystem::remove_all(dir);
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
    std::unique_ptr<TMappedFileStream> m = TMappedFileStream::Map(f.Handle(), name);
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
    std::unique_ptr<TMappedFileStream> m = TMappedFileStream::Map(f.Handle(), name);
    ASSERT_TRUE(m);
    m->SetSize(3);  // shrinking stays in the mapping
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Memory()), 3), contents.substr(0, 3));
  }
  {
    TFileStream empty(name, fmCreate);
    EXPECT_FALSE(TMappedFileStream::Map(empty.Handle(), name));
  }
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(TMappedFileStream::Map(pipeEnds[0], "pipe"));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  std::filesystem::remove(name);
}

namespace {

// A temporary file of patterned bytes, removed at the end. Cut shortens it through a
// descriptor of its own, as another program would.
struct TCutFile {
  explicit TCutFile(size_t size) {
    static int counter = 0;
    Name = std::filesystem::temp_directory_path().string() + "/ostrel-cut-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + ".bin";
    Contents.resize(size);
    for (size_t i = 0; i < size; ++i) Contents[i] = char('a' + i % 23);
    TFileStream f(Name, fmCreate);
    f.WriteBuffer(Contents.data(), int64_t(size));
  }
  ~TCutFile() { std::filesystem::remove(Name); }
  std::unique_ptr<TMappedFileStream> Map() const {
    TFileStream f(Name, fmOpenRead);
    return TMappedFileStream::Map(f.Handle(), Name);
  }
  void Cut(off_t size) const {
    const int fd = open(Name.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  std::string Message() const { return "File \"" + Name + "\" changed while it was being read"; }
  std::string Name, Contents;
};

std::string ReadErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EReadError& e) {
    return e.Message();
  }
  return "no EReadError";
}

}  // namespace

// A mapped file cut short by someone else: what it still holds reads as before; touching a
// page past its new end reads zeros instead of killing the process and marks the stream, whose
// reads then raise the read error naming the file, also once it grew out of the mapping.
TEST(OstrelClasses, MappedFileCutShort) {
  TCutFile file(256 * 1024);
  std::unique_ptr<TMappedFileStream> m = file.Map();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FileName(), file.Name);
  file.Cut(5000);
  char head[4096];
  m->ReadBuffer(head, sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), file.Contents.substr(0, sizeof head));
  EXPECT_FALSE(m->Damaged());
  EXPECT_NO_THROW(CheckStreamIntact(*m));
  const volatile uint8_t* bytes = m->Memory();
  EXPECT_EQ(bytes[200000], 0);
  EXPECT_EQ(bytes[200001], 0);
  EXPECT_TRUE(m->Damaged());
  m->SetPosition(0);
  EXPECT_EQ(ReadErrorOf([&] { m->Read(head, 10); }), file.Message());
  EXPECT_EQ(ReadErrorOf([&] { CheckStreamIntact(*m); }), file.Message());
  TMemoryStream copy;
  EXPECT_EQ(ReadErrorOf([&] { m->SaveToStream(copy); }), file.Message());
  m->SetSize(m->Size() + 10);  // copies the rest of the pages out of the mapping
  EXPECT_TRUE(m->Damaged());
  EXPECT_EQ(ReadErrorOf([&] { m->Read(head, 1); }), file.Message());
  m.reset();

  // A read that runs over the new end raises at once; a new mapping sees the new size.
  TCutFile other(300000);
  m = other.Map();
  ASSERT_TRUE(m);
  other.Cut(70000);
  std::string all(other.Contents.size(), '\0');
  EXPECT_EQ(ReadErrorOf([&] { m->ReadBuffer(all.data(), int64_t(all.size())); }), other.Message());
  m = other.Map();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Size(), 70000);
  all.resize(70000);
  m->ReadBuffer(all.data(), 70000);
  EXPECT_EQ(all, other.Contents.substr(0, 70000));
  EXPECT_FALSE(m->Damaged());
}

// The guard follows a fixed number of mappings: beyond them Map gives null (the caller reads
// the file), and a released mapping makes room again.
TEST(OstrelClasses, MappingsBeyondTheGuardsTableAreRead) {
  TCutFile file(8192);
  std::vector<std::unique_ptr<TMappedFileStream>> held;
  while (held.size() < 100000) {
    std::unique_ptr<TMappedFileStream> m = file.Map();
    if (!m) break;
    held.push_back(std::move(m));
  }
  EXPECT_GE(held.size(), 16u);
  EXPECT_LT(held.size(), 100000u);
  held.pop_back();
  std::unique_ptr<TMappedFileStream> again = file.Map();
  ASSERT_TRUE(again);
  file.Cut(0);
  EXPECT_EQ(again->Memory()[5000], 0);
  EXPECT_TRUE(again->Damaged());
  EXPECT_FALSE(held.front()->Damaged());  // untouched pages tell nothing
}

namespace {

// What the tests of the guard's way to the handler before it install first.
enum class TPreviousBusHandler { phSigInfo, phPlain, phDefault, phIgnore };

std::atomic<uintptr_t> GForeignPage{0};
std::atomic<int> GForeignFaults{0};

void ZeroPageAt(uintptr_t address) {
  const uintptr_t page = address & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
  mmap(reinterpret_cast<void*>(page), size_t(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

void SigInfoBusHandler(int, siginfo_t* info, void*) {
  if (reinterpret_cast<uintptr_t>(info->si_addr) == GForeignPage.load()) GForeignFaults.fetch_add(1);
  ZeroPageAt(reinterpret_cast<uintptr_t>(info->si_addr));
}

void PlainBusHandler(int) {
  GForeignFaults.fetch_add(1);
  ZeroPageAt(GForeignPage.load());
}

// In a process of its own: installs `previous`, maps a file through the guard, optionally
// sends itself SIGBUS, then touches a page past the end of a mapping of its own whose file it
// cut short. Exits 0 when the previous handler saw that one fault and the guarded mapping,
// cut short too, still read zeros without reaching it; 1 to 3 tell which check failed.
[[noreturn]] void TouchForeignMapping(TPreviousBusHandler previous, bool sendFirst) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  switch (previous) {
    case TPreviousBusHandler::phSigInfo:
      action.sa_sigaction = &SigInfoBusHandler;
      action.sa_flags = SA_SIGINFO;
      break;
    case TPreviousBusHandler::phPlain: action.sa_handler = &PlainBusHandler; break;
    case TPreviousBusHandler::phDefault: action.sa_handler = SIG_DFL; break;
    case TPreviousBusHandler::phIgnore: action.sa_handler = SIG_IGN; break;
  }
  sigaction(SIGBUS, &action, nullptr);

  TCutFile guarded(128 * 1024), foreign(3 * size_t(sysconf(_SC_PAGESIZE)));
  std::unique_ptr<TMappedFileStream> m = guarded.Map();
  if (!m) _exit(1);
  guarded.Cut(0);
  std::filesystem::remove(guarded.Name);  // the process may end without destructors
  const volatile uint8_t* bytes = m->Memory();
  if (bytes[70000] != 0 || !m->Damaged() || GForeignFaults.load() != 0) _exit(2);

  const int fd = open(foreign.Name.c_str(), O_RDONLY | O_CLOEXEC);
  auto* p = static_cast<volatile uint8_t*>(mmap(nullptr, foreign.Contents.size(), PROT_READ, MAP_PRIVATE, fd, 0));
  close(fd);
  foreign.Cut(0);
  std::filesystem::remove(foreign.Name);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  GForeignPage = reinterpret_cast<uintptr_t>(p + page);
  if (sendFirst) {
    raise(SIGBUS);
    fprintf(stderr, "sent SIGBUS passed\n");
  }
  const uint8_t value = p[page];
  _exit(value == 0 && GForeignFaults.load() == 1 ? 0 : 3);
}

}  // namespace

// A SIGBUS outside the guarded mappings reaches the handler that was there before the guard,
// or takes the default action it would have taken.
TEST(OstrelClasses, ForeignBusSignalsGoToThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using enum TPreviousBusHandler;
  EXPECT_EXIT(TouchForeignMapping(phSigInfo, false), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TouchForeignMapping(phPlain, false), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TouchForeignMapping(phDefault, false), testing::KilledBySignal(SIGBUS), "");
  // A sent signal with the default action ends the process as well.
  EXPECT_EXIT(TouchForeignMapping(phDefault, true), testing::KilledBySignal(SIGBUS), "^$");
  // Ignored, a sent signal stays ignored; a fault cannot be.
  EXPECT_EXIT(TouchForeignMapping(phIgnore, true), testing::KilledBySignal(SIGBUS), "sent SIGBUS passed");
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

// A link between an owner and its component goes away on both sides when the component moves
// to another owner: freeing the old owner first, then the component, touches no freed memory.
TEST(OstrelClasses, MovedComponentKeepsNoHalfLinkToItsOldOwner) {
  auto* oldOwner = new TComponent(nullptr);
  auto newOwner = std::make_unique<TComponent>(nullptr);
  auto* moved = new TComponent(oldOwner);
  oldOwner->FreeNotification(moved);
  newOwner->InsertComponent(moved);
  delete oldOwner;
  newOwner.reset();  // frees `moved`, which must not notify the freed old owner
}

// Many links on one component: each is made and dropped once, in any order, and every
// watcher still hears of the free exactly once.
TEST(OstrelClasses, ManyFreeNotificationLinks) {
  auto watched = std::make_unique<TComponent>(nullptr);
  std::vector<std::unique_ptr<TWatching>> watchers;
  for (int i = 0; i < 200; ++i) {
    watchers.push_back(std::make_unique<TWatching>(nullptr));
    watchers.back()->Watched = watched.get();
    watchers.back()->FreeNotification(watched.get());
    watchers.back()->FreeNotification(watched.get());  // a second link request changes nothing
  }
  // Drop every third link, from the middle outwards, then free some watchers outright.
  for (int i = 0; i < 200; i += 3) watchers[i]->RemoveFreeNotification(watched.get());
  for (int i = 1; i < 200; i += 7) watchers[i].reset();
  watched.reset();
  for (int i = 0; i < 200; ++i) {
    if (!watchers[i]) continue;
    if (i % 3 == 0) EXPECT_NE(watchers[i]->Watched, nullptr) << i;  // unlinked: not told
    else EXPECT_EQ(watchers[i]->Watched, nullptr) << i;
  }
}

namespace {
class TMemoBase : public TObject {
  OSTREL_CLASS(TMemoBase, TObject)
};
class TMemoChild : public TMemoBase {
  OSTREL_CLASS(TMemoChild, TMemoBase)
};
class TMemoOther : public TObject {
  OSTREL_CLASS(TMemoOther, TObject)
};
}  // namespace

// A class memo answers as its computation does, computes once per class while its slot is
// kept, and works an answer out again when another class took the slot or after Clear.
TEST(OstrelClasses, ClassMemoAnswersPerClass) {
  std::vector<std::string> computed;
  auto depth = [&computed](const TClassInfo& c) {
    computed.push_back(c.Name);
    int result = 0;
    for (const TClassInfo* p = c.Parent; p; p = p->Parent) ++result;
    return result;
  };
  const TClassInfo* classes[] = {&TObject::StaticClass(), &TMemoBase::StaticClass(), &TMemoChild::StaticClass(),
                                 &TMemoOther::StaticClass()};
  const int depths[] = {0, 1, 2, 1};

  TClassMemo<int> memo;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < std::size(classes); ++i) EXPECT_EQ(memo.Get(*classes[i], depth), depths[i]) << i;
  // Asked again at once, a class is answered from its slot.
  for (size_t i = 0; i < std::size(classes); ++i) {
    memo.Get(*classes[i], depth);
    computed.clear();
    EXPECT_EQ(memo.Get(*classes[i], depth), depths[i]) << i;
    EXPECT_TRUE(computed.empty()) << i;
  }
  memo.Clear();
  computed.clear();
  EXPECT_EQ(memo.Get(TMemoChild::StaticClass(), depth), 2);
  EXPECT_EQ(computed, std::vector<std::string>{"TMemoChild"});

  // One slot: every class takes it from the one before, and each answer stays its own.
  TClassMemo<int, 1> single;
  computed.clear();
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(classes); ++i) EXPECT_EQ(single.Get(*classes[i], depth), depths[i]) << i;
  EXPECT_EQ(computed.size(), 8u);
  computed.clear();
  EXPECT_EQ(single.Get(TMemoOther::StaticClass(), depth), 1);
  EXPECT_EQ(single.Get(TMemoOther::StaticClass(), depth), 1);
  EXPECT_EQ(computed, std::vector<std::string>{});
}
