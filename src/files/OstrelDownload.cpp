/*
 * Turns URLs into streams and streams into saved files through a registry that maps each protocol
 * name to its callbacks. A TOstrelDownload looks up the protocol, then either reads the data at
 * once through a read event or starts an asynchronous reader, whose state UpdateStep copies until
 * it finishes; both ways pass the data through PostProcess and end in DoFinish. Download wraps
 * this in one blocking call. The registry is created on first use under a mutex. The text reader
 * at the end cuts a stream into lines and words through a growing buffer.
 */
#include "files/OstrelDownload.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDataUri.h"
#include "files/OstrelGzip.h"
#include "files/OstrelHttpDownload.h"
#include "files/OstrelSafeSave.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

bool LogLoadingUrls = false;

// ---------------------------------------------------------------------------------------------
// TUrlAsynchronousReader

TUrlAsynchronousReader::~TUrlAsynchronousReader() = default;

void TUrlAsynchronousReader::Start() {
  Status = TDownloadStatus::dsDownloading;
  TotalBytes = -1;
}

void TUrlAsynchronousReader::Update() {}

// ---------------------------------------------------------------------------------------------
// Built-in protocols

namespace {

// The gzip flag is dropped here: a compressed file is delivered as it is, and the soGzip option of
// the download decides about unpacking.
std::unique_ptr<TStream> FileRead(const std::string& url, std::string& mimeType) {
  CheckFileAccessSafe(url);
  std::string fileName = UrlToFileName(url);
  if (fileName.empty()) throw EDownloadError(Format("Cannot convert URL \"%s\" to filename", url));
  auto result = std::make_unique<TFileStream>(fileName, fmOpenRead);
  bool gzipped;
  mimeType = QueryMimeTypeByProtocol(url, gzipped);
  return result;
}

std::unique_ptr<TStream> FileWrite(const std::string& url) {
  std::string fileName = UrlToFileName(url);
  if (fileName.empty()) throw ESaveError(Format("Cannot convert URL to a filename: \"%s\"", url));
  return std::make_unique<TFileStream>(fileName, fmCreate);
}

std::string ExtensionMimeType(const std::string& url, bool& gzipped) {
  return MimeTypeByExtension(url, gzipped);
}

std::unique_ptr<TStream> DataRead(const std::string& url, std::string& mimeType) {
  TDataURI dataUri;
  dataUri.SetURI(url);
  if (!dataUri.Valid()) throw EDownloadError("Invalid data: URI scheme");
  mimeType = dataUri.MimeType();
  // Extracted, because the local dataUri would free a stream it still owned on return.
  return dataUri.ExtractStream();
}

std::string DataMimeType(const std::string& url, bool& gzipped) {
  gzipped = false;
  TDataURI dataUri;
  dataUri.SetURI(url);
  return dataUri.Valid() ? dataUri.MimeType() : std::string();
}

std::unique_ptr<TStream> ScriptRead(const std::string& url, std::string& mimeType) {
  bool gzipped;
  mimeType = QueryMimeTypeByProtocol(url, gzipped);
  return MemoryStreamFromString(UrlDeleteProtocol(url));
}

std::string EcmaScriptMimeType(const std::string&, bool& gzipped) {
  gzipped = false;
  return "application/javascript";
}
std::string OstrelScriptMimeType(const std::string&, bool& gzipped) {
  gzipped = false;
  return "text/x-ostrelscript";
}
std::string CompiledScriptMimeType(const std::string&, bool& gzipped) {
  gzipped = false;
  return "text/x-ostrel-compiled";
}

// Protocols with a reader class are asynchronous and those with a read event are read in one go.
// "ostrel-data" has neither, since Start and SaveStreamToUrl resolve it to another URL before they
// look a protocol up; its entry serves MIME type queries. The empty name stands for plain file
// names without a protocol.
void RegisterBuiltInProtocols(TRegisteredProtocols& r) {
  const TUrlReadEvent fileRead = TUrlReadEvent::Make(&FileRead);
  const TUrlWriteEvent fileWrite = TUrlWriteEvent::Make(&FileWrite);
  const TUrlMimeTypeEvent byExtension = TUrlMimeTypeEvent::Make(&ExtensionMimeType);
  const TUrlReadEvent scriptRead = TUrlReadEvent::Make(&ScriptRead);
  TUrlAsynchronousReaderClass http = &THttpClientReader::StaticClass();
  r.Add("http", nullptr, nullptr, http, byExtension);
  r.Add("https", nullptr, nullptr, http, byExtension);
  r.Add("", fileRead, fileWrite, nullptr, byExtension);
  r.Add("file", fileRead, fileWrite, nullptr, byExtension);
  r.Add("ostrel-data", nullptr, nullptr, nullptr, byExtension);
  r.Add("data", TUrlReadEvent::Make(&DataRead), nullptr, nullptr, TUrlMimeTypeEvent::Make(&DataMimeType));
  r.Add("ecmascript", scriptRead, nullptr, nullptr, TUrlMimeTypeEvent::Make(&EcmaScriptMimeType));
  r.Add("javascript", scriptRead, nullptr, nullptr, TUrlMimeTypeEvent::Make(&EcmaScriptMimeType));
  r.Add("ostrelscript", scriptRead, nullptr, nullptr, TUrlMimeTypeEvent::Make(&OstrelScriptMimeType));
  r.Add("trevoscript", scriptRead, nullptr, nullptr, TUrlMimeTypeEvent::Make(&OstrelScriptMimeType));
  r.Add("compiled", scriptRead, nullptr, nullptr, TUrlMimeTypeEvent::Make(&CompiledScriptMimeType));
}

// Guards the creation and freeing of Registry. The reference handed out is used after the lock is
// released, so finalization must wait until no download needs the registry.
std::mutex RegistryMutex;
std::unique_ptr<TRegisteredProtocols> Registry;

std::string MimeTypeQuery(std::string_view url, bool& gzipped) {
  return QueryMimeTypeByProtocol(url, gzipped);
}

// A file read into memory is mapped instead of copied, unless it is small (a copy is then
// cheaper than the mapping). Null when the stream is no such file. `url` names the file in
// errors when the stream does not know its name.
std::unique_ptr<TStream> MapLocalFile(TStream& stream, std::string_view url) {
  constexpr int64_t MapFromSize = 65536;
  auto* file = dynamic_cast<THandleStream*>(&stream);
  if (!file) return nullptr;
  // A handle that cannot tell its size is left to the copying path of PostProcess.
  try {
    if (file->Size() < MapFromSize) return nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
  auto* named = dynamic_cast<TFileStream*>(file);
  return TMappedFileStream::Map(file->Handle(), named ? named->FileName() : UrlForDisplay(url));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The registry

TRegisteredProtocol* TRegisteredProtocols::Find(std::string_view protocol) const {
  // Add stores names in lower case, so lowering the searched name is all that a comparison
  // ignoring case needs.
  const std::string name = LowerCase(protocol);
  for (TRegisteredProtocol* p : *this)
    if (p->Protocol == name) return p;
  return nullptr;
}

// All checks come before the entry is made, so a refused protocol leaves the list unchanged. An
// empty name skips the name check because it is the entry for plain file names.
void TRegisteredProtocols::Add(std::string_view protocol, const TUrlReadEvent& readEvent,
                               const TUrlWriteEvent& writeEvent,
                               TUrlAsynchronousReaderClass asynchronousReader,
                               const TUrlMimeTypeEvent& mimeTypeEvent) {
  if (Find(protocol))
    throw EProtocolAlreadyRegistered(Format("URL protocol \"%s\" is already registered", protocol));
  if (!protocol.empty() && !URIValidProtocol(protocol))
    throw Exception(Format("URL protocol name \"%s\" is invalid (see URIValidProtocol for the "
                           "requirements on protocol name)", protocol));
  if (asynchronousReader && !asynchronousReader->InheritsFrom(TUrlAsynchronousReader::StaticClass()))
    throw EInvalidArgument(Format("URL protocol \"%s\": %s is not an asynchronous reader class",
                                  protocol, asynchronousReader->Name));
  auto p = std::make_unique<TRegisteredProtocol>();
  p->Protocol = LowerCase(protocol);
  p->ReadEvent = readEvent;
  p->WriteEvent = writeEvent;
  p->AsynchronousReader = asynchronousReader;
  p->MimeTypeEvent = mimeTypeEvent;
  TObjectList<TRegisteredProtocol>::Add(p.release());
}

// Builds the table in a local and publishes it when filled, so a failed registration leaves
// nothing half-made behind. RegisterBuiltInProtocols works on the table it is given and must not
// call this function: the mutex is held and is not recursive.
TRegisteredProtocols& RegisteredProtocols() {
  std::lock_guard<std::mutex> lock(RegistryMutex);
  if (!Registry) {
    auto r = std::make_unique<TRegisteredProtocols>();
    RegisterBuiltInProtocols(*r);
    Registry = std::move(r);
    SetUrlMimeTypeQuery(&MimeTypeQuery);
  }
  return *Registry;
}

std::string QueryMimeTypeByProtocol(std::string_view url, bool& gzipped) {
  gzipped = false;
  const std::string protocol = UrlProtocol(url);
  TRegisteredProtocol* p = RegisteredProtocols().Find(protocol);
  if (p && p->MimeTypeEvent) return p->MimeTypeEvent(std::string(url), gzipped);
  LogWarning(Format("Querying MIME type for URL protocol \"%s\" not supported", protocol));
  return {};
}

void CheckFileAccessSafe(std::string_view url) {
  if (!ApplicationProperties()->_FileAccessSafe)
    LogWarning(Format(
        "Opening file \"%s\" before the Application.OnInitialize was called. This is not "
        "reliable on mobile platforms (Android, iOS). This usually happens if you open a file "
        "from the \"initialization\" section of a unit. You should do it in "
        "Application.OnInitialize instead.",
        url));
}

void InitializeOstrelDownload() { RegisteredProtocols(); }

void FinalizeOstrelDownload() {
  std::lock_guard<std::mutex> lock(RegistryMutex);
  // An installed query would call RegisteredProtocols and so bring the registry back after it was
  // freed.
  if (Registry) SetUrlMimeTypeQuery(nullptr);
  Registry.reset();
}

// ---------------------------------------------------------------------------------------------
// TOstrelDownload

TOstrelDownload::TOstrelDownload(TComponent* owner) : TComponent(owner) {}

// The flag is lowered first, so a WaitForFinish still on the stack learns that the object is gone.
// The reader is freed before the members it points into, and the update callback is removed so
// that the application does not call a dead object.
TOstrelDownload::~TOstrelDownload() {
  *FAlive = false;
  SetContents(nullptr);
  FReader.reset();
  if (FUpdateRegistered)
    if (TOstrelApplicationProperties* app = ApplicationProperties(false))
      app->OnUpdate.Remove(MakeMethod(this, &TOstrelDownload::UpdateStep));
}

// Contents are deleted here only when OwnsContents is set; otherwise whoever took them must free
// them. Passing the current pointer again deletes nothing.
void TOstrelDownload::SetContents(TStream* contents) {
  if (FContents && FContents != contents && OwnsContents) delete FContents;
  FContents = contents;
}

void TOstrelDownload::SetUrl(std::string_view value) {
  if (FUrl == value) return;
  if (FStatus == TDownloadStatus::dsDownloading) throw Exception("Cannot change URL when downloading");
  FUrl = std::string(value);
}

void TOstrelDownload::SetOptions(TStreamOptions value) {
  if (FOptions == value) return;
  if (FStatus == TDownloadStatus::dsDownloading)
    throw Exception("Cannot change Options when downloading");
  FOptions = value;
}

// Applies the options to raw data. Gzip alone wraps the stream and unpacks while it is read; with
// soForceMemoryStream the data is unpacked whole, within the size limit. Without gzip,
// soForceMemoryStream maps or copies the stream unless it is a memory stream already, and with
// neither option the stream passes through untouched.
std::unique_ptr<TStream> TOstrelDownload::PostProcess(std::unique_ptr<TStream> stream) {
  if (FOptions.Contains(TStreamOption::soGzip)) {
    auto gz = std::make_unique<TGZFileStream>(std::move(stream), false);
    if (!FOptions.Contains(TStreamOption::soForceMemoryStream)) return gz;
    // Held whole, the decompressed data may not be larger than one file may be.
    const int64_t limit = ContentLimits().FileByteSize;
    auto memory = std::make_unique<TMemoryStream>();
    std::vector<uint8_t> buffer(10000);
    for (;;) {
      const int64_t n = gz->Read(buffer.data(), int64_t(buffer.size()));
      if (n <= 0) break;
      // Tested before the write, so the memory does not grow past the limit. With a limit of 25000
      // and full reads of 10000, the third piece would make 30000 and raises while 20000 bytes are
      // held.
      if (memory->Size() + n > limit)
        throw EDownloadError(Format("Decompressed data of \"%s\" is larger than %d bytes, the limit of one file",
                                    UrlForDisplay(FFinalUrl.empty() ? FUrl : FFinalUrl), limit));
      memory->WriteBuffer(buffer.data(), n);
    }
    memory->SetPosition(0);
    return memory;
  }
  if (FOptions.Contains(TStreamOption::soForceMemoryStream) && !stream->Is<TMemoryStream>()) {
    if (std::unique_ptr<TStream> mapped = MapLocalFile(*stream, FFinalUrl.empty() ? FUrl : FFinalUrl)) return mapped;
    auto memory = std::make_unique<TMemoryStream>();
    stream->SetPosition(0);
    int64_t size = -1;
    try {
      size = stream->Size();
    } catch (const Exception&) {
      // A stream that cannot tell its size is copied piece by piece.
    }
    if (size > 0) {
      memory->SetSize(size);
      stream->ReadBuffer(memory->Memory(), size);
      // The announced bytes went straight into the buffer, so the position is moved behind them
      // and the copy below appends.
      memory->SetPosition(size);
    }
    // Whatever the size did not announce is kept too.
    StreamCopyAll(*stream, *memory, true, 65536);
    return memory;
  }
  return stream;
}

void TOstrelDownload::Fail(const std::exception& e) {
  FStatus = TDownloadStatus::dsError;
  FErrorMessage = Format("Error when downloading \"%s\": ", UrlForDisplay(FUrl)) + ExceptionMessageText(e);
}

// Clears the results of an earlier run, then takes one of three ways. An asynchronous reader is
// started and finishes later through UpdateStep; a read event delivers everything before Start
// returns; a protocol with neither raises. A failure to start is both recorded and raised, while a
// failing read event is only recorded and reported through OnFinish.
void TOstrelDownload::Start() {
  SetContents(nullptr);
  FReader.reset();
  FErrorMessage.clear();
  FMimeType.clear();
  FTotalBytes = -1;
  FDownloadedBytes = 0;
  FHttpResponseCode = 0;
  FHttpResponseHeaders.reset();
  FStatus = TDownloadStatus::dsDownloading;

  // Only an asynchronous download is driven by the application's update; a synchronous one
  // is driven by WaitForFinish on its own thread, which may be any thread (a worker loading an
  // image), and must leave the application's list alone.
  if (!FUpdateRegistered && !ForceSynchronous) {
    ApplicationProperties()->OnUpdate.Add(MakeMethod(this, &TOstrelDownload::UpdateStep));
    FUpdateRegistered = true;
  }

  TRegisteredProtocol* protocol = nullptr;
  std::string protocolName;
  try {
    protocolName = UrlProtocol(FUrl);
    if (protocolName == "ostrel-data") {
      FFinalUrl = ResolveOstrelDataURL(FUrl);
      // Taken again, since the resolved URL has a protocol of its own, such as "file".
      protocolName = UrlProtocol(FFinalUrl);
    } else {
      FFinalUrl = FUrl;
    }
    if (LogLoadingUrls) LogLine("Loading", Format("Loading \"%s\"", UrlForDisplay(FFinalUrl)));
    protocol = RegisteredProtocols().Find(protocolName);
    if (!protocol)
      throw EDownloadError(Format("Downloading from protocol \"%s\" is not supported", protocolName));

    if (protocol->AsynchronousReader) {
      TObject* made = protocol->AsynchronousReader->Create(nullptr);
      FReader.reset(dynamic_cast<TUrlAsynchronousReader*>(made));
      if (!FReader) {
        delete made;
        throw EDownloadError(Format("Cannot read URLs with protocol \"%s\"", protocolName));
      }
      FReader->Url = FFinalUrl;
      FReader->ForceSynchronous = ForceSynchronous;
      FReader->HttpMethod = FHttpMethod;
      // The reader gets pointers into this object, so it must not outlive the download, and these
      // fields have to stay in place while it runs.
      FReader->HttpPostData = &FHttpPostData;
      FReader->HttpHeadersKeys = &FHttpHeadersKeys;
      FReader->HttpHeadersValues = &FHttpHeadersValues;
      FReader->Start();
      // No DoFinish here: even a reader that finished inside its own Start is noticed by the next
      // UpdateStep.
      return;
    }
  } catch (const std::exception& e) {
    // Nothing can follow a download that could not start.
    FReader.reset();
    Fail(e);
    throw;
  }

  if (protocol->ReadEvent) {
    try {
      std::string mimeType;
      std::unique_ptr<TStream> stream = protocol->ReadEvent(FFinalUrl, mimeType);
      if (!stream) throw EDownloadError(Format("Reading URL protocol \"%s\" gave no data", protocolName));
      FMimeType = mimeType;
      SetContents(PostProcess(std::move(stream)).release());
      FStatus = TDownloadStatus::dsSuccess;
      // The size is extra information. A stream that cannot tell it leaves the total at -1 and the
      // download still succeeds.
      try {
        FTotalBytes = FContents->Size();
        FDownloadedBytes = FTotalBytes;
      } catch (const Exception&) {
        FTotalBytes = -1;
        FDownloadedBytes = 0;
      }
    } catch (const std::exception& e) {
      // Nobody has seen these contents yet.
      delete FContents;
      FContents = nullptr;
      Fail(e);
    }
    DoFinish();
    return;
  }

  FStatus = TDownloadStatus::dsError;
  FErrorMessage = Format("Cannot read URLs with protocol \"%s\"", protocolName);
  throw EDownloadError(FErrorMessage);
}

// Takes over what the reader produced and frees it. The order matters: r refers to the reader, so
// everything is copied or moved out before the reset, and DoFinish comes last because it may
// delete this object.
void TOstrelDownload::FinishFromReader() {
  TUrlAsynchronousReader& r = *FReader;
  if (r.Contents) {
    try {
      SetContents(PostProcess(std::move(r.Contents)).release());
    } catch (const std::exception& e) {
      SetContents(nullptr);
      // A failed PostProcess turns a success into an error, but data left by a failed reader does
      // not replace that reader's own message.
      if (FStatus == TDownloadStatus::dsSuccess) Fail(e);
    }
  }
  FHttpResponseCode = r.HttpResponseCode;
  FHttpResponseHeaders = std::move(r.HttpResponseHeaders);
  FFinalUrl = r.FinalUrl;
  if (r.Status == TDownloadStatus::dsError) FErrorMessage = r.ErrorMessage;
  FReader.reset();
  DoFinish();
}

// One step of an asynchronous download, run by the application's update or by WaitForFinish. An
// exception from the reader is turned into its error status, so it ends on the same path as a
// reported failure and does not reach the caller.
void TOstrelDownload::UpdateStep(TObject*) {
  if (FStatus != TDownloadStatus::dsDownloading || !FReader) return;
  try {
    FReader->Update();
  } catch (const std::exception& e) {
    FReader->Status = TDownloadStatus::dsError;
    FReader->ErrorMessage =
        Format("Error when downloading \"%s\": ", UrlForDisplay(FUrl)) + ExceptionMessageText(e);
  }
  FStatus = FReader->Status;
  FDownloadedBytes = FReader->DownloadedBytes;
  FTotalBytes = FReader->TotalBytes;
  FMimeType = FReader->MimeType;
  // Stays the last statement: the object may be gone afterwards.
  if (FStatus == TDownloadStatus::dsError || FStatus == TDownloadStatus::dsSuccess) FinishFromReader();
}

// Drives the reader until the status changes, sleeping 10 milliseconds between steps. OnFinish can
// delete the download inside UpdateStep, so the shared flag is copied to the stack and tested
// before any member is read. It returns at once when nothing is running.
void TOstrelDownload::WaitForFinish() {
  std::shared_ptr<bool> alive = FAlive;
  while (*alive && FStatus == TDownloadStatus::dsDownloading && FReader) {
    UpdateStep(nullptr);
    if (!*alive || FStatus != TDownloadStatus::dsDownloading) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A handler that sets freeSender hands the deletion to this method; from then on no caller up the
// chain may touch a member.
void TOstrelDownload::DoFinish() {
  if (!OnFinish) return;
  bool freeSender = false;
  OnFinish(this, freeSender);
  if (freeSender) delete this;
}

// ---------------------------------------------------------------------------------------------
// Download and saving

std::unique_ptr<TStream> Download(std::string_view url, TStreamOptions options, std::string& mimeType) {
  TOstrelDownload download(nullptr);
  download.SetUrl(url);
  download.SetOptions(options);
  download.ForceSynchronous = true;
  download.Start();
  download.WaitForFinish();
  if (download.Status() != TDownloadStatus::dsSuccess) {
    // Whatever a failed read left is the download's to free.
    download.OwnsContents = true;
    if (download.Status() == TDownloadStatus::dsError) throw EDownloadError(download.ErrorMessage());
    throw EDownloadError(Format("Error when downloading \"%s\": the download did not finish",
                                UrlForDisplay(download.Url())));
  }
  mimeType = download.MimeType();
  std::unique_ptr<TStream> result = download.ExtractContents();
  if (!result)
    throw EDownloadError(Format("Error when downloading \"%s\": no data received", UrlForDisplay(download.Url())));
  return result;
}

std::unique_ptr<TStream> Download(std::string_view url, TStreamOptions options) {
  std::string mimeType;
  return Download(url, options, mimeType);
}

// Resolves the application data protocol as Start does, then opens the target through the write
// event. An unregistered protocol raises ESaveError, a registered one that cannot be written
// raises EDownloadError.
std::unique_ptr<TStream> SaveStreamToUrl(std::string_view url, TSaveStreamOptions options) {
  std::string target(url);
  if (UrlProtocolIs(target, "ostrel-data")) target = ResolveOstrelDataURL(target);
  const std::string protocolName = UrlProtocol(target);
  TRegisteredProtocol* protocol = RegisteredProtocols().Find(protocolName);
  if (!protocol)
    throw ESaveError(Format("Saving of URL with protocol \"%s\" not possible", protocolName));
  if (!protocol->WriteEvent)
    throw EDownloadError(Format("Cannot write URLs with protocol \"%s\"", protocolName));
  std::unique_ptr<TStream> stream = protocol->WriteEvent(target);
  if (options.Contains(TSaveStreamOption::ssoGzip))
    return std::make_unique<TGZFileStream>(std::move(stream), true);
  return stream;
}

// Memory-backed streams are written whole from their buffer, wherever their position stands; any
// other stream is copied from its current position to its end.
void StreamSaveToFile(TStream& stream, std::string_view url) {
  const TSaveErrorKind error{&RaiseSaveErrorAs<ESaveError>, "Cannot save file"};
  if (auto* mapped = dynamic_cast<TMappedFileStream*>(&stream)) {
    // Copied and checked before anything is written: a file cut short under the mapping
    // leaves the target as it was.
    SaveUrlSafely(
        url,
        [mapped](TStream& dest) {
          dest.WriteBuffer(mapped->Memory(), mapped->Size());
          mapped->CheckIntact();
        },
        error);
    return;
  }
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    SaveUrlSafely(url, std::string_view(reinterpret_cast<const char*>(memory->Memory()), size_t(memory->Size())),
                  error);
    return;
  }
  SaveUrlSafely(
      url,
      [&stream](TStream& dest) {
        std::vector<uint8_t> buffer(100000);
        for (;;) {
          const int64_t n = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
          if (n <= 0) break;
          dest.WriteBuffer(buffer.data(), n);
        }
      },
      error);
}

// ---------------------------------------------------------------------------------------------
// Text reading

TTextReaderWriter::TTextReaderWriter(TStream* stream, bool ownsStream)
    : FStream(stream), FOwnsStream(ownsStream) {
  if (!FStream) throw EInvalidArgument("TTextReaderWriter needs a stream");
}

TTextReaderWriter::~TTextReaderWriter() {
  if (FOwnsStream) delete FStream;
}

TTextReader::TTextReader(std::string_view url) : TTextReaderWriter(Download(url).release(), true) {}

namespace {
constexpr size_t TextReaderChunk = 65536;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// Returns the offset from FPos of the first CR or LF in the range, or size when there is none.
// FNextCR is an index into the buffer and equals FEnd when no CR is left. In "ab\ncd\r" the first
// call finds LF at 2 and remembers CR at 5; the call for the second line, with FPos 3, reuses it
// and returns 2.
size_t TTextReader::FindLineBreak(size_t from, size_t size) {
  const char* p = FBuffer.data() + FPos;
  // No search in an empty range: the buffer may not exist yet (memchr takes no null).
  const void* lf = size > from ? std::memchr(p + from, '\n', size - from) : nullptr;
  const size_t limit = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : size;
  // The next CR is remembered: text without CR is searched for it once per buffer.
  const size_t at = FPos + from;
  if (!FNextCRKnown || FNextCR < at) {
    const void* cr = FEnd > at ? std::memchr(FBuffer.data() + at, '\r', FEnd - at) : nullptr;
    FNextCR = cr ? static_cast<size_t>(static_cast<const char*>(cr) - FBuffer.data()) : FEnd;
    FNextCRKnown = true;
  }
  return FNextCR - FPos < limit ? FNextCR - FPos : limit;
}

// Moves the unread bytes to the front and reads one more piece behind them, so a line longer than
// a piece makes the buffer grow. Pointers into the buffer and absolute indexes are void
// afterwards; offsets from FPos stay right. False means the stream gave nothing more, and the
// unread bytes are still there.
bool TTextReader::Fill() {
  FNextCRKnown = false;
  if (FPos > 0) {
    std::memmove(FBuffer.data(), FBuffer.data() + FPos, FEnd - FPos);
    FEnd -= FPos;
    FPos = 0;
  }
  if (FBuffer.size() < FEnd + TextReaderChunk) FBuffer.resize(FEnd + TextReaderChunk);
  int64_t n = FStream->Read(FBuffer.data() + FEnd, static_cast<int64_t>(TextReaderChunk));
  if (n <= 0) return false;
  FEnd += static_cast<size_t>(n);
  return true;
}

std::string TTextReader::Readln() {
  const size_t available = FEnd - FPos;
  if (available > 0) {
    // A line whose break and the byte after it are in the buffer (nearly every one) becomes
    // its string at once: one allocation of its size (none for short lines) and one copy.
    const size_t i = FindLineBreak(0, available);
    if (i + 1 < available) {
      const char* p = FBuffer.data() + FPos;
      std::string line(p, i);
      const char other = p[i] == '\r' ? '\n' : '\r';
      // A pair counts as one break: in "ab\r\ncd" i is 2, so FPos moves by 2 + 1 + 1 = 4. In
      // "\n\n" the second byte is no partner, and it gives an empty line.
      FPos += i + 1 + (p[i + 1] == other);
      return line;
    }
  }
  std::string line;
  ReadlnInto(line);
  return line;
}

// The general way, for a line that is not whole in the buffer or whose break is the last byte
// there.
void TTextReader::ReadlnInto(std::string& line) {
  size_t scanned = 0;  // bytes after FPos known to hold no line break
  for (;;) {
    const size_t available = FEnd - FPos;
    const size_t i = FindLineBreak(scanned, available);
    const char* p = FBuffer.data() + FPos;
    if (i < available) {
      // Copied before Fill can run, which would move the bytes under p.
      line.assign(p, i);
      const char other = p[i] == '\r' ? '\n' : '\r';
      size_t consumed = i + 1;
      if (consumed == available) {
        // The break's partner may be in the next piece.
        FPos += consumed;
        if (FPos < FEnd || Fill()) {
          if (FBuffer[FPos] == other) ++FPos;
        }
        return;
      }
      if (p[consumed] == other) ++consumed;
      FPos += consumed;
      return;
    }
    scanned = available;
    if (!Fill()) {
      // The last line, without a break. At the end of the text this gives an empty string just
      // like an empty line does, so callers have to ask Eof first.
      line.assign(FBuffer.data() + FPos, FEnd - FPos);
      FPos = FEnd;
      return;
    }
  }
}

// Skips blanks, line breaks included, then collects up to the next blank and leaves that one
// unread. A Readln after it therefore returns the rest of the same line. The result is empty when
// nothing but blanks was left.
std::string TTextReader::Read() {
  for (;;) {
    while (FPos < FEnd && IsBlank(FBuffer[FPos])) ++FPos;
    if (FPos < FEnd) break;
    if (!Fill()) return {};
  }
  size_t scanned = 0;
  for (;;) {
    const size_t available = FEnd - FPos;
    size_t i = scanned;
    while (i < available && !IsBlank(FBuffer[FPos + i])) ++i;
    if (i < available || !Fill()) {
      std::string token(FBuffer.data() + FPos, i);
      FPos += i;
      return token;
    }
    scanned = i;
  }
}

float TTextReader::ReadSingle() { return static_cast<float>(StrToFloatWithDot(Read())); }

// Three numbers in a row; they may stand on different lines, since Read skips line breaks.
TVector3 TTextReader::ReadVector3() {
  TVector3 result;
  for (float& component : result.Data) component = ReadSingle();
  return result;
}

// May read ahead from the stream to find out. Trailing blanks still count as text, so a loop over
// Read can get an empty token before Eof is true.
bool TTextReader::Eof() { return FPos >= FEnd && !Fill(); }

}  // namespace ostrel
