// HTTP and HTTPS downloads: the asynchronous reader that the protocol registry binds to the
// "http" and "https" protocols. One request per reader, run by libcurl on a worker thread
// of its own (4 MiB stack); the main thread picks up progress and results under a lock.
// Redirects (at most 16, to http and https only) are followed, each one logged; TLS
// peers and host names are verified.
#pragma once

#include <memory>

#include "files/OstrelDownload.h"

namespace ostrel {

// Whether a forced-synchronous (blocking) request may run on the calling thread. Default
// false: the synchronous `Download` of an http or https URL then fails with "Downloading
// network resources (from \"http\" or \"https\" protocols) is not enabled", and only
// asynchronous downloads reach the network. Main thread only.
extern bool AllowBlockingDownloads;

// A failure of the HTTP client: no connection, an aborted transfer, a bad redirect, or a
// final status other than 200 ("Unexpected response status code: N").
OSTREL_DECLARE_EXCEPTION(EHttpClientError, Exception);

// Performs one request (GET, POST as a form of the name=value pairs of HttpPostData, PUT,
// DELETE, OPTIONS or HEAD, with the request headers given) and reports status, progress,
// MIME type (Content-Type of the final 200 response without parameters, else the guess by
// extension), response code and headers, FinalUrl and the body. Any status but 200 ends in
// dsError, still handing over the body, headers and code received. The inputs are copied
// at Start. Destroying the reader during a transfer returns at once: the transfer is
// aborted at its next progress report and the worker frees everything it holds.
class THttpClientReader : public TUrlAsynchronousReader {
  OSTREL_CLASS(THttpClientReader, TUrlAsynchronousReader)
public:
  THttpClientReader();
  ~THttpClientReader() override;
  // Raises EHttpClientError when an https URL is asked for and the HTTP library has no TLS.
  void Start() override;
  void Update() override;

  struct TJob;

private:
  struct TWorker;
  void TakeResults();
  std::shared_ptr<TJob> FJob;
  std::unique_ptr<TWorker> FWorker;
};

// How many HTTP worker threads have not ended yet, those of abandoned downloads included.
int HttpDownloadThreadsRunning();
// Waits until no HTTP worker thread runs, at most `seconds`; returns whether none runs.
bool WaitForHttpDownloadThreads(double seconds);

// The start-up step: nothing. libcurl, loaded by its soname ("libcurl.so.4"), is loaded and
// initialised by the first download.
void InitializeOstrelHttpDownload();
// Asks every worker still running to stop, waits for them (at most 5 seconds) and releases
// the HTTP library.
void FinalizeOstrelHttpDownload();

}  // namespace ostrel
