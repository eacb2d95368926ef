/*
 * Downloads one URL per reader through libcurl, which is loaded at run time. The main thread
 * copies the reader's inputs into a job held by shared pointer, and a worker thread runs that job,
 * or the calling thread does when a synchronous download is allowed. While it runs, libcurl's
 * hooks put body, headers and progress into the job, and the main thread polls them through
 * Update. The worker sets an atomic flag as its last write to the job, after which the results are
 * moved to the reader. A process-wide record of running workers lets finalization stop them and
 * wait before it releases libcurl.
 */
#include "files/OstrelHttpDownload.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/OstrelDynLib.h"
#include "base/OstrelLog.h"
#include "base/OstrelThreads.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

bool AllowBlockingDownloads = false;

namespace {

constexpr const char* NetworkCategory = "Network";
constexpr int MaxRedirects = 16;
constexpr long ConnectTimeoutSeconds = 30;

// --- The HTTP library: loaded by name and initialised with the first download (a program
// that downloads nothing never maps it and the TLS libraries it brings); the running
// workers, counted.

constexpr const char* CurlLibraryName = "libcurl.so.4";

// Pointers to the libcurl functions used here, typed from curl's own header so that calls are
// checked at compile time. They may be called only after InitializeLibrary has returned without
// raising.
struct TCurlEntryPoints {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_global_cleanup) global_cleanup;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
};

// Guards the loading and the two variables below. Calls made through CurlLib do not take it.
std::mutex LibraryMutex;
bool LibraryInitialized = false;
// Set once and kept loaded until the process ends: libcurl's TLS libraries keep exit
// handlers of their own.
TDynLib* CurlLibrary = nullptr;
TCurlEntryPoints CurlLib{};

// The member name must be the curl function's name without its prefix: easy_init gives the symbol
// "curl_easy_init" and the slot CurlLib.easy_init.
#define OSTREL_CURLENTRY(name) TDynLib::Entry("curl_" #name, CurlLib.name)

// Loading and initialising are separate steps with separate state. A failed load leaves the
// pointer null, so the next download tries again; a failed global_init, or a finalization, leaves
// the library mapped, so that only global_init is repeated.
void InitializeLibrary() {
  std::lock_guard<std::mutex> lock(LibraryMutex);
  if (LibraryInitialized) return;
  if (!CurlLibrary) {
    CurlLibrary =
        TDynLib::LoadBinding(
            {CurlLibraryName},
            {OSTREL_CURLENTRY(global_init), OSTREL_CURLENTRY(global_cleanup), OSTREL_CURLENTRY(version_info),
             OSTREL_CURLENTRY(easy_init), OSTREL_CURLENTRY(easy_cleanup), OSTREL_CURLENTRY(easy_reset),
             OSTREL_CURLENTRY(easy_setopt), OSTREL_CURLENTRY(easy_perform), OSTREL_CURLENTRY(easy_getinfo),
             OSTREL_CURLENTRY(easy_strerror), OSTREL_CURLENTRY(easy_escape), OSTREL_CURLENTRY(free),
             OSTREL_CURLENTRY(slist_append), OSTREL_CURLENTRY(slist_free_all), OSTREL_CURLENTRY(url),
             OSTREL_CURLENTRY(url_cleanup), OSTREL_CURLENTRY(url_set), OSTREL_CURLENTRY(url_get)})
            .release();
    if (!CurlLibrary)
      throw EHttpClientError(Format("Cannot load the HTTP client library (%s): make sure libcurl is installed, "
                                    "for the same CPU architecture as this program",
                                    CurlLibraryName));
  }
  if (CurlLib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw EHttpClientError("Cannot initialize the HTTP client library");
  LibraryInitialized = true;
}

#undef OSTREL_CURLENTRY

// Valid only after InitializeLibrary, since it calls through CurlLib.
bool LibraryHasTls() {
  const curl_version_info_data* info = CurlLib.version_info(CURLVERSION_NOW);
  return info && (info->features & CURL_VERSION_SSL) != 0;
}

// The workers' bookkeeping. It is never destroyed: a worker of an abandoned download may
// still be ending while the program exits.
struct TWorkers {
  // Guards Running and Jobs; Changed is signalled whenever a worker ends.
  std::mutex Mutex;
  std::condition_variable Changed;
  // Counted from just before the thread starts until the worker has given up its job, so it can
  // briefly exceed the size of Jobs.
  int Running = 0;
  // The jobs of running workers, so that finalization can ask them to stop.
  std::set<THttpClientReader::TJob*> Jobs;
};
TWorkers& Workers() {
  static TWorkers* workers = new TWorkers;
  return *workers;
}

// Characters up to the space trimmed from both ends.
std::string TrimControls(std::string_view s) {
  // The kept text is the half-open range from b to e; when all characters are trimmed the two meet
  // and the result is empty. The unsigned casts keep bytes from 0x80 up, which may be negative as
  // char, from counting as controls.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Other 3xx codes, such as 304, are not followed and end in Perform's error for a status other
// than 200.
bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The job: one request, shared by the worker thread and the reader

struct THttpClientReader::TJob {
  // Inputs, copied at Start and never changed afterwards.
  std::string Url;
  std::string DisplayUrl;
  std::string FallbackMimeType;
  THttpMethod HttpMethod = THttpMethod::hmGet;
  // Tells a form without any pairs from no form at all: the first is still sent with the form's
  // content type.
  bool HasPostData = false;
  std::vector<std::pair<std::string, std::string>> PostData;
  std::vector<std::pair<std::string, std::string>> Headers;
  bool Threaded = false;

  // Guarded by Lock while the job runs.
  std::mutex Lock;
  int64_t DownloadedBytes = 0;
  // -1 while the length is unknown.
  int64_t TotalBytes = -1;
  std::string MimeType;
  std::string FinalUrl;
  std::vector<std::string> LogLines;  // to be written by the main thread

  // Written by the worker alone; read by the main thread only once Finished is set.
  bool Success = false;
  std::unique_ptr<TMemoryStream> Contents = std::make_unique<TMemoryStream>();
  std::string ErrorMessage;
  int32_t HttpResponseCode = 0;
  std::unique_ptr<TStringList> HttpResponseHeaders;

  // Set last by Run with release order. A thread that reads true with acquire order also sees all
  // the results written before it.
  std::atomic<bool> Finished{false};
  // Set by the reader's destructor or by finalization, and polled by the hooks during a transfer.
  std::atomic<bool> Terminated{false};

  // State of the request in progress (worker only).
  long CurrentStatus = 0;
  std::unique_ptr<TStringList> CurrentHeaders;
  bool WriteFailed = false;
  // Borrowed from the owning pointer in Perform; WriteHook needs it to ask for the content length.
  CURL* Curl = nullptr;

  // Lines are queued because the worker does not log itself; Update or TakeResults writes them out
  // on the main thread.
  void QueueLog(std::string line) {
    std::lock_guard<std::mutex> lock(Lock);
    LogLines.push_back(std::move(line));
  }

  // Runs the request; never raises.
  void Run() noexcept {
    // Both handlers turn an exception into an error text, as one that left this noexcept function
    // would end the program. A status of 404 gives the prefix with the URL, then "Unexpected
    // response status code: 404".
    try {
      Perform();
      Success = true;
    } catch (const std::exception& e) {
      Success = false;
      ErrorMessage = Format("Error when downloading \"%s\": ", DisplayUrl) + ExceptionMessageText(e);
    } catch (...) {
      Success = false;
      ErrorMessage = Format("Error when downloading \"%s\": ", DisplayUrl) +
                     ExceptionMessageText(std::current_exception());
    }
    // A body received with an error is handed over too, readable from its start.
    if (Contents) Contents->SetPosition(0);
    Finished.store(true, std::memory_order_release);
  }

  // --- libcurl hooks (worker thread)

  static size_t HeaderHook(char* data, size_t size, size_t count, void* user) {
    // libcurl takes a result other than the byte count as a failure. Exceptions are caught here
    // because they must not unwind through its C code.
    auto* job = static_cast<TJob*>(user);
    const size_t n = size * count;
    try {
      job->OnHeaderLine(std::string_view(data, n));
    } catch (...) {
      return 0;  // aborts the transfer
    }
    return n;
  }

  // Called once for each header line. A status line starts a new list, further lines fill it, and
  // an empty line closes it. After an interim 100 response followed by a 200, only the headers of
  // the 200 remain.
  void OnHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (an interim one, a redirect or the final one) starts.
      CurrentHeaders = std::make_unique<TStringList>();
      CurrentHeaders->SetNameValueSeparator(':');
      CurrentStatus = 0;
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        int32_t code = 0;
        std::string_view rest = line.substr(space + 1);
        // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found", end is 3 and the code 404.
        // Without a reason text, end is npos and the whole rest is parsed. A code that cannot be
        // parsed leaves the status at 0.
        size_t end = rest.find(' ');
        if (TryStrToInt(rest.substr(0, end), code)) CurrentStatus = code;
      }
      return;
    }
    if (!CurrentHeaders) return;
    if (!line.empty()) {
      CurrentHeaders->Add(std::string(line));
      return;
    }
    // The end of the headers of one response.
    if (CurrentStatus == 200) {
      // "text/html; charset=utf-8" is cut at the semicolon to "text/html". Only a 200 response
      // gets here, so the type of a redirect or error page is never reported as the MIME type.
      std::string contentType = CurrentHeaders->Values("Content-Type");
      size_t semicolon = contentType.find(';');
      if (semicolon != std::string::npos) contentType.resize(semicolon);
      contentType = TrimControls(contentType);
      if (contentType.empty()) contentType = FallbackMimeType;
      std::lock_guard<std::mutex> lock(Lock);
      MimeType = contentType;
    }
  }

  static size_t WriteHook(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<TJob*>(user);
    const size_t n = size * count;
    try {
      job->Contents->WriteBuffer(data, static_cast<int64_t>(n));
    } catch (...) {
      // Lets Perform tell a storage failure from a network error, as libcurl reports only that the
      // write hook failed.
      job->WriteFailed = true;
      return 0;
    }
    {
      std::lock_guard<std::mutex> lock(job->Lock);
      int64_t size = job->Contents->Size();
      job->DownloadedBytes = size > 0 ? size : 0;
      // The length comes from the response's headers. Zero is reported like an unknown length, as
      // -1.
      curl_off_t length = -1;
      if (CurlLib.easy_getinfo(job->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
      job->TotalBytes = length > 0 ? static_cast<int64_t>(length) : -1;
    }
    // Returning 0 for a non-empty block makes libcurl abort the transfer.
    if (job->Terminated.load(std::memory_order_relaxed)) return 0;
    return n;
  }

  // Called by libcurl at least once a second, also while no data arrives.
  static int ProgressHook(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result aborts the transfer. This stops a stalled download, for which WriteHook is
    // not called.
    auto* job = static_cast<TJob*>(user);
    return job->Terminated.load(std::memory_order_relaxed) ? 1 : 0;
  }

  // --- the request

  // The absolute URL of a Location value, resolved against `base`.
  static std::string ResolveLocation(const std::string& base, const std::string& location) {
    // Setting a second URL on the same handle resolves it against the first: with a base path of
    // /a/b.html, the location "c.html" gives /a/c.html. An absolute location replaces the base.
    std::unique_ptr<CURLU, decltype(CurlLib.url_cleanup)> u(CurlLib.url(), CurlLib.url_cleanup);
    if (!u) throw EHttpClientError("Out of memory");
    // Unknown schemes are accepted at this point so that Perform can refuse them with a message
    // that names the target.
    if (CurlLib.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        CurlLib.url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      throw EHttpClientError(Format("Invalid redirect location \"%s\"", location));
    char* result = nullptr;
    if (CurlLib.url_get(u.get(), CURLUPART_URL, &result, 0) != CURLUE_OK || !result)
      throw EHttpClientError(Format("Invalid redirect location \"%s\"", location));
    // Copied first, because the text belongs to libcurl and must be released with its own free
    // function.
    std::string s(result);
    CurlLib.free(result);
    return s;
  }

  void Perform() {
    // One handle serves the whole chain of redirects and is released on each way out, exceptions
    // included.
    std::unique_ptr<CURL, decltype(CurlLib.easy_cleanup)> curl(CurlLib.easy_init(), CurlLib.easy_cleanup);
    if (!curl) throw EHttpClientError("Cannot create an HTTP client");
    Curl = curl.get();
    // Owns a curl header list. Append returns null on failure and leaves the old list intact, so L
    // is replaced only on success and the destructor can still free it. libcurl does not copy the
    // list, which must therefore outlive the transfer.
    struct TSlist {
      curl_slist* L = nullptr;
      ~TSlist() { CurlLib.slist_free_all(L); }
      void Add(const std::string& s) {
        curl_slist* n = CurlLib.slist_append(L, s.c_str());
        if (!n) throw EHttpClientError("Out of memory");
        L = n;
      }
    } headers;
    for (const auto& [key, value] : Headers) headers.Add(key + ": " + value);

    std::string postBody;
    if (HttpMethod == THttpMethod::hmPost && HasPostData) {
      for (const auto& [name, value] : PostData) {
        // Names and values are percent-encoded separately, so that separators inside them survive:
        // name "q" with value "a b&c" becomes "q=a%20b%26c".
        char* n = CurlLib.easy_escape(Curl, name.c_str(), static_cast<int>(name.size()));
        char* v = CurlLib.easy_escape(Curl, value.c_str(), static_cast<int>(value.size()));
        // One of the two may have succeeded; curl_free accepts null, so both can be passed.
        if (!n || !v) {
          CurlLib.free(n);
          CurlLib.free(v);
          throw EHttpClientError("Out of memory");
        }
        if (!postBody.empty()) postBody += '&';
        postBody += n;
        postBody += '=';
        postBody += v;
        CurlLib.free(n);
        CurlLib.free(v);
      }
    }
    TSlist postHeaders;  // the request headers plus the form's content type
    // The entries are copied because each list frees its own nodes. The plain list stays without
    // the form type for use after a redirect turns the POST into a GET.
    for (curl_slist* h = headers.L; h; h = h->next) postHeaders.Add(h->data);
    postHeaders.Add("Content-Type: application/x-www-form-urlencoded");

    char errorBuffer[CURL_ERROR_SIZE];
    std::string url = Url;
    THttpMethod method = HttpMethod;
    bool withForm = method == THttpMethod::hmPost && HasPostData;
    int redirects = 0;
    {
      std::lock_guard<std::mutex> lock(Lock);
      FinalUrl = url;
    }
    // Each pass sends one request; only a redirect with a location leads to another pass.
    for (;;) {
      // Drops the body of the redirect just followed, so that Contents holds the last response
      // alone.
      Contents->Clear();
      CurrentStatus = 0;
      CurrentHeaders.reset();
      WriteFailed = false;
      errorBuffer[0] = 0;

      CURL* c = Curl;
      // Options persist on a handle, so without the reset a POST setting would carry over into the
      // GET after a redirect. Everything needed is therefore set again in each pass.
      CurlLib.easy_reset(c);
      CurlLib.easy_setopt(c, CURLOPT_URL, url.c_str());
      CurlLib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
      // The loop follows redirects itself, which lets it count, check and log each one.
      CurlLib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
      CurlLib.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);  // keep-alive off: one connection per request
      // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
      // several threads.
      CurlLib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      CurlLib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
      CurlLib.easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
      CurlLib.easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderHook);
      CurlLib.easy_setopt(c, CURLOPT_HEADERDATA, this);
      CurlLib.easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteHook);
      CurlLib.easy_setopt(c, CURLOPT_WRITEDATA, this);
      // The progress hook is called only when this is 0; without it a stalled transfer could not
      // be interrupted.
      CurlLib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      CurlLib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressHook);
      CurlLib.easy_setopt(c, CURLOPT_XFERINFODATA, this);
      CurlLib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      CurlLib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      CurlLib.easy_setopt(c, CURLOPT_HTTPHEADER, withForm ? postHeaders.L : headers.L);
      switch (method) {
        case THttpMethod::hmGet: CurlLib.easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
        case THttpMethod::hmHead: CurlLib.easy_setopt(c, CURLOPT_NOBODY, 1L); break;
        case THttpMethod::hmPost:
          CurlLib.easy_setopt(c, CURLOPT_POST, 1L);
          // libcurl keeps only a pointer to the form data, so postBody must stay unchanged until
          // easy_perform returns.
          CurlLib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(withForm ? postBody.size() : 0));
          CurlLib.easy_setopt(c, CURLOPT_POSTFIELDS, withForm ? postBody.c_str() : "");
          break;
        // Replaces just the method word of a GET request: no request body is sent, and a response
        // body is still received.
        case THttpMethod::hmPut: CurlLib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT"); break;
        case THttpMethod::hmDelete: CurlLib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
        case THttpMethod::hmOptions: CurlLib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, "OPTIONS"); break;
      }

      CURLcode rc = CurlLib.easy_perform(c);
      // Code and headers are stored before the result is checked, so a failed transfer still
      // reports what had arrived. The code is 0 when no response came.
      long code = 0;
      CurlLib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      HttpResponseCode = static_cast<int32_t>(code);
      HttpResponseHeaders = std::make_unique<TStringList>();
      HttpResponseHeaders->SetNameValueSeparator(':');
      if (CurrentHeaders) HttpResponseHeaders->Assign(*CurrentHeaders);
      // Set again after Assign, so that Values splits at the colon whatever Assign did to the
      // separator.
      HttpResponseHeaders->SetNameValueSeparator(':');

      if (rc != CURLE_OK) {
        // An abort by a hook also arrives as a libcurl error, so the two flags are tested first to
        // give the real cause. Terminated comes before WriteFailed, since an interruption takes
        // precedence.
        if (Terminated.load()) throw EHttpClientError("The download was interrupted");
        if (WriteFailed) throw EHttpClientError("Cannot store the received data (out of memory?)");
        std::string text = CurlLib.easy_strerror(rc);
        if (errorBuffer[0]) text += std::string(": ") + errorBuffer;
        throw EHttpClientError(text);
      }

      if (IsRedirect(code)) {
        // A redirect without a location leaves the loop and fails below with its own status code.
        std::string location = TrimControls(HttpResponseHeaders->Values("Location"));
        if (!location.empty()) {
          // The 16th redirect is still followed; the 17th raises.
          if (++redirects > MaxRedirects)
            throw EHttpClientError(Format("Too many HTTP redirects (more than %d)", MaxRedirects));
          // Resolved against the URL of the current pass, not the first one, so that relative
          // locations work along a chain.
          std::string target = ResolveLocation(url, location);
          std::string protocol = UrlProtocol(target);
          if (protocol != "http" && protocol != "https")
            throw EHttpClientError(Format("HTTP redirect to \"%s\" refused: only http and https are followed", target));
          QueueLog(Format("Following HTTP redirect to \"%s\"", target));
          {
            std::lock_guard<std::mutex> lock(Lock);
            FinalUrl = target;
          }
          // A POST answered with 301, 302 or 303 continues as a GET without form or form content
          // type. After 307 or 308 the method and the form are sent again.
          if (code == 303 || ((code == 301 || code == 302) && method == THttpMethod::hmPost)) {
            method = THttpMethod::hmGet;
            withForm = false;
          }
          url = target;
          continue;
        }
      }
      break;
    }
    Curl = nullptr;
    // Other success codes, such as 204 or 206, count as errors too. The body stays in Contents,
    // and Run rewinds it for the reader.
    if (HttpResponseCode != 200)
      throw EHttpClientError(Format("Unexpected response status code: %d", HttpResponseCode));
    Contents->SetPosition(0);
  }
};

// ---------------------------------------------------------------------------------------------
// The worker thread

// Runs one job; the job is shared with the reader, which may be gone before the worker ends.
struct THttpClientReader::TWorker : public TThread {
  explicit TWorker(std::shared_ptr<TJob> job) : FJob(std::move(job)) {}

protected:
  void Execute() override {
    FJob->Run();
    TWorkers& workers = Workers();
    {
      // The entry goes while the job is still alive: finalization follows the pointers in Jobs
      // under this same mutex.
      std::lock_guard<std::mutex> lock(workers.Mutex);
      workers.Jobs.erase(FJob.get());
    }
    FJob.reset();  // an abandoned job (its reader is gone) is freed here
    std::lock_guard<std::mutex> lock(workers.Mutex);
    // Counted down only after the job was released, so whoever sees 0 knows that no worker uses a
    // job or libcurl any more.
    --workers.Running;
    workers.Changed.notify_all();
  }

private:
  std::shared_ptr<TJob> FJob;
};

// ---------------------------------------------------------------------------------------------
// THttpClientReader

THttpClientReader::THttpClientReader() = default;

// A finished worker is joined, which is brief because only its bookkeeping can remain. A running
// one is told to stop and detached, so destruction does not wait for the network; the worker's own
// shared pointer keeps the job alive.
THttpClientReader::~THttpClientReader() {
  if (FWorker) {
    FJob->Terminated.store(true);
    if (FJob->Finished.load(std::memory_order_acquire)) {
      FWorker->WaitFor();
      FWorker.reset();
    } else {
      LogLine(NetworkCategory, Format("Interrupting download in-progress of \"%s\"", UrlForDisplay(Url)));
      FWorker.release()->Detach();
    }
  }
  FJob.reset();
}

void THttpClientReader::Start() {
  TUrlAsynchronousReader::Start();
  // A blocked synchronous request is reported through Status and ErrorMessage rather than raised,
  // and before libcurl is loaded.
  if (ForceSynchronous && !AllowBlockingDownloads) {
    Status = TDownloadStatus::dsError;
    ErrorMessage = "Downloading network resources (from \"http\" or \"https\" protocols) is not enabled";
    return;
  }
  InitializeLibrary();
  if (UrlProtocol(Url) == "https" && !LibraryHasTls())
    throw EHttpClientError("No TLS (SSL) support is available in the HTTP client library, cannot download \"" +
                           UrlForDisplay(Url) + "\"");
  CheckFileAccessSafe(Url);
  LogLine(NetworkCategory, Format("Downloading \"%s\"", UrlForDisplay(Url)));

  auto job = std::make_shared<TJob>();
  job->Url = Url;
  job->DisplayUrl = UrlForDisplay(Url);
  job->FallbackMimeType = UrlMimeType(Url);
  job->HttpMethod = HttpMethod;
  if (HttpPostData) {
    job->HasPostData = true;
    for (int64_t i = 0; i < HttpPostData->Count(); ++i)
      job->PostData.emplace_back(HttpPostData->Names(i), HttpPostData->ValueFromIndex(i));
  }
  if (HttpHeadersKeys)
    for (int64_t i = 0; i < HttpHeadersKeys->Count(); ++i) {
      std::string value;
      // Keys without a matching value get an empty one: with three keys and two values, the third
      // header has no text.
      if (HttpHeadersValues && i < HttpHeadersValues->Count()) value = (*HttpHeadersValues)[i];
      job->Headers.emplace_back((*HttpHeadersKeys)[i], value);
    }
  FJob = job;

  // Runs on the calling thread without being counted as a worker. FWorker stays null, so a later
  // Update has nothing to collect.
  if (ForceSynchronous) {
    FJob->Run();
    TakeResults();
    return;
  }

  FJob->Threaded = true;
  auto worker = std::make_unique<TWorker>(FJob);
  TWorkers& workers = Workers();
  {
    // Registered before the thread starts, as a quick worker could otherwise finish first and take
    // Running down to -1.
    std::lock_guard<std::mutex> lock(workers.Mutex);
    ++workers.Running;
    workers.Jobs.insert(FJob.get());
  }
  try {
    worker->Start();
  } catch (const EThreadError& e) {
    {
      // Execute, which normally undoes the registration, never ran, so it is undone here.
      std::lock_guard<std::mutex> lock(workers.Mutex);
      --workers.Running;
      workers.Jobs.erase(FJob.get());
    }
    FJob.reset();
    Status = TDownloadStatus::dsError;
    ErrorMessage = Format("Error when downloading \"%s\": %s", UrlForDisplay(Url), e.Message());
    return;
  }
  // Set only once the thread has started; a non-null FWorker therefore means that FJob is set as
  // well.
  FWorker = std::move(worker);
}

// Must be called only after Run has ended, on this thread or on a joined worker. From then on
// nobody else writes to the job, so its fields can be read and moved without the lock.
void THttpClientReader::TakeResults() {
  TJob& job = *FJob;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(job.Lock);
    // Swapped out so that the logging happens without holding the lock; it also keeps a line from
    // being written twice.
    lines.swap(job.LogLines);
  }
  for (const std::string& line : lines) LogLine(NetworkCategory, line);
  // Taken before Contents is moved away below.
  DownloadedBytes = job.Contents ? job.Contents->Size() : 0;
  TotalBytes = job.TotalBytes;
  MimeType = job.MimeType;
  Contents = std::move(job.Contents);
  HttpResponseCode = job.HttpResponseCode;
  HttpResponseHeaders = std::move(job.HttpResponseHeaders);
  FinalUrl = job.FinalUrl;
  if (job.Success) {
    Status = TDownloadStatus::dsSuccess;
    LogLine(NetworkCategory, Format("Successfully downloaded \"%s\", MIME type \"%s\", HTTP response code %d",
                                    Url, MimeType, HttpResponseCode));
  } else {
    Status = TDownloadStatus::dsError;
    ErrorMessage = job.ErrorMessage;
    LogLine(NetworkCategory, Format("Failed to download \"%s\", HTTP response code %d", Url, HttpResponseCode));
  }
  FJob.reset();
}

void THttpClientReader::Update() {
  TUrlAsynchronousReader::Update();
  if (!FWorker) return;
  if (FJob->Finished.load(std::memory_order_acquire)) {
    // Finished is set slightly before the thread ends, so the join comes first and the worker
    // object is destroyed after its thread.
    FWorker->WaitFor();
    FWorker.reset();
    TakeResults();
    return;
  }
  std::vector<std::string> lines;
  {
    // While the transfer runs, only progress, MIME type and log lines are copied; the body stays
    // with the worker.
    std::lock_guard<std::mutex> lock(FJob->Lock);
    DownloadedBytes = FJob->DownloadedBytes;
    TotalBytes = FJob->TotalBytes;
    MimeType = FJob->MimeType;
    lines.swap(FJob->LogLines);
  }
  for (const std::string& line : lines) LogLine(NetworkCategory, line);
}

// ---------------------------------------------------------------------------------------------

int HttpDownloadThreadsRunning() {
  TWorkers& workers = Workers();
  std::lock_guard<std::mutex> lock(workers.Mutex);
  return workers.Running;
}

bool WaitForHttpDownloadThreads(double seconds) {
  TWorkers& workers = Workers();
  std::unique_lock<std::mutex> lock(workers.Mutex);
  // The predicate is checked before waiting and after each wake-up, so the call returns at once
  // when nothing runs, and at the time limit it returns the state at that moment.
  return workers.Changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return workers.Running == 0; });
}

// The library loads with the first download (THttpClientReader::Start), not at start-up.
void InitializeOstrelHttpDownload() {}

void FinalizeOstrelHttpDownload() {
  {
    // The inner block releases the mutex before the wait below, which locks the same one. Holding
    // it also keeps the listed jobs alive while they are flagged.
    TWorkers& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.Mutex);
    for (THttpClientReader::TJob* job : workers.Jobs) job->Terminated.store(true);
  }
  bool idle = WaitForHttpDownloadThreads(5.0);
  std::lock_guard<std::mutex> lock(LibraryMutex);
  // When a worker is still running after the wait, libcurl stays initialised, because that worker
  // may be calling it.
  if (LibraryInitialized && idle) {
    CurlLib.global_cleanup();
    LibraryInitialized = false;
  }
}

}  // namespace ostrel
