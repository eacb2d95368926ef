// Reading and writing resources by URL. A registry maps each protocol to callbacks that read,
// write and tell the MIME type of a URL, or to a class of asynchronous reader (HTTP). On top
// of it: the download component TOstrelDownload (synchronous or asynchronous, with gunzip
// and copy-to-memory post-processing), the one call `Download` through which every loader
// reads a URL, `SaveStreamToUrl` for writing, and TTextReader, a line and token reader.
//
// Built-in protocols, in registration order: "http", "https" (asynchronous HTTP reader),
// "" (plain file names) and "file" (read, write), "ostrel-data" (resolved to its "file:"
// form first), "data" (read), and the script texts "ecmascript", "javascript",
// "ostrelscript", "trevoscript", "compiled" (read: the URL without its protocol).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// Any failure to read a URL.
OSTREL_DECLARE_EXCEPTION(EDownloadError, Exception);
// A URL that cannot be written.
OSTREL_DECLARE_EXCEPTION(ESaveError, Exception);
// TRegisteredProtocols::Add of a name already registered.
OSTREL_DECLARE_EXCEPTION(EProtocolAlreadyRegistered, Exception);

enum class TDownloadStatus { dsNotStarted, dsDownloading, dsError, dsSuccess };
enum class THttpMethod { hmGet, hmPost, hmPut, hmDelete, hmOptions, hmHead };
enum class TStreamOption {
  soForceMemoryStream,  // the result is a TMemoryStream positioned at 0 (a local file of
                        // 64 KiB or more is mapped, not copied: TMappedFileStream)
  soGzip,               // the data is gzip-compressed: decompress it (into memory with
                        // soForceMemoryStream: at most ContentLimits().FileByteSize bytes)
};
using TStreamOptions = TEnumSet<TStreamOption>;
enum class TSaveStreamOption { ssoGzip };
using TSaveStreamOptions = TEnumSet<TSaveStreamOption>;

// When true, every TOstrelDownload::Start logs "Loading \"URL\"" (category "Loading").
// Default false.
extern bool LogLoadingUrls;

// Reads a URL: returns a new stream (the caller owns it) and sets the MIME type.
using TUrlReadEvent = TMethod<std::unique_ptr<TStream>(const std::string& Url, std::string& MimeType)>;
// Opens a URL for writing: returns a new stream (the caller owns it).
using TUrlWriteEvent = TMethod<std::unique_ptr<TStream>(const std::string& Url)>;
// The MIME type of a URL ("" when unknown) and whether the data is gzip-compressed.
using TUrlMimeTypeEvent = TMethod<std::string(const std::string& Url, bool& Gzipped)>;

// ---------------------------------------------------------------------------------------------
// Asynchronous readers

// Base of the readers that run on their own (HTTP). The download sets the inputs, calls
// Start once, then Update from its update step until Status leaves dsDownloading; then it
// takes Contents and HttpResponseHeaders and frees the reader (also in mid-transfer).
class TUrlAsynchronousReader : public TObject {
  OSTREL_CLASS(TUrlAsynchronousReader, TObject)
public:
  TUrlAsynchronousReader() = default;
  ~TUrlAsynchronousReader() override;

  // Inputs, set before Start. The lists are the download's (not owned); a reader that
  // needs them after Start copies them.
  std::string Url;
  bool ForceSynchronous = false;
  THttpMethod HttpMethod = THttpMethod::hmGet;
  const TStringList* HttpPostData = nullptr;  // name=value pairs
  const TStringList* HttpHeadersKeys = nullptr;
  const TStringList* HttpHeadersValues = nullptr;

  // Outputs, read after each Update.
  TDownloadStatus Status = TDownloadStatus::dsNotStarted;
  int64_t DownloadedBytes = 0;
  int64_t TotalBytes = -1;  // -1 when unknown
  std::unique_ptr<TStream> Contents;
  std::string ErrorMessage;
  std::string MimeType;
  int32_t HttpResponseCode = 0;
  std::unique_ptr<TStringList> HttpResponseHeaders;
  std::string FinalUrl;  // the URL after redirects

  // Status := dsDownloading, TotalBytes := -1.
  virtual void Start();
  // Brings the outputs up to date; does nothing here.
  virtual void Update();
};

// A class of asynchronous reader (TUrlAsynchronousReader or a descendant; made with its
// default constructor).
using TUrlAsynchronousReaderClass = const TClassInfo*;

// ---------------------------------------------------------------------------------------------
// The protocol registry

// One registered protocol. Every callback may be unset.
class TRegisteredProtocol : public TObject {
  OSTREL_CLASS(TRegisteredProtocol, TObject)
public:
  TRegisteredProtocol() = default;
  std::string Protocol;  // lower case; "" stands for plain file names
  TUrlReadEvent ReadEvent;
  TUrlWriteEvent WriteEvent;
  TUrlAsynchronousReaderClass AsynchronousReader = nullptr;
  TUrlMimeTypeEvent MimeTypeEvent;
};

// The registered protocols; owns its entries.
class TRegisteredProtocols : public TObjectList<TRegisteredProtocol> {
public:
  // The entry for `protocol` (compared in lower case), null when none.
  TRegisteredProtocol* Find(std::string_view protocol) const;
  // Registers a protocol (its name is stored in lower case). Raises
  // EProtocolAlreadyRegistered "URL protocol \"P\" is already registered", or Exception
  // "URL protocol name \"P\" is invalid (see URIValidProtocol for the requirements on
  // protocol name)" for a non-empty name that URIValidProtocol rejects, or EInvalidArgument
  // when `asynchronousReader` does not descend from TUrlAsynchronousReader.
  void Add(std::string_view protocol, const TUrlReadEvent& readEvent,
           const TUrlWriteEvent& writeEvent, TUrlAsynchronousReaderClass asynchronousReader,
           const TUrlMimeTypeEvent& mimeTypeEvent);
};

// The global registry, created (with the built-in protocols) on first use.
TRegisteredProtocols& RegisteredProtocols();

// The MIME type of a URL as its protocol answers it ("" when unknown; a protocol without a
// MIME callback logs the warning "Querying MIME type for URL protocol \"P\" not supported").
// UrlMimeType forwards here once this module is initialised.
std::string QueryMimeTypeByProtocol(std::string_view url, bool& gzipped);

// Warns (in the log) when a file is opened before the application is initialised.
void CheckFileAccessSafe(std::string_view url);

// ---------------------------------------------------------------------------------------------
// The download component

class TOstrelDownload;
// Called when a download ends. Setting FreeSender makes the download destroy itself after
// the handler returns; nothing may touch it afterwards.
using TDownloadFinishedEvent = TMethod<void(TOstrelDownload* Sender, bool& FreeSender)>;

// Reads one URL, synchronously (file, data and script protocols: inside Start) or
// asynchronously (HTTP: followed by the application's update step, see
// TOstrelApplicationProperties::OnUpdate, or WaitForFinish).
// dsNotStarted -> Start -> dsDownloading -> dsSuccess or dsError; Start may be called again
// after the end and resets everything.
class TOstrelDownload : public TComponent {
  OSTREL_CLASS(TOstrelDownload, TComponent)
public:
  explicit TOstrelDownload(TComponent* owner);
  // Frees the contents when OwnsContents, frees the reader (a transfer in progress is
  // abandoned at once) and leaves the application's update list.
  ~TOstrelDownload() override;

  const std::string& Url() const { return FUrl; }
  // Raises Exception "Cannot change URL when downloading" for a different URL while
  // downloading.
  void SetUrl(std::string_view value);
  // The URL actually read: after "ostrel-data:" resolution and redirects.
  const std::string& FinalUrl() const { return FFinalUrl; }
  THttpMethod HttpMethod() const { return FHttpMethod; }
  void SetHttpMethod(THttpMethod value) { FHttpMethod = value; }
  TStreamOptions Options() const { return FOptions; }
  // Raises Exception "Cannot change Options when downloading" for different options while
  // downloading.
  void SetOptions(TStreamOptions value);
  // Blocking read: asks the reader to finish inside Start (HTTP refuses this unless
  // AllowBlockingDownloads).
  bool ForceSynchronous = false;
  TDownloadFinishedEvent OnFinish;

  // Starts (or restarts) the download. Raises EDownloadError "Downloading from protocol
  // \"P\" is not supported" for an unregistered protocol and "Cannot read URLs with protocol
  // \"P\"" for one that cannot be read (Status is then dsError, OnFinish is not called).
  // A failed read is no exception: Status dsError, ErrorMessage "Error when downloading
  // \"URL\": " + the reason, and OnFinish.
  void Start();
  // Runs the update step every 10 ms until the download has ended (returns at once when the
  // OnFinish handler freed the download).
  void WaitForFinish();

  TDownloadStatus Status() const { return FStatus; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  // The data, post-processed by Options (null when none). Who frees it is OwnsContents' choice.
  TStream* Contents() const { return FContents; }
  // Whether the download frees Contents (when it is destroyed, and when Start begins again).
  // False by default: the caller takes Contents and frees it (ExtractContents hands it over
  // as an owning pointer); contents nobody takes are then lost, as with any object the caller
  // owns and drops.
  bool OwnsContents = false;
  // Hands the data over to the caller, whatever OwnsContents says; the download forgets it.
  std::unique_ptr<TStream> ExtractContents() {
    TStream* result = FContents;
    FContents = nullptr;
    return std::unique_ptr<TStream>(result);
  }
  const std::string& MimeType() const { return FMimeType; }
  // Bytes of the resource, -1 when unknown; bytes received so far.
  int64_t TotalBytes() const { return FTotalBytes; }
  int64_t DownloadedBytes() const { return FDownloadedBytes; }

  // HTTP request data passed to the reader: name=value pairs of a form post, and request
  // headers (keys and values in parallel). Owned by the download.
  TStringList& HttpPostData() { return FHttpPostData; }
  TStringList& HttpHeadersKeys() { return FHttpHeadersKeys; }
  TStringList& HttpHeadersValues() { return FHttpHeadersValues; }
  // HTTP results: the status code (0 when none) and the response headers ("Name: value"
  // lines with ':' as name/value separator; null when none). Owned by the download.
  int32_t HttpResponseCode() const { return FHttpResponseCode; }
  TStringList* HttpResponseHeaders() const { return FHttpResponseHeaders.get(); }

protected:
  // Calls OnFinish, and destroys the download when the handler asks so.
  virtual void DoFinish();

private:
  void UpdateStep(TObject* sender);
  void FinishFromReader();
  void Fail(const std::exception& e);
  std::unique_ptr<TStream> PostProcess(std::unique_ptr<TStream> stream);

  std::string FUrl, FFinalUrl;
  THttpMethod FHttpMethod = THttpMethod::hmGet;
  TDownloadStatus FStatus = TDownloadStatus::dsNotStarted;
  // Frees Contents when OwnsContents, else only forgets it; then takes `contents`.
  void SetContents(TStream* contents);

  std::string FErrorMessage;
  TStream* FContents = nullptr;
  TStreamOptions FOptions;
  int64_t FTotalBytes = -1, FDownloadedBytes = 0;
  std::string FMimeType;
  std::unique_ptr<TUrlAsynchronousReader> FReader;
  bool FUpdateRegistered = false;
  TStringList FHttpPostData, FHttpHeadersKeys, FHttpHeadersValues;
  int32_t FHttpResponseCode = 0;
  std::unique_ptr<TStringList> FHttpResponseHeaders;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// ---------------------------------------------------------------------------------------------
// Reading and writing by URL

// Reads the whole resource of `url` into a new stream (the caller owns it) and gives its
// MIME type. soGzip decompresses, soForceMemoryStream returns a TMemoryStream at position 0.
// Raises EDownloadError on every failure (with the download's ErrorMessage when the read
// itself failed): a local file that is not a regular file (a FIFO, a device) is refused
// without waiting, and data decompressed into memory beyond ContentLimits().FileByteSize
// gives "Decompressed data of "URL" is larger than N bytes, the limit of one file". HTTP URLs
// fail unless AllowBlockingDownloads.
std::unique_ptr<TStream> Download(std::string_view url, TStreamOptions options, std::string& mimeType);
std::unique_ptr<TStream> Download(std::string_view url, TStreamOptions options = {});

// A new stream (the caller owns it) that writes to `url`; with ssoGzip the data is
// gzip-compressed (the output is complete when the stream is destroyed). "ostrel-data:" is
// resolved first. Raises ESaveError "Saving of URL with protocol \"P\" not possible" for an
// unregistered protocol, ESaveError "Cannot convert URL to a filename: \"URL\"" for a file
// URL that is not local, EDownloadError "Cannot write URLs with protocol \"P\"" for a
// protocol without writing.
std::unique_ptr<TStream> SaveStreamToUrl(std::string_view url, TSaveStreamOptions options = {});

// Writes `stream` from its current position to its end to `url` (a memory stream: all of it),
// by the safe-save road (files/OstrelSafeSave.h); a failure to write raises ESaveError
// "Cannot save file "NAME": REASON". Read errors of `stream` pass unchanged.
void StreamSaveToFile(TStream& stream, std::string_view url);

// ---------------------------------------------------------------------------------------------
// Text reading

// A stream with a flag telling whether it is owned (freed with this object).
class TTextReaderWriter : public TObject {
  OSTREL_CLASS(TTextReaderWriter, TObject)
public:
  TTextReaderWriter(TStream* stream, bool ownsStream);
  ~TTextReaderWriter() override;

protected:
  TStream* FStream;
  bool FOwnsStream;
};

// Lines and blank-separated tokens of a text.
class TTextReader : public TTextReaderWriter {
  OSTREL_CLASS(TTextReader, TTextReaderWriter)
public:
  // Reads `url` with Download (raises EDownloadError) and owns the stream.
  explicit TTextReader(std::string_view url);
  TTextReader(TStream* stream, bool ownsStream) : TTextReaderWriter(stream, ownsStream) {}
  explicit TTextReader(std::unique_ptr<TStream> stream) : TTextReaderWriter(stream.release(), true) {}

  // The next line without its line break. CR LF, LF CR, a lone CR and a lone LF each end
  // one line; a last line without a break is returned too; "" at the end.
  std::string Readln();
  // Readln into `line` (replacing its contents, reusing its memory), as std::getline does:
  // what a reader of many lines uses to avoid one allocation per line.
  void ReadlnInto(std::string& line);
  // The next token: blanks (tab, LF, CR, space) skipped, then up to the next blank; "" at
  // the end.
  std::string Read();
  // Read, parsed with '.' as decimal separator; raises EConvertError on bad text.
  float ReadSingle();
  // Three ReadSingle: X, Y, Z.
  TVector3 ReadVector3();
  // True when nothing is left.
  bool Eof();

private:
  bool Fill();
  // Index (from FPos) of the first CR or LF in the `size` bytes at FPos, searching from
  // `from`; `size` when none.
  size_t FindLineBreak(size_t from, size_t size);
  std::vector<char> FBuffer;
  size_t FPos = 0;  // first unread byte of FBuffer
  size_t FEnd = 0;  // end of the bytes read into FBuffer
  // When known: the index of the first CR at or after where it was last searched from, FEnd
  // when there is none. Forgotten when the buffer changes.
  size_t FNextCR = 0;
  bool FNextCRKnown = false;
};

// ---------------------------------------------------------------------------------------------

// Creates the registry and makes UrlMimeType forward to QueryMimeTypeByProtocol.
void InitializeOstrelDownload();
// Frees the registry (a later use creates it again) and removes the MIME forwarding.
void FinalizeOstrelDownload();

}  // namespace ostrel
