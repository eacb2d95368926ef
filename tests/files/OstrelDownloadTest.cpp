/*
 * Checks downloading and saving through URLs: files, data and script URLs, gzip, error messages,
 * the table of registered protocols, and the text reader that consumes the streams. Simple cases
 * call Download, which returns a finished stream or raises EDownloadError; the others drive a
 * TOstrelDownload through Start and inspect its status, sizes and contents. Downloads that do not
 * finish within Start advance when the application's update step runs, which the tests trigger by
 * hand or through WaitForFinish. The fixture supplies a directory of small files and resets the
 * shared download state after each test.
 */
#include "files/OstrelDownload.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "../base/OstrelFifoWatchdog.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelGzip.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

std::string ReadText(TStream& s) { return StreamReadAllText(s); }

// A temporary directory with a few files, removed at the end.
class OstrelDownload : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/ostrel-download-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    WriteFile("plain.txt", "plain contents");
    WriteFile("scene.x3d", "<X3D/>");
  }
  void TearDown() override {
    ApplicationDataOverride.clear();
    // Two tests register the protocol "pending", and a name that is already registered raises an
    // exception. The registry therefore has to start afresh between tests that run in one process.
    FinalizeOstrelDownload();
    std::string command = "rm -rf '" + Dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void WriteFile(const std::string& name, const std::string& contents) {
    // The stream is closed when the function returns, so a test can open the file at once.
    TFileStream f(Dir + "/" + name, fmCreate);
    f.WriteBuffer(contents.data(), static_cast<int64_t>(contents.size()));
  }
  std::string Path(const std::string& name) const { return Dir + "/" + name; }
  std::string Dir;
};

// Returns the message of the EDownloadError raised for url. Any other exception class escapes and
// fails the test, so the class is checked as well.
std::string DownloadError(const std::string& url) {
  try {
    Download(url);
  } catch (const EDownloadError& e) {
    return e.Message();
  }
  return "no error";
}

// Delivers its text one byte per Read, so that every piece boundary is met.
class TTrickleStream : public TStringStream {
public:
  using TStringStream::TStringStream;
  // A request for zero bytes still returns zero; any larger one gets a single byte, which is a
  // legal short read that callers have to handle.
  int64_t Read(void* buffer, int64_t count) override { return TStringStream::Read(buffer, count > 0 ? 1 : 0); }
};

// A reader that is downloading until it has been updated twice.
class TPendingReader : public TUrlAsynchronousReader {
  OSTREL_CLASS(TPendingReader, TUrlAsynchronousReader)
public:
  void Update() override {
    // The first update leaves the status as it was; the second fills in the status, contents, type
    // and final URL together, so the download never sees a success without its results.
    if (++Updates < 2) return;
    Status = TDownloadStatus::dsSuccess;
    Contents = MemoryStreamFromString("pending done");
    MimeType = "text/x-pending";
    FinalUrl = Url + "-final";
  }
  int Updates = 0;
};

}  // namespace

TEST_F(OstrelDownload, FilesByNameAndUrl) {
  std::string mimeType;
  std::unique_ptr<TStream> s = Download(Path("scene.x3d"), {}, mimeType);
  // Without options the file itself is the stream, and the MIME type follows from the extension.
  EXPECT_TRUE(s->Is<TFileStream>());
  EXPECT_EQ(ReadText(*s), "<X3D/>");
  EXPECT_EQ(mimeType, "model/x3d+xml");
  s = Download(FileNameToUrl(Path("plain.txt")), {TStreamOption::soForceMemoryStream}, mimeType);
  ASSERT_TRUE(s->Is<TMemoryStream>());
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(ReadText(*s), "plain contents");
  EXPECT_EQ(mimeType, "text/plain");
}

// A large file read into memory is mapped, not copied; a small one is copied.
TEST_F(OstrelDownload, LargeFilesAreMapped) {
  // 300000 bytes is enough to be mapped, while the 14 bytes of plain.txt are copied. The single
  // 'x' inside makes a shifted or repeated part show up in the comparison.
  std::string big(300000, 'b');
  big[123456] = 'x';
  {
    // The block closes the file, so that all of its bytes are written before the download opens
    // it.
    std::ofstream out(Path("big.txt"), std::ios::binary);
    out << big;
  }
  std::string mimeType;
  std::unique_ptr<TStream> s = Download(FileNameToUrl(Path("big.txt")), {TStreamOption::soForceMemoryStream}, mimeType);
  ASSERT_TRUE(s->Is<TMappedFileStream>());
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(mimeType, "text/plain");
  EXPECT_EQ(ReadText(*s), big);
  s = Download(Path("plain.txt"), {TStreamOption::soForceMemoryStream});
  EXPECT_TRUE(s->Is<TMemoryStream>());
  EXPECT_FALSE(s->Is<TMappedFileStream>());
  EXPECT_EQ(ReadText(*s), "plain contents");
}

// A mapped file that another program cuts short: reading it raises the read error naming the
// file, and saving it elsewhere fails before the target is touched.
TEST_F(OstrelDownload, MappedFileCutShort) {
  const std::string big(300000, 'b');
  WriteFile("big.txt", big);
  WriteFile("target.txt", "old target");
  const std::string message = "File \"" + Path("big.txt") + "\" changed while it was being read";
  // Maps the full 300000 bytes, then cuts the file to 100 while the stream is still open. Touching
  // mapped pages beyond the end of a file raises a signal on POSIX systems, so the stream has to
  // turn this into an EReadError instead of letting the process die.
  auto cutMapped = [&] {
    std::unique_ptr<TStream> s = Download(FileNameToUrl(Path("big.txt")), {TStreamOption::soForceMemoryStream});
    EXPECT_TRUE(s->Is<TMappedFileStream>());
    EXPECT_EQ(truncate(Path("big.txt").c_str(), 100), 0);
    return s;
  };
  std::unique_ptr<TStream> s = cutMapped();
  try {
    ReadText(*s);
    // Reached only when no exception was raised; ADD_FAILURE records the failure and the test goes
    // on.
    ADD_FAILURE() << "read";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), message);
  }
  // The first cut left 100 bytes, so the file is written in full again before it is mapped a
  // second time.
  WriteFile("big.txt", big);
  s = cutMapped();
  try {
    StreamSaveToFile(*s, Path("target.txt"));
    ADD_FAILURE() << "saved";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), message);
  }
  TFileStream target(Path("target.txt"), fmOpenRead);
  // The old text survives only if the source is found to be cut before the target is opened for
  // writing, since creating the file would empty it.
  EXPECT_EQ(ReadText(target), "old target");
}

TEST_F(OstrelDownload, OstrelDataResolvesToFileUrl) {
  // Dir has no trailing slash, so one is added to make the URL name a directory.
  ApplicationDataOverride = FileNameToUrl(Dir + "/");
  TOstrelDownload d(nullptr);
  d.OwnsContents = true;
  d.SetUrl("ostrel-data:/plain.txt");
  d.Start();
  ASSERT_EQ(d.Status(), TDownloadStatus::dsSuccess) << d.ErrorMessage();
  EXPECT_EQ(d.Url(), "ostrel-data:/plain.txt");
  // Url keeps what was set, while FinalUrl shows the file it was resolved to.
  EXPECT_EQ(d.FinalUrl(), FileNameToUrl(Path("plain.txt")));
  // "plain contents" has 14 characters.
  EXPECT_EQ(d.TotalBytes(), 14);
  EXPECT_EQ(d.DownloadedBytes(), 14);
  EXPECT_EQ(ReadText(*d.Contents()), "plain contents");
}

TEST_F(OstrelDownload, ContentsBelongToTheCallerUnlessOwnsContents) {
  // By default the caller takes Contents: neither a new Start nor the destructor frees it
  // (the sanitizers report a double free or a use after free otherwise).
  std::unique_ptr<TStream> taken;
  {
    TOstrelDownload d(nullptr);
    EXPECT_FALSE(d.OwnsContents);
    d.SetUrl("data:,first");
    d.Start();
    // The caller now owns the stream while the download still points to it, so the next Start may
    // only forget that pointer.
    taken.reset(d.Contents());
    d.SetUrl("data:,second");
    d.Start();
    EXPECT_EQ(ReadText(*taken), "first");
    // Unlike Contents, ExtractContents also clears the pointer held by the download.
    std::unique_ptr<TStream> second = d.ExtractContents();
    EXPECT_EQ(d.Contents(), nullptr);
    EXPECT_EQ(ReadText(*second), "second");
    d.SetUrl("data:,third");
    d.Start();
    // The block ends right after this, so the destructor runs while the caller owns the third
    // stream.
    taken.reset(d.Contents());
  }
  EXPECT_EQ(ReadText(*taken), "third");
  // With OwnsContents the download frees them (LeakSanitizer reports them otherwise), on a
  // restart and at the end.
  TOstrelDownload d(nullptr);
  d.OwnsContents = true;
  // The restart frees the contents of "data:,a"; the destructor frees those of "data:,b".
  for (const char* url : {"data:,a", "data:,b"}) {
    d.SetUrl(url);
    d.Start();
  }
  EXPECT_EQ(ReadText(*d.Contents()), "b");
}

TEST_F(OstrelDownload, GzipOptionsAndSaving) {
  const std::string url = FileNameToUrl(Path("saved.wrl.gz"));
  {
    // The stream has to be destroyed before the file is read, because the end of the compressed
    // data is written when it closes.
    std::unique_ptr<TStream> out = SaveStreamToUrl(url, {TSaveStreamOption::ssoGzip});
    ASSERT_TRUE(out->Is<TGZFileStream>());
    out->WriteBuffer("#VRML V2.0 utf8", 15);
  }
  std::string mimeType;
  std::unique_ptr<TStream> raw = Download(url, {}, mimeType);
  // Without soGzip the packed bytes arrive as they are, beginning with the gzip signature 1F 8B.
  // The MIME type still describes the unpacked contents, because it is taken from the name before
  // ".gz".
  EXPECT_EQ(ReadText(*raw).substr(0, 2), "\x1F\x8B");
  EXPECT_EQ(mimeType, "model/vrml");

  std::unique_ptr<TStream> unpacked = Download(url, {TStreamOption::soGzip});
  EXPECT_TRUE(unpacked->Is<TGZFileStream>());
  EXPECT_EQ(ReadText(*unpacked), "#VRML V2.0 utf8");

  unpacked = Download(url, {TStreamOption::soGzip, TStreamOption::soForceMemoryStream});
  ASSERT_TRUE(unpacked->Is<TMemoryStream>());
  EXPECT_EQ(unpacked->Position(), 0);
  EXPECT_EQ(ReadText(*unpacked), "#VRML V2.0 utf8");

  // Sizes of a gzip stream are unknown.
  TOstrelDownload d(nullptr);
  d.OwnsContents = true;
  d.SetUrl(url);
  d.SetOptions({TStreamOption::soGzip});
  d.Start();
  EXPECT_EQ(d.Status(), TDownloadStatus::dsSuccess);
  // The unpacked length cannot be known without reading to the end, so the total is -1 and the
  // downloaded count stays 0, even though the status is success.
  EXPECT_EQ(d.TotalBytes(), -1);
  EXPECT_EQ(d.DownloadedBytes(), 0);

  // StreamSaveToFile: a memory stream whole, any other stream from its position.
  auto memory = MemoryStreamFromString("from memory");
  // Position 5 is ignored for the memory stream and all of "from memory" is saved. The string
  // stream below is also at 5, just past "skip:", and only "rest" is saved.
  memory->SetPosition(5);
  StreamSaveToFile(*memory, FileNameToUrl(Path("m.txt")));
  EXPECT_EQ(ReadText(*Download(Path("m.txt"))), "from memory");
  TStringStream text("skip:rest");
  text.SetPosition(5);
  StreamSaveToFile(text, Path("t.txt"));
  EXPECT_EQ(ReadText(*Download(Path("t.txt"))), "rest");
}

TEST_F(OstrelDownload, OtherProtocols) {
  std::string mimeType;
  EXPECT_EQ(ReadText(*Download("data:text/x-a;charset=utf-8,a%20b", {}, mimeType)), "a%20b");
  EXPECT_EQ(mimeType, "text/x-a");
  std::unique_ptr<TStream> s = Download("data:;base64,aGVsbG8=", {TStreamOption::soForceMemoryStream});
  ASSERT_TRUE(s->Is<TMemoryStream>());
  EXPECT_EQ(ReadText(*s), "hello");
  // The '#' is part of the script, so the text after it must not be cut off as a URL fragment.
  EXPECT_EQ(ReadText(*Download("javascript:alert('#x')", {}, mimeType)), "alert('#x')");
  EXPECT_EQ(mimeType, "application/javascript");
  EXPECT_EQ(ReadText(*Download("compiled:go", {}, mimeType)), "go");
  EXPECT_EQ(mimeType, "text/x-ostrel-compiled");

  bool gzipped = false;
  EXPECT_EQ(QueryMimeTypeByProtocol("ostrel-data:/a/b.wrz", gzipped), "model/vrml");
  EXPECT_TRUE(gzipped);
  EXPECT_EQ(UrlMimeType("https://host/page.html"), "text/html");  // forwarded here
  EXPECT_EQ(UrlMimeType("trevoscript:x", gzipped), "text/x-ostrelscript");
  // The flag was true after the .wrz query, so this shows that each query sets it and does not
  // only turn it on.
  EXPECT_FALSE(gzipped);
}

TEST_F(OstrelDownload, Failures) {
  // A protocol that nobody handles is reported directly. The failures below come from inside a
  // reader, so they are wrapped in "Error when downloading" with the class name of the inner
  // exception.
  EXPECT_EQ(DownloadError("ftp://example.org/a.png"), "Downloading from protocol \"ftp\" is not supported");
  const std::string missing = DownloadError(Path("missing.txt"));
  EXPECT_EQ(missing, "Error when downloading \"" + Path("missing.txt") +
                         "\": Exception \"EFOpenError\":\r\nCannot open file \"" + Path("missing.txt") +
                         "\". No such file or directory");
  EXPECT_EQ(DownloadError("file://otherhost/x.txt"),
            "Error when downloading \"file://otherhost/x.txt\": Exception \"EDownloadError\":\r\n"
            "Cannot convert URL \"file://otherhost/x.txt\" to filename");
  EXPECT_EQ(DownloadError("data:text/plain"),
            "Error when downloading \"data:text/plain\": Exception \"EDownloadError\":\r\nInvalid data: URI scheme");
  EXPECT_EQ(DownloadError(Dir), "Error when downloading \"" + Dir + "\": Exception \"EFOpenError\":\r\nCannot open file \"" +
                                    Dir + "\". Is a directory");
  // A FIFO (an Inline, a texture, any URL may name one) is refused at once, never waited for.
  {
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that just
    // opened the name would hang. The file type has to be checked first.
    const test_support::TFifoWatchdog fifo(Path("pipe.x3d"));
    EXPECT_EQ(DownloadError(FileNameToUrl(fifo.Name)),
              "Error when downloading \"" + FileNameToUrl(fifo.Name) + "\": Exception \"EFOpenError\":\r\nCannot open file \"" +
                  fifo.Name + "\". Not a regular file: it is a FIFO (named pipe)");
  }
  // Decompressed into memory, the data may not be larger than one file may be.
  {
    // The limits are global, so the destructor of this object restores them on every way out of
    // the block, including an exception.
    const struct TLimitsReset {
      ~TLimitsReset() { ResetContentLimits(); }
    } reset;
    {
      // Sixteen pieces of 1 MiB make 16777216 bytes of spaces, which compress to a small file. The
      // block closes the stream, so the gzip data is complete before it is read.
      TGZFileStream gz(std::make_unique<TFileStream>(Path("bomb.gz"), fmCreate), true);
      const std::string piece(size_t(1) << 20, ' ');
      for (int i = 0; i < 16; ++i) gz.WriteBuffer(piece.data(), int64_t(piece.size()));
    }
    ContentLimits().FileByteSize = 100000;
    try {
      Download(Path("bomb.gz"), {TStreamOption::soGzip, TStreamOption::soForceMemoryStream});
      ADD_FAILURE() << "no error";
    } catch (const EDownloadError& e) {
      EXPECT_NE(e.Message().find("Decompressed data of \"" + Path("bomb.gz") +
                                 "\" is larger than 100000 bytes, the limit of one file"),
                std::string::npos)
          << e.Message();
    }
    // The limit is now exactly the unpacked size of 16777216 bytes, and the download succeeds: a
    // size equal to the limit is still allowed.
    ContentLimits().FileByteSize = int64_t(16) << 20;
    EXPECT_EQ(Download(Path("bomb.gz"), {TStreamOption::soGzip, TStreamOption::soForceMemoryStream})->Size(),
              int64_t(16) << 20);
  }
  // Corrupt gzip data is an error of the download, not shortened data.
  WriteFile("bad.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0\0\x4B\x4C", 12));
  try {
    Download(Path("bad.gz"), {TStreamOption::soGzip, TStreamOption::soForceMemoryStream});
    ADD_FAILURE() << "no error";
  } catch (const EDownloadError& e) {
    EXPECT_NE(e.Message().find("Gzip decompression error: unexpected end of file"), std::string::npos) << e.Message();
  }

  auto saveError = [](const std::string& url) -> std::string {
    try {
      SaveStreamToUrl(url);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no error";
  };
  // An unknown protocol raises ESaveError, while one that is registered but cannot be written
  // raises EDownloadError.
  EXPECT_EQ(saveError("zzz:thing"), "ESaveError: Saving of URL with protocol \"zzz\" not possible");
  EXPECT_EQ(saveError("http://host/a.txt"), "EDownloadError: Cannot write URLs with protocol \"http\"");
  EXPECT_EQ(saveError("data:,x"), "EDownloadError: Cannot write URLs with protocol \"data\"");
  EXPECT_EQ(saveError("file://otherhost/a"), "ESaveError: Cannot convert URL to a filename: \"file://otherhost/a\"");
}

TEST_F(OstrelDownload, Registry) {
  auto addError = [](const std::string& name) -> std::string {
    try {
      // All handlers are null, so a name that is accepted can be registered but neither read nor
      // asked for a MIME type.
      RegisteredProtocols().Add(name, nullptr, nullptr, nullptr, nullptr);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "added";
  };
  EXPECT_EQ(addError("http"), "EProtocolAlreadyRegistered: URL protocol \"http\" is already registered");
  // Names are compared without regard to case, but the message repeats the spelling that was
  // given. The empty name is taken as well.
  EXPECT_EQ(addError("HTTP"), "EProtocolAlreadyRegistered: URL protocol \"HTTP\" is already registered");
  EXPECT_EQ(addError(""), "EProtocolAlreadyRegistered: URL protocol \"\" is already registered");
  // A name has to begin with a letter, and an underscore is not allowed; digits, '-', '.' and '+'
  // are accepted after the first letter.
  EXPECT_EQ(addError("1abc"), "Exception: URL protocol name \"1abc\" is invalid (see URIValidProtocol for the "
                              "requirements on protocol name)");
  EXPECT_EQ(addError("my_proto"), "Exception: URL protocol name \"my_proto\" is invalid (see URIValidProtocol for "
                                  "the requirements on protocol name)");
  EXPECT_EQ(addError("x-read.only+1"), "added");
  EXPECT_EQ(DownloadError("x-read.only+1:abc"), "Cannot read URLs with protocol \"x-read.only+1\"");

  std::vector<std::string> warnings;
  TWarningEvent onWarning = TWarningEvent::Make(
      [&](const std::string&, const std::string& message) { warnings.push_back(message); });
  ApplicationProperties()->OnWarning.Add(onWarning);
  // Starts as true, so that the check below proves the query writes false even when it finds no
  // type.
  bool gzipped = true;
  EXPECT_EQ(QueryMimeTypeByProtocol("x-read.only+1:abc", gzipped), "");
  EXPECT_FALSE(gzipped);
  EXPECT_EQ(QueryMimeTypeByProtocol("unknown-proto:abc", gzipped), "");
  // The handler refers to the local list of warnings, so it has to be removed before the list goes
  // out of scope.
  ApplicationProperties()->OnWarning.Remove(onWarning);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Querying MIME type for URL protocol \"x-read.only+1\" not supported",
                                                "Querying MIME type for URL protocol \"unknown-proto\" not supported"}));
}

TEST_F(OstrelDownload, AsynchronousReaderThroughTheUpdateStep) {
  // Only the class of an asynchronous reader is registered, so the download has to create a
  // TPendingReader itself and keep asking it.
  RegisteredProtocols().Add("pending", nullptr, nullptr, &TPendingReader::StaticClass(), nullptr);
  TOstrelDownload d(nullptr);
  d.OwnsContents = true;
  d.SetUrl("pending:a");
  d.SetOptions({TStreamOption::soForceMemoryStream});
  int finished = 0;
  d.OnFinish = TDownloadFinishedEvent::Make([&](TOstrelDownload*, bool&) { ++finished; });
  d.Start();
  // Start returns while the reader is still waiting. From here until it finishes, the URL and
  // options are locked.
  EXPECT_EQ(d.Status(), TDownloadStatus::dsDownloading);
  d.SetUrl("pending:a");  // equal values are accepted
  d.SetOptions({TStreamOption::soForceMemoryStream});
  try {
    d.SetUrl("pending:b");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot change URL when downloading");
  }
  try {
    d.SetOptions({});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot change Options when downloading");
  }
  // Each update step calls the reader's Update once: the first brings its counter to 1 and changes
  // nothing, the second brings it to 2 and ends the download.
  ApplicationProperties()->_Update();
  EXPECT_EQ(d.Status(), TDownloadStatus::dsDownloading);
  ApplicationProperties()->_Update();
  ASSERT_EQ(d.Status(), TDownloadStatus::dsSuccess);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(d.FinalUrl(), "pending:a-final");
  EXPECT_EQ(d.MimeType(), "text/x-pending");
  EXPECT_EQ(ReadText(*d.Contents()), "pending done");
  ApplicationProperties()->_Update();  // nothing more happens
  EXPECT_EQ(finished, 1);
}

TEST_F(OstrelDownload, OnFinishMayFreeTheDownload) {
  RegisteredProtocols().Add("pending", nullptr, nullptr, &TPendingReader::StaticClass(), nullptr);
  // The two URLs cover both moments at which the handler can run: the data URL finishes inside
  // Start, the pending one inside WaitForFinish.
  for (const char* url : {"data:,x", "pending:x"}) {
    auto* d = new TOstrelDownload(nullptr);
    d->OwnsContents = true;
    bool called = false;
    d->OnFinish = TDownloadFinishedEvent::Make([&](TOstrelDownload*, bool& freeSender) {
      called = true;
      // Asks the download to delete itself after the handler. From then on d is dangling, so the
      // code below reads only called, which lives outside the object.
      freeSender = true;
    });
    d->SetUrl(url);
    d->Start();
    if (!called) d->WaitForFinish();  // returns once the handler has freed it
    EXPECT_TRUE(called) << url;
  }
}

// Synchronous downloads run on worker threads while the main thread runs the application's
// update (the viewer decodes its first image so): they never touch the application's list.
TEST_F(OstrelDownload, SynchronousDownloadsOnWorkersLeaveTheApplicationUpdateAlone) {
  TOstrelApplicationProperties* app = ApplicationProperties();
  // The number of update handlers before the workers start; a download that registered itself
  // there and stayed would change it.
  const int64_t before = static_cast<int64_t>(app->OnUpdate.Count());
  std::atomic<int> good{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      // Four threads with 100 downloads each give the 400 expected below. The results are counted
      // in an atomic and checked on the main thread.
      for (int i = 0; i < 100; ++i)
        if (ReadText(*Download(Path("plain.txt"))) == "plain contents") ++good;
    });
  std::thread updates([&] {
    while (!done) app->_Update();
  });
  // The workers are joined before done is set, so the updates keep running for as long as any
  // download does.
  for (std::thread& w : workers) w.join();
  done = true;
  updates.join();
  EXPECT_EQ(good, 400);
  EXPECT_EQ(static_cast<int64_t>(app->OnUpdate.Count()), before);
}

TEST(OstrelTextReader, LineBreaksAndTokens) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Lines;
  };
  // "\r\n" and "\n\r" each count as one line break, while the same character twice counts as two.
  // So "a\n\nb\r\r" gives "a", "", "b" and "". A break at the very end does not start another
  // line, and empty text has no lines.
  const TCase cases[] = {
      {"a\r\nb\n\rc\rd\ne", {"a", "b", "c", "d", "e"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb\r\r", {"a", "", "b", ""}},
      {"last line\r\n", {"last line"}},
      {"", {}},
  };
  for (const TCase& c : cases)
    for (bool trickle : {false, true})
      for (bool into : {false, true}) {
        TStream* s = trickle ? new TTrickleStream(c.Text) : new TStringStream(c.Text);
        // The argument true hands the stream to the reader, so nothing here deletes it.
        TTextReader reader(s, true);
        std::vector<std::string> lines;
        // The old text shows that ReadlnInto replaces the string and does not append to it.
        std::string line = "old";
        while (!reader.Eof()) {
          if (into) reader.ReadlnInto(line);
          else line = reader.Readln();
          lines.push_back(line);
        }
        EXPECT_EQ(lines, c.Lines) << c.Text << (trickle ? " (trickle)" : "") << (into ? " (into)" : "");
        // Reading past the end gives an empty string, not an exception.
        EXPECT_EQ(reader.Readln(), "");
      }
  // Line breaks of both kinds far apart and close together, across the reader's pieces.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 30000; ++i) {
    // Lengths run from 1 to 37, so the ends of the reader's pieces fall at varying places within
    // lines. No line is empty, so two breaks never touch and cannot be taken for one pair.
    expected.push_back(std::string(size_t(1 + i % 37), char('a' + i % 26)));
    text += expected.back() + (i % 1000 == 999 ? "\r\n" : i % 5000 == 17 ? "\r" : "\n");
  }
  TTextReader many(std::make_unique<TStringStream>(text));
  std::vector<std::string> lines;
  while (!many.Eof()) lines.push_back(many.Readln());
  EXPECT_EQ(lines, expected);

  // Tokens are separated by any run of spaces, tabs and line breaks, so the line break before "1"
  // is skipped like the spaces.
  TTextReader tokens(std::make_unique<TTrickleStream>("  12 \t-3.5e1\r\n 1 2.5 3 word"));
  EXPECT_EQ(tokens.Read(), "12");
  EXPECT_EQ(tokens.ReadSingle(), -35.0f);
  // Takes the next three tokens as the components and leaves "word" for the next Read.
  TVector3 v = tokens.ReadVector3();
  EXPECT_EQ(v.Data[0], 1.0f);
  EXPECT_EQ(v.Data[1], 2.5f);
  EXPECT_EQ(v.Data[2], 3.0f);
  // A comma is not a decimal separator, and the whole token has to be a number: "1,5" raises an
  // error instead of giving 1.
  EXPECT_THROW(TTextReader(std::make_unique<TStringStream>("1,5")).ReadSingle(), EConvertError);
  EXPECT_EQ(tokens.Read(), "word");
  // At the end Read returns an empty string, which cannot be confused with a token because tokens
  // are never empty.
  EXPECT_EQ(tokens.Read(), "");
  EXPECT_TRUE(tokens.Eof());
}
