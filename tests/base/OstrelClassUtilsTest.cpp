/*
 * Checks stream, string-list, event-list, component, container and stack-trace routines with
 * GoogleTest cases. Most cases walk a table of inputs and expected results, and build fresh
 * objects for each row so that rows do not influence one another. Small helper classes record what
 * the code under test asks of them, and expected errors are compared as class name plus message.
 * The vector-scan switch and the standard streams are shared by the whole process, so the tests
 * that change them set them back or finalize them at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "base/OstrelClassUtils.h"

using namespace ostrel;

namespace {

// Runs `f` and returns "ClassName: message" of the engine exception it raises.
std::string Raised(const std::function<void()>& f) {
  // Only Exception and its descendants become text here; any other type passes through to
  // GoogleTest, which reports it as a failure of the test.
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  // An ordinary result, so a call that raises nothing shows up as a readable mismatch in the
  // caller's comparison.
  return "nothing raised";
}

// A memory stream that logs the counts asked of Read.
class TSpyStream : public TMemoryStream {
public:
  explicit TSpyStream(std::string_view data) { MemoryStreamFromString(*this, data); }
  int64_t Read(void* buffer, int64_t count) override {
    // Logs the count asked for, before the read, not the count delivered: a request for 16 that
    // yields 5 bytes is logged as 16.
    Asked.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  std::vector<int64_t> Asked;
};

// Line and column after consuming `text`, counted one byte at a time.
std::pair<int64_t, int64_t> ReferenceLineColumn(std::string_view text) {
  int64_t line = 1, column = 1;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c == '\r') {
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBufferedReadStream

TEST(OstrelClassUtilsBufferedReadStream, LineAndColumnByEveryWayOfReading) {
  enum TWay { ByReadChar, ByRead, ByReadUpto };
  struct Case {
    std::string Text;
    // Bytes taken before the checks. Rows that use ByReadUpto must give the full length of the
    // text, because an empty set of ending characters cannot stop earlier.
    size_t Consumed;
    TWay Way;
    int64_t Line, Column;
  };
  const Case cases[] = {
      {"a\r\nb", 4, ByReadChar, 2, 2},
      {"a\r\nb", 4, ByRead, 2, 2},
      {"a\r\nb", 4, ByReadUpto, 2, 2},
      {"a\r\nb", 2, ByReadChar, 1, 1},
      {"a\r\nb", 2, ByRead, 1, 1},
      {"ab\rcd", 5, ByReadUpto, 1, 3},
      {"\n\n\nxyz", 6, ByRead, 4, 4},
      {"abc", 0, ByRead, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text) + " way " + std::to_string(c.Way));
    TBufferedReadStream s(MemoryStreamFromString(c.Text).release(), true, 16);
    // Sized in advance, so the ReadChar loop makes exactly Consumed calls and Read is asked for
    // exactly that many bytes; the row with 0 checks that nothing moves.
    std::string got(c.Consumed, '\0');
    if (c.Way == ByReadChar) {
      for (char& ch : got) ch = static_cast<char>(s.ReadChar());
    } else if (c.Way == ByRead) {
      EXPECT_EQ(s.Read(got.data(), static_cast<int64_t>(got.size())), int64_t(c.Consumed));
    } else {
      got = s.ReadUpto(TSetOfChars{});  // nothing ends it: the whole text
    }
    EXPECT_EQ(got, c.Text.substr(0, c.Consumed));
    EXPECT_EQ(s.Line(), c.Line);
    EXPECT_EQ(s.Column(), c.Column);
    EXPECT_EQ(s.Position(), int64_t(c.Consumed));
  }
}

// A mapped file read in place and cut short meanwhile: the zeros of the lost pages never pass
// as text; the next refill raises the mapping's read error, however the bytes are taken.
TEST(OstrelClassUtilsBufferedReadStream, MappedSourceCutShort) {
  // The process id keeps test processes that run at the same time from cutting each other's file.
  const std::string name = std::filesystem::temp_directory_path().string() + "/ostrel-buffered-cut-" +
                           std::to_string(getpid()) + ".txt";
  std::string text;
  while (text.size() < 300000) text += "line " + std::to_string(text.size()) + "\n";
  enum TWay { ByReadChar, ByRead, ByReadUpto };
  for (TWay way : {ByReadChar, ByRead, ByReadUpto}) {
    SCOPED_TRACE(way);
    {
      // Written anew for each way of reading, because the previous round left the file cut to 1000
      // bytes. The inner block closes it before it is opened for mapping.
      TFileStream f(name, fmCreate);
      f.WriteBuffer(text.data(), int64_t(text.size()));
    }
    std::unique_ptr<TMappedFileStream> mapped;
    {
      TFileStream f(name, fmOpenRead);
      // The mapping must outlive this file stream, which closes its handle at the end of the
      // block; a POSIX mapping stays valid after its descriptor is closed.
      mapped = TMappedFileStream::Map(f.Handle(), name);
    }
    ASSERT_TRUE(mapped);
    TBufferedReadStream s(mapped.release(), true, 65536);
    // The first read happens before the cut, so the reader already holds a buffer of good text
    // when the file shrinks.
    EXPECT_EQ(s.ReadUpto({'\n'}), "line 0");
    ASSERT_EQ(truncate(name.c_str(), 1000), 0);
    EXPECT_EQ(Raised([&] {
                std::string got;
                char piece[1000];
                // Each branch would read to the end of the text, so each has to cross the cut. In
                // the last one ReadChar takes the line break at which ReadUptoInto stops; without
                // it the loop would stay on that byte and get empty strings forever.
                if (way == ByReadChar)
                  while (s.ReadChar() >= 0) {}
                else if (way == ByRead)
                  while (s.Read(piece, sizeof piece) > 0) {}
                else
                  while (s.PeekChar() >= 0) s.ReadUptoInto({'\n'}, got), s.ReadChar();
              }),
              "EReadError: File \"" + name + "\" changed while it was being read");
  }
  std::filesystem::remove(name);
}

TEST(OstrelClassUtilsBufferedReadStream, ReadUptoCases) {
  struct Case {
    std::string Text;
    TSetOfChars Ending;
    std::string Result;
    int NextPeek;
  };
  const Case cases[] = {
      {"abc def", {' '}, "abc", ' '},
      {"abcdef", {' '}, "abcdef", -1},
      {"", {' '}, "", -1},
      {" x", {' '}, "", ' '},
      {"ab\ncd", {' ', '\n'}, "ab", '\n'},
      {"key=1;", TSetOfChars::Of("=;"), "key", '='},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text));
    // With a buffer of 4 bytes, "abcdef" has to be put together from two refills.
    TBufferedReadStream s(MemoryStreamFromString(c.Text).release(), true, 4);
    EXPECT_EQ(s.ReadUpto(c.Ending), c.Result);
    EXPECT_EQ(s.PeekChar(), c.NextPeek);
    // The ending byte is left unread: the position equals the length of the result, and PeekChar
    // still shows that byte, or -1 when the text ran out first.
    EXPECT_EQ(s.Position(), int64_t(c.Result.size()));
    // The filling form replaces what the string held.
    TBufferedReadStream again(MemoryStreamFromString(c.Text).release(), true, 4);
    std::string into = "stale";
    again.ReadUptoInto(c.Ending, into);
    EXPECT_EQ(into, c.Result);
  }
}

// Mixed reading over many buffer boundaries must deliver the text unchanged and count lines
// and columns exactly as byte-by-byte counting does.
TEST(OstrelClassUtilsBufferedReadStream, MixedReadingAcrossBufferBoundaries) {
  // Dense separators, then long runs between them (runs longer than a vector step).
  std::mt19937 random(7);
  // Six characters; the index is taken modulo 6, so the terminating zero of the literal is not
  // drawn. The fixed seed gives the same text on each run.
  const char alphabet[] = "ab \r\n;";
  std::string text(6000, ' ');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = i < 3000 || random() % 40 == 0 ? alphabet[random() % 6] : 'a';
  // One, two, three and more members, with and without LF and CR among them.
  const TSetOfChars sets[] = {{'\n'}, {';'}, {'\r', '\n'}, {' ', ';'}, TSetOfChars::Of("ab;"),
                              TSetOfChars::Of(" ;\rb")};
  // Must equal the number of entries in sets, since it bounds the index in the steps below.
  const int setCount = 6;
  for (bool vector : {true, false}) {
    TBufferedReadStream::SetVectorScanEnabled(vector);
    // Size 1 refills for every byte, 3 and 16 put boundaries inside many runs, and 1 << 20 holds
    // all 6000 bytes at once.
    for (uint32_t bufferSize : {1u, 3u, 16u, 1u << 20}) {
      SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << " vector " << vector);
      TBufferedReadStream s(MemoryStreamFromString(text).release(), true, bufferSize);
      std::string got;
      // PeekChar consumes nothing, so it can serve as the end test. ReadUpto may return an empty
      // string when the next byte is in its set; the ReadChar and Read steps take at least one
      // byte in each round of four, so the loop ends.
      for (int step = 0; s.PeekChar() != -1; ++step) {
        switch (step % 4) {
          case 0: got += s.ReadUpto(sets[(step / 4) % setCount]); break;
          case 1: got += static_cast<char>(s.ReadChar()); break;
          case 2: {
            char buf[7];
            // The count asked for is 1 to 7 and so fits buf; step 2 asks for 3 and step 6 for 7.
            // Only the returned count is appended, because the last read can come up short.
            got.append(buf, static_cast<size_t>(s.Read(buf, 1 + step % 7)));
            break;
          }
          // Uses the set after the one in step 0 of the same round, so one round mixes two sets:
          // step 4 uses entry 1 and step 7 uses entry 2.
          default: got += s.ReadUpto(sets[(step / 4 + 1) % setCount]); break;
        }
        // Compared after every step with a count over everything read so far, so a mismatch names
        // the first step that went wrong.
        ASSERT_EQ(std::make_pair(s.Line(), s.Column()), ReferenceLineColumn(got)) << "step " << step;
      }
      EXPECT_EQ(got, text);
      EXPECT_EQ(s.ReadChar(), -1);
      EXPECT_EQ(s.Position(), int64_t(text.size()));
    }
    // One run of several KiB with line breaks deep inside.
    const std::string longRun = std::string(5000, 'a') + "\n" + std::string(5000, 'b') + "\r" +
                                std::string(5000, 'c');
    // Neither set occurs in the text, so one call has to return all 15002 bytes. One set has a
    // single member, the other has four.
    for (const TSetOfChars& set : {TSetOfChars{';'}, TSetOfChars::Of(";,.!")}) {
      TBufferedReadStream s(MemoryStreamFromString(longRun).release(), true);
      EXPECT_EQ(s.ReadUpto(set), longRun);
      EXPECT_EQ(s.Line(), 2);
      EXPECT_EQ(s.Column(), 5001);
    }
  }
  // The switch is static and applies to every reader, so it must be on again for the tests that
  // follow.
  TBufferedReadStream::SetVectorScanEnabled(true);
}

// The ending byte and line breaks before it at every offset of the first 160 bytes of a run
// (across the vector steps of every width and their ends), with the line and column after it.
TEST(OstrelClassUtilsBufferedReadStream, ReadUptoFindsEndsAndBreaksAtEveryOffset) {
  struct TCase {
    TSetOfChars Ending;
    char Member;
  };
  const TCase cases[] = {{{';'}, ';'}, {{'\n'}, '\n'}, {{'\r'}, '\r'}, {TSetOfChars::Of(";,\n"), ','},
                         {TSetOfChars::Of(";,\r"), ';'}};
  for (bool vector : {true, false}) {
    TBufferedReadStream::SetVectorScanEnabled(vector);
    for (const TCase& c : cases)
      for (size_t end = 0; end < 160; ++end)
        for (size_t lf : {size_t(0), end / 3, end / 2 + 1, end > 0 ? end - 1 : 0, size_t(70)})
          for (size_t cr : {size_t(1), end / 4 + 2, end > 0 ? end - 1 : 0, size_t(33)}) {
            // The 39 filler bytes after the ending byte let a scan in wide steps run past it with
            // text still there, so it must pick the right byte within a step.
            std::string text(end + 40, 'x');
            // Breaks inside the run only where they are not members of the set.
            if (lf < end && !c.Ending.Contains('\n')) text[lf] = '\n';
            // The test against end keeps the index inside the run and drops offsets that do not
            // fit. For end 12, carriage returns go to 1, 5 and 11, while 33 is left out. Where
            // both offsets are equal, the carriage return replaces the line feed.
            if (cr < end && !c.Ending.Contains('\r')) text[cr] = '\r';
            text[end] = c.Member;
            const std::string before = text.substr(0, end);
            TBufferedReadStream s(MemoryStreamFromString(text).release(), true);
            ASSERT_EQ(s.ReadUpto(c.Ending), before) << "end " << end << " lf " << lf << " cr " << cr;
            // Only the text before the ending byte is counted, because ReadUpto has not consumed
            // that byte, even when it is itself a line break.
            ASSERT_EQ(std::make_pair(s.Line(), s.Column()), ReferenceLineColumn(before))
                << "end " << end << " lf " << lf << " cr " << cr << " vector " << vector;
            // Shows that the scan stopped on the member itself and not merely after the right
            // number of bytes.
            ASSERT_EQ(s.PeekChar(), static_cast<unsigned char>(c.Member));
          }
  }
  TBufferedReadStream::SetVectorScanEnabled(true);
}

// A memory stream is read where its bytes lie; its position moves as if it had been read a
// buffer at a time.
TEST(OstrelClassUtilsBufferedReadStream, MemorySourceReadInPlace) {
  std::string data;
  for (int i = 0; i < 40; ++i) data += char('a' + i % 26);
  std::unique_ptr<TMemoryStream> source = MemoryStreamFromString(data);
  // The reader does not own the source here, so the test can go on asking the source for its
  // position.
  TBufferedReadStream s(source.get(), false, 16);
  EXPECT_EQ(s.ReadChar(), 'a');
  // One byte was read, but the source has moved on by a whole buffer of 16.
  EXPECT_EQ(source->Position(), 16);
  // The 'x' is at index 23, in the second buffer, so the source now stands at 32 although the
  // reader stands at 23.
  EXPECT_EQ(s.ReadUpto(TSetOfChars{'x'}), data.substr(1, 22));
  EXPECT_EQ(source->Position(), 32);
  char buf[32];
  // From index 23 only 17 of the 40 bytes are left: 9 in the current buffer and 8 beyond it. The
  // count returned is what there was, not an error.
  EXPECT_EQ(s.Read(buf, 32), 17);
  EXPECT_EQ(std::string(buf, 17), data.substr(23));
  EXPECT_EQ(s.ReadChar(), -1);
  EXPECT_EQ(source->Position(), 40);
  TMemoryStream empty;
  TBufferedReadStream e(&empty, false, 16);
  EXPECT_EQ(e.Read(buf, 4), 0);
  EXPECT_EQ(e.PeekChar(), -1);
}

TEST(OstrelClassUtilsBufferedReadStream, ShortReadsAndBufferBypass) {
  // 3 bytes left in a 16-byte buffer, 5 more in the source: asking 10 gives 8 from one refill.
  {
    TSpyStream source(std::string(16, 'a') + "bbbbb");
    TBufferedReadStream s(&source, false, 16);
    char buf[32];
    ASSERT_EQ(s.Read(buf, 13), 13);
    EXPECT_EQ(s.Read(buf, 10), 8);
    EXPECT_EQ(std::string(buf, 8), "aaabbbbb");
    // Two requests in all: the first fill, then one refill that asks for 16 and gets 5. Checked
    // before the reads at the end of the data, which may ask the source again.
    EXPECT_EQ(source.Asked, (std::vector<int64_t>{16, 16}));
    EXPECT_EQ(s.Read(buf, 10), 0);
    // A negative count reads nothing and leaves the position at 21.
    EXPECT_EQ(s.Read(buf, -1), 0);
    EXPECT_EQ(s.Position(), 21);
  }
  // Once the buffer is exhausted, a count of the buffer size or more goes straight to the
  // caller's memory.
  {
    std::string data;
    for (int i = 0; i < 100; ++i) data += char('A' + i % 26);
    TSpyStream source(data);
    TBufferedReadStream s(&source, false, 16);
    char buf[100];
    ASSERT_EQ(s.ReadChar(), 'A');
    ASSERT_EQ(s.Read(buf, 15), 15);  // buffer now empty
    EXPECT_EQ(s.Read(buf, 40), 40);
    EXPECT_EQ(std::string(buf, 40), data.substr(16, 40));
    // One request for 40 instead of three for 16 shows that the bytes did not pass through the
    // buffer.
    EXPECT_EQ(source.Asked, (std::vector<int64_t>{16, 40}));
    // 16 buffered and 40 direct bytes make 56, so the next refill has to start at index 56; a
    // direct read must not leave old buffer contents to be served again.
    EXPECT_EQ(s.PeekChar(), data[56]);
  }
}

TEST(OstrelClassUtilsBufferedReadStream, RefusesWhatAPeekStreamCannotDo) {
  TMemoryStream source;
  MemoryStreamFromString(source, "hello");
  TBufferedReadStream s(&source, false, 16);
  char c = 'x';
  // The message names TPeekCharStream although the object is a TBufferedReadStream, so the
  // expected text must keep the base name.
  EXPECT_EQ(Raised([&] { s.Seek(0, TSeekOrigin::soBeginning); }),
            "EStreamNotImplementedSeek: TPeekCharStream.Seek not supported");
  EXPECT_EQ(Raised([&] { s.Write(&c, 1); }),
            "EStreamNotImplementedWrite: TPeekCharStream.Write not supported");
  EXPECT_EQ(Raised([&] { s.SetSize(1); }),
            "EStreamNotImplementedSetSize: TPeekCharStream.SetSize not supported");
  EXPECT_THROW(s.SetPosition(0), EStreamNotImplemented);
  // The size can still be asked for, unlike a change of size or position, and is that of the
  // source.
  EXPECT_EQ(s.Size(), 5);
  // With a buffer size of 0 the constructor itself raises the error.
  EXPECT_THROW(TBufferedReadStream(&source, false, 0), EInvalidArgument);
}

namespace {

// An unbuffered look-ahead stream: uses the inherited ReadUpto and position query.
class TOneByteStream : public TPeekCharStream {
public:
  using TPeekCharStream::TPeekCharStream;
  // Goes through ReadChar so that line and column are updated for each byte. At the end of the
  // source it returns the bytes it got, possibly 0.
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = 0;
    for (; n < count; ++n) {
      int c = ReadChar();
      if (c < 0) break;
      static_cast<char*>(buffer)[n] = static_cast<char>(c);
    }
    return n;
  }
  // Fetches a byte only when none is held, so repeated peeks give the same one. At the end FHave
  // stays false and the source is asked again on the next call.
  int PeekChar() override {
    if (!FHave) FHave = SourceStream()->Read(&FNext, 1) == 1;
    return FHave ? FNext : -1;
  }
  int ReadChar() override {
    int c = PeekChar();
    if (c >= 0) {
      // Clearing the flag is what consumes the byte. Line and column change here and not in
      // PeekChar, so looking ahead does not move them.
      FHave = false;
      UpdateLineColumn(static_cast<unsigned char>(c));
    }
    return c;
  }

private:
  // Unsigned, so a byte such as 0xFF comes back as 255 and cannot be mistaken for the -1 that
  // marks the end.
  unsigned char FNext = 0;
  bool FHave = false;
};

}  // namespace

TEST(OstrelClassUtilsPeekCharStream, InheritedReadUptoAndNoPosition) {
  TOneByteStream s(MemoryStreamFromString("ab\ncd efg").release(), true);
  EXPECT_EQ(s.ReadUpto({' '}), "ab\ncd");
  EXPECT_EQ(s.PeekChar(), ' ');
  EXPECT_EQ(s.Line(), 2);
  EXPECT_EQ(s.Column(), 3);
  // This class does not supply a position of its own, so the query ends in the refusal to seek.
  EXPECT_EQ(Raised([&] { s.Position(); }),
            "EStreamNotImplementedSeek: TPeekCharStream.Seek not supported");
  EXPECT_THROW(TOneByteStream(nullptr, false), EInvalidArgument);
}

// ---------------------------------------------------------------------------------------------
// Stream and string-list routines

TEST(OstrelClassUtilsStreams, ReadUptoAndReadChar) {
  TStringStream s("key=value;x");
  char ending = 0;
  // With true as the third argument the ending byte stays unread and is reported through the last
  // argument; the form with two arguments below consumes it.
  EXPECT_EQ(StreamReadUpto(s, TSetOfChars::Of("=;"), true, ending), "key");
  EXPECT_EQ(ending, '=');
  EXPECT_EQ(s.Position(), 3);  // on the ending byte
  EXPECT_EQ(StreamReadChar(s), '=');
  EXPECT_EQ(StreamReadUpto(s, {';'}), "value");
  EXPECT_EQ(s.Position(), 10);  // the ending byte consumed
  // Only "x" is left and no ';' follows, which is an error here, while the buffered reader's
  // ReadUpto returns the rest. The failed call has used up the "x", so the StreamReadChar below
  // fails as well.
  EXPECT_EQ(Raised([&] { StreamReadUpto(s, {';'}); }), "EReadError: Stream read error");
  EXPECT_EQ(Raised([&] { StreamReadChar(s); }), "EReadError: Stream read error");

  std::string long_(250, 'q');  // beyond the growth step of the result
  // The zero byte is added as a string of length 1, because a zero inside a literal would end the
  // text there and lose the tail.
  TStringStream z(long_ + std::string(1, '\0') + "tail");
  EXPECT_EQ(StreamReadZeroTerminatedString(z), long_);
  EXPECT_EQ(z.Position(), 251);
  // The remaining "tail" has no zero byte, so reaching the end of the stream counts as an error
  // and not as a shorter string.
  EXPECT_EQ(Raised([&] { StreamReadZeroTerminatedString(z); }), "EReadError: Stream read error");
}

namespace {

// Accepts at most `Limit` bytes in total.
class TFullStream : public TMemoryStream {
public:
  int64_t Limit = 3;
  int64_t Write(const void* buffer, int64_t count) override {
    // The room left is Limit minus the current size. Offered 5 bytes while empty, it takes 3 and
    // returns 3; once full it returns 0, which the copy routine has to turn into a write error.
    int64_t n = std::min(count, Limit - Size());
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }
};

}  // namespace

TEST(OstrelClassUtilsStreams, WriteCopyAndReadAll) {
  TStringStream out;
  StreamWriteString(out, "");
  StreamWriteLine(out, "ab");
  StreamWriteString(out, "c");
  EXPECT_EQ(out.DataString(), "ab\r\nc");

  std::string big(25000, 'x');
  // One different byte away from any multiple of 1000 makes a lost, repeated or swapped piece
  // visible in a text that is otherwise uniform.
  big[12345] = 'y';
  TStringStream source(big);
  TMemoryStream dest;
  // Copies 25000 bytes through a buffer of 1000. The true argument puts the destination back at
  // its start, which StreamReadAllText below relies on.
  StreamCopyAll(source, dest, true, 1000);
  EXPECT_EQ(dest.Position(), 0);
  EXPECT_EQ(StreamReadAllText(dest), big);
  // Reading starts at the current position, now the end, so a second call gives an empty text.
  EXPECT_EQ(StreamReadAllText(dest), "");

  TStringStream five("12345");
  TFullStream full;
  EXPECT_EQ(Raised([&] { StreamCopyAll(five, full); }), "EWriteError: Stream write error");
  EXPECT_THROW(StreamCopyAll(five, dest, false, 0), EInvalidArgument);
}

TEST(OstrelClassUtilsStreams, MemoryStreamFromStringHoldsExactlyTheText) {
  TMemoryStream m;
  MemoryStreamFromString(m, "a much longer old content", false);
  // A position inside the old, longer text must not matter: the new text starts at 0 and the old
  // remainder is cut off.
  m.SetPosition(4);
  MemoryStreamFromString(m, "new", false);
  // The size is passed explicitly, so the text does not need a terminating zero in the stream's
  // memory.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), m.Size()), "new");
  // With false as the last argument the position stays behind the text, at 3; the form that
  // returns a new stream starts at 0.
  EXPECT_EQ(m.Position(), 3);
  MemoryStreamFromString(m, "", true);
  EXPECT_EQ(m.Size(), 0);
  auto fresh = MemoryStreamFromString("xyz");
  EXPECT_EQ(fresh->Position(), 0);
  EXPECT_EQ(StreamReadAllText(*fresh), "xyz");
}

TEST(OstrelClassUtilsStrings, SetTextShrinkAndAdd) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  };
  const Case cases[] = {
      {"x", {"x"}},
      {"\n", {""}},  // a lone line break is one empty line, not two
      {"\r", {""}},
      {"", {}},
      {"ab", {"ab"}},
      {"a\r\nb\rc\n", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    TStringList l;
    // An entry from before shows that StringsSetText replaces the contents; for the empty text the
    // list must end up with no items.
    l.Add("old");
    StringsSetText(l, c.Text);
    EXPECT_EQ(l.ToVector(), c.Items) << testing::PrintToString(c.Text);
  }
  TStringList l;
  StringsAddArray(l, {"a", "b"});
  StringsAddArray(l, std::vector<std::string>{"c", "d"});
  StringsShrinkTo(l, 2);
  EXPECT_EQ(l.ToVector(), (std::vector<std::string>{"a", "b"}));
  // A target above the present count changes nothing; the list is not filled up.
  StringsShrinkTo(l, 5);
  EXPECT_EQ(l.Count(), 2);

  TStringListCaseSens cs;
  cs.Add("Name");
  EXPECT_EQ(cs.IndexOf("name"), -1);
  EXPECT_EQ(cs.IndexOf("Name"), 0);
}

TEST(OstrelClassUtilsStreams, StandardStreamsFollowTheDescriptors) {
  // Drops streams that an earlier test may have caused to be created, so the next request looks at
  // the descriptors afresh.
  FinalizeOstrelClassUtils();
  ASSERT_NE(StdOutStream(), nullptr);
  EXPECT_EQ(static_cast<THandleStream*>(StdErrStream())->Handle(), 2);
  // A closed descriptor gives no stream; the streams never close theirs.
  int saved = dup(STDIN_FILENO);
  // If dup failed, standard input was closed to begin with. The null check below still holds then,
  // and the test is skipped only after it.
  if (saved >= 0) close(STDIN_FILENO);
  FinalizeOstrelClassUtils();
  EXPECT_EQ(StdInStream(), nullptr);
  if (saved < 0) GTEST_SKIP() << "standard input is closed";
  // Puts the saved descriptor back on number 0 before the next streams are made; the spare copy is
  // then no longer needed.
  dup2(saved, STDIN_FILENO);
  close(saved);
  FinalizeOstrelClassUtils();
  InitializeOstrelClassUtils();
  EXPECT_NE(StdInStream(), nullptr);
  FinalizeOstrelClassUtils();
  // F_GETFD gives -1 for a closed descriptor, so this shows that finalizing left standard output
  // open.
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

// ---------------------------------------------------------------------------------------------
// TNotifyEventList

namespace {

// Handlers compare the sender's address with this object; a wrong sender adds a '?' to the log.
TObject TheSender;

struct TListener : TObject {
  TListener(char name, std::string& log, TNotifyEventList& list) : Name(name), Log(log), List(list) {}
  // Builds a new event value on each call. Removing a listener therefore relies on two values with
  // the same object and method comparing equal.
  TNotifyEvent Event() { return MakeMethod(this, &TListener::Handle); }
  void Handle(TObject* sender) {
    Log += Name;
    if (sender != &TheSender) Log += '?';
    // The list changes while it is running this very handler, after the name is logged, so the log
    // shows who was called even if the entry is gone.
    if (RemoveSelf) List.Remove(Event());
    if (Adds) List.Add(Adds->Event());
  }
  char Name;
  std::string& Log;
  TNotifyEventList& List;
  bool RemoveSelf = false;
  TListener* Adds = nullptr;
};

}  // namespace

TEST(OstrelClassUtilsNotifyEventList, ForwardAndBackwardWithChangesDuringTheRun) {
  struct Case {
    bool Backward;
    char RemovesItself;  // 0: none
    bool AAddsD;
    std::string Calls;
    int64_t CountAfter;
  };
  const Case cases[] = {
      {false, 0, false, "ABC", 3},
      {false, 'B', false, "AB", 2},  // C moves into B's index and is skipped this run
      {false, 'C', false, "ABC", 2},
      {false, 0, true, "ABC", 4},  // D, added during the run, waits for the next
      {true, 'C', false, "CBA", 2},
      {true, 'B', false, "CBA", 2},
      {true, 'A', false, "CBA", 2},
  };
  for (const Case& c : cases) {
    std::string log;
    TNotifyEventList list;
    // Declared after the log and the list, which the listeners hold by reference, so they are
    // destroyed first.
    TListener a('A', log, list), b('B', log, list), cc('C', log, list), d('D', log, list);
    for (TListener* l : {&a, &b, &cc}) {
      l->RemoveSelf = l->Name == c.RemovesItself;
      list.Add(l->Event());
    }
    if (c.AAddsD) a.Adds = &d;
    list.Add(nullptr);  // unassigned entries are passed over
    // Backward, a removal shifts only entries already called: with B removing itself, C moves from
    // index 2 to 1 and the run goes on with A at 0, so nobody is skipped.
    if (c.Backward) list.ExecuteBackward(&TheSender);
    else list.ExecuteForward(&TheSender);
    EXPECT_EQ(log, c.Calls) << "backward " << c.Backward << " remover " << c.RemovesItself;
    // The extra 1 is the unassigned entry, which stays in the list although it is not called.
    EXPECT_EQ(list.Count(), c.CountAfter + 1);
  }
}

TEST(OstrelClassUtilsNotifyEventList, RemoveByValueAndAddRange) {
  std::string log;
  TNotifyEventList list, other;
  TListener a('A', log, list), b('B', log, list);
  list.Add(a.Event());
  list.Add(b.Event());
  list.Add(a.Event());
  // Removes one entry, the first match, and returns its index. B and the second A remain, hence
  // "BA" below.
  EXPECT_EQ(list.Remove(a.Event()), 0);
  other.AddRange(list);
  // Adding a list to itself must take the count as it was at the start: 2 becomes 4 and the
  // copying ends.
  other.AddRange(other);
  list.ExecuteAll(&TheSender);
  EXPECT_EQ(log, "BA");
  EXPECT_EQ(other.Count(), 4);
  // A lambda callback that removes itself stays alive until it returns.
  TNotifyEventList self;
  int calls = 0;
  TNotifyEvent e;
  // The callback refers to e, so e is declared before it is assigned. It drops both the list's
  // entry and the variable, then still uses its captures, so the running call itself has to keep
  // the callback alive.
  e = TNotifyEvent::Make([&](TObject*) {
    self.Remove(e);
    e = nullptr;
    ++calls;
  });
  self.Add(e);
  self.ExecuteAll(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(self.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// TFreeNotificationObserver

TEST(OstrelClassUtilsFreeNotificationObserver, ClearsObservedOnFree) {
  // No event assigned: Observed is still cleared, and the observer can be freed afterwards.
  {
    auto* observer = new TFreeNotificationObserver(nullptr);
    auto* watched = new TComponent(nullptr);
    observer->SetObserved(watched);
    delete watched;
    EXPECT_EQ(observer->Observed(), nullptr);
    delete observer;
  }
  // With an event, it sees the observer; moving away from a component stops its notices.
  {
    TFreeNotificationObserver observer(nullptr);
    int calls = 0;
    observer.OnFreeNotification = TFreeNotificationEvent::Make([&](TFreeNotificationObserver* sender) {
      EXPECT_EQ(sender, &observer);
      ++calls;
    });
    auto* first = new TComponent(nullptr);
    auto* second = new TComponent(nullptr);
    observer.SetObserved(first);
    observer.SetObserved(second);
    delete first;
    // The observer has moved on to the second component, so freeing the first one must not raise
    // the event.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(observer.Observed(), second);
    delete second;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observer.Observed(), nullptr);
  }
  // The observer freed first: freeing the watched component later is harmless.
  {
    TComponent watched(nullptr);
    auto* observer = new TFreeNotificationObserver(nullptr);
    observer->SetObserved(&watched);
    delete observer;
  }
  // An event that moves the observer to another component keeps that one.
  {
    TFreeNotificationObserver observer(nullptr);
    TComponent next(nullptr);
    observer.OnFreeNotification = TFreeNotificationEvent::Make(
        [&](TFreeNotificationObserver* sender) { sender->SetObserved(&next); });
    auto* watched = new TComponent(nullptr);
    observer.SetObserved(watched);
    delete watched;
    // The event has set a new component while the old one was being freed; clearing afterwards
    // must not overwrite that choice.
    EXPECT_EQ(observer.Observed(), &next);
    // Needed because next is declared after the observer and so is destroyed first. Still
    // observed, it would raise the event, which would attach the observer to the component being
    // destroyed.
    observer.SetObserved(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelComponent

TEST(OstrelClassUtilsComponent, NonVisualComponents) {
  TOstrelComponent owner(nullptr);
  EXPECT_EQ(owner.NonVisualComponentsCount(), 0);
  EXPECT_THROW(owner.NonVisualComponents(0), ERangeError);
  auto* c = new TComponent(nullptr);
  owner.AddNonVisualComponent(c);
  EXPECT_EQ(owner.NonVisualComponentsCount(), 1);
  // The list does not keep a dangling pointer: a component that is freed from outside leaves the
  // list by itself.
  delete c;
  EXPECT_EQ(owner.NonVisualComponentsCount(), 0);
  EXPECT_EQ(Raised([&] { owner.NonVisualComponents(5); }), "EListError: List index (5) out of bounds");
  EXPECT_THROW(owner.AddNonVisualComponent(nullptr), EInvalidArgument);

  // Range-for and the explicit stepping visit the same items in list order.
  TComponent a(&owner), b(&owner);
  owner.AddNonVisualComponent(&a);
  owner.AddNonVisualComponent(&b);
  std::vector<TComponent*> visited, stepped;
  for (TComponent* item : owner.NonVisualComponentsEnumerate()) visited.push_back(item);
  // The enumerator starts before the first item, so MoveNext has to succeed before Current is
  // read.
  for (auto e = owner.NonVisualComponentsEnumerate(); e.MoveNext();) stepped.push_back(e.Current());
  EXPECT_EQ(visited, (std::vector<TComponent*>{&a, &b}));
  EXPECT_EQ(stepped, visited);

  // Freeing the holder does not free its non-visual components.
  TComponent survivor(nullptr);
  {
    TOstrelComponent holder(nullptr);
    holder.AddNonVisualComponent(&survivor);
  }
  survivor.SetTag(1);
}

namespace {

// A test serialiser: writing collects the names; reading clears and adds `ToAdd`.
class TTestProcess : public TSerializationProcess {
public:
  bool Reading = false;
  std::vector<TComponent*> ToAdd;
  std::vector<std::string> ListNames, Written;
  void ProcessComponentList(const std::string& listName, const TSerializationProcessEnumerate& enumerate,
                            const TSerializationProcessAdd& add,
                            const TSerializationProcessClear& clear) override {
    ListNames.push_back(listName);
    if (Reading) {
      // Clearing comes before adding, so the loaded components are not cleared with the old ones;
      // what remains from before is what the component's own clear callback keeps.
      clear();
      for (TComponent* c : ToAdd) add(c);
    } else {
      enumerate([this](TComponent* c) { Written.push_back(c->Name()); });
    }
  }
};

std::vector<std::string> NonVisualNames(TOstrelComponent& c) {
  std::vector<std::string> names;
  for (TComponent* item : c.NonVisualComponentsEnumerate()) names.push_back(item->Name());
  return names;
}

}  // namespace

TEST(OstrelClassUtilsComponent, CustomSerializationSkipsTransientAndSubComponents) {
  TComponent root(nullptr);
  TOstrelComponent c(&root);
  auto make = [&](const char* name) {
    auto* item = new TOstrelComponent(&root);
    item->SetNameProperty(name);
    // Root owns the item and c only lists it, so whether an item was freed can be checked through
    // root.
    c.AddNonVisualComponent(item);
    return item;
  };
  make("Plain1");
  make("Transient")->SetTransient();
  make("Sub")->SetSubComponent(true);
  // Plain2 owns Plain3, listed before it: clearing Plain2 frees Plain3 too, and clear copes.
  auto* plain2 = new TOstrelComponent(&root);
  plain2->SetNameProperty("Plain2");
  auto* plain3 = new TOstrelComponent(plain2);
  plain3->SetNameProperty("Plain3");
  c.AddNonVisualComponent(plain3);
  c.AddNonVisualComponent(plain2);

  TTestProcess writer;
  c.CustomSerialization(writer);
  EXPECT_EQ(writer.ListNames, (std::vector<std::string>{"NonVisualComponents"}));
  // Items appear in list order with the transient one and the subcomponent left out; Plain3 comes
  // first because it was listed before its owner.
  EXPECT_EQ(writer.Written, (std::vector<std::string>{"Plain1", "Plain3", "Plain2"}));

  TTestProcess reader;
  reader.Reading = true;
  auto* loaded = new TComponent(&root);
  loaded->SetNameProperty("Loaded");
  reader.ToAdd = {loaded};
  c.CustomSerialization(reader);
  // The entries that were not written also survive the clear, in their old order, and the loaded
  // one follows them.
  EXPECT_EQ(NonVisualNames(c), (std::vector<std::string>{"Transient", "Sub", "Loaded"}));
  EXPECT_EQ(root.FindComponent("Plain1"), nullptr);
  EXPECT_EQ(root.FindComponent("Plain2"), nullptr);
  EXPECT_NE(root.FindComponent("Transient"), nullptr);
}

namespace {

// A component whose display text is a caption.
class TCaptioned : public TOstrelComponent {
public:
  using TOstrelComponent::TOstrelComponent;
  std::string Caption;
  std::string DisplayText() const override { return Caption; }
  void SetDisplayText(const std::string& value) override { Caption = value; }
};

}  // namespace

TEST(OstrelClassUtilsComponent, DisplayTextFollowsRename) {
  struct Case {
    std::string Caption;
    bool SelfLoading, OwnerLoading;
    std::string CaptionAfter;
  };
  // The caption follows a rename only while it still equals the old name. "Other" was set by hand
  // and stays, and loading of either the item or its owner also stops the change.
  const Case cases[] = {
      {"Old", false, false, "New"},
      {"Other", false, false, "Other"},
      {"Old", true, false, "Old"},
      {"Old", false, true, "Old"},
  };
  for (const Case& c : cases) {
    TCaptioned owner(nullptr);
    auto* item = new TCaptioned(&owner);
    item->SetNameProperty("Old");
    item->Caption = c.Caption;
    // Loading starts after the first name and the caption are set, so only the rename to "New" is
    // affected.
    if (c.SelfLoading) item->StartLoading();
    if (c.OwnerLoading) owner.StartLoading();
    item->SetNameProperty("New");
    EXPECT_EQ(item->Name(), "New");
    EXPECT_EQ(item->Caption, c.CaptionAfter) << c.Caption << c.SelfLoading << c.OwnerLoading;
  }
  // A fresh component shows its first name; a refused name changes nothing.
  TCaptioned fresh(nullptr);
  fresh.SetNameProperty("First");
  // Caption and name are both empty at first and therefore equal, so the first name is taken over
  // as well.
  EXPECT_EQ(fresh.Caption, "First");
  EXPECT_THROW(fresh.SetNameProperty("not valid"), EComponentError);
  EXPECT_EQ(fresh.Caption, "First");
}

// The names the user-interface code and the design reader use for the same hooks.
TEST(OstrelClassUtilsComponent, DesignReaderNamesOfTheHooks) {
  TCaptioned c(nullptr);
  // Goes through the overridden display-text methods, so the value ends up in Caption.
  c.SetInternalText("Shown");
  EXPECT_EQ(c.Caption, "Shown");
  EXPECT_EQ(c.GetInternalText(), "Shown");
  MarkLoading(&c);
  EXPECT_TRUE(c.ComponentState().Contains(TComponentStateFlag::csLoading));
  MarkLoaded(&c);
  EXPECT_FALSE(c.ComponentState().Contains(TComponentStateFlag::csLoading));
  EXPECT_EQ(c.DesignName(), "");
  // Held apart from Name: the serialiser below collects Name() and still gets an empty string.
  c.SetDesignName("Button1");
  EXPECT_EQ(c.DesignName(), "Button1");

  TTestProcess process;
  // The process is in writing mode, so only the enumerate callback is used and the two empty ones
  // are not called.
  process.SerializeList(
      "Children", [&](const TSerializationProcessCallback& callback) { callback(&c); },
      [](TComponent*) {}, [] {});
  EXPECT_EQ(process.ListNames, std::vector<std::string>{"Children"});
  EXPECT_EQ(process.Written, std::vector<std::string>{""});
}

TEST(OstrelClassUtilsComponent, SectionsLoadingAndNameProperty) {
  TOstrelComponent c(nullptr);
  EXPECT_EQ(c.PropertySections("Name"), TPropertySections{TPropertySection::psBasic});
  EXPECT_TRUE(c.PropertySections("Tag").Empty());
  c.StartLoading();
  EXPECT_TRUE(c.ComponentState().Contains(TComponentStateFlag::csLoading));
  c.FinishLoading();
  EXPECT_FALSE(c.ComponentState().Contains(TComponentStateFlag::csLoading));

  const TPropertyInfo* name = FindProperty(TOstrelComponent::StaticClass(), "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Kind, TPropertyKind::pkString);
  name->Set(c, std::string("Renamed"));
  EXPECT_EQ(std::get<std::string>(name->Get(c)), "Renamed");
  // An integer offered to a string property is refused, not converted to text.
  EXPECT_THROW(name->Set(c, int64_t(1)), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Object containers

TEST(OstrelClassUtilsContainers, RemoveAllStackAndQueue) {
  TObject a, b;
  // Built with false, the list does not free its items; a and b are local objects and must not be
  // deleted.
  TOstrelObjectList<> list(false);
  for (TObject* o : {&a, &b, &a, &a}) list.Add(o);
  EXPECT_EQ(list.RemoveAll(&a), 3);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], &b);
  EXPECT_EQ(list.RemoveAll(&a), 0);
  // An owning list frees a twice-listed object once.
  TOstrelObjectList<> owning;
  auto* twice = new TObject;
  owning.Add(twice);
  owning.Add(twice);
  // Both entries are counted in the result, but the object may be deleted only once; a second
  // delete would be undefined behaviour.
  EXPECT_EQ(owning.RemoveAll(twice), 2);

  TOstrelObjectStack<> stack;
  TOstrelObjectQueue<> queue;
  stack.SetCapacity(10);
  queue.SetCapacity(10);
  EXPECT_GE(stack.Capacity(), 10);
  for (TObject* o : {&a, &b}) {
    stack.Push(o);
    queue.Push(o);
  }
  EXPECT_TRUE(stack.AtLeast(2));
  EXPECT_EQ(stack.Peek(), &b);
  EXPECT_EQ(queue.Peek(), &a);
  EXPECT_EQ(stack.Pop(), &b);
  EXPECT_EQ(queue.Pop(), &a);
  EXPECT_EQ(stack.Pop(), &a);
  EXPECT_EQ(queue.Pop(), &b);
  // Taking from an empty stack or queue gives null and raises nothing.
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(queue.Pop(), nullptr);
  queue.Push(&a);
  // One item is still queued, so a capacity of 0 would not hold it and is refused.
  EXPECT_THROW(queue.SetCapacity(0), EListError);
}

// ---------------------------------------------------------------------------------------------
// Stack texts

TEST(OstrelClassUtilsStackTrace, TextsOfTheStackAndOfAHandledException) {
  std::string stack = StackTraceText();
  // rfind with position 0 can match only at the start, so this tests the beginning of the text.
  EXPECT_EQ(stack.rfind("  $", 0), 0u);
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 2);
  // No exception is being handled here, so there is nothing to describe.
  EXPECT_EQ(ExceptionBackTraceText(), "");
  try {
    throw EReadError();
  } catch (...) {
    // Has to be called inside the handler, while the exception is still the current one.
    std::string text = ExceptionBackTraceText();
    EXPECT_EQ(text.rfind("Exception \"EReadError\": Stream read error\n  $", 0), 0u) << text;
  }
}
