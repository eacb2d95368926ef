// Saving a whole file by URL so that a failure never leaves a damaged file behind: the one road
// by which images, composite images, XML documents, the configuration and every other writer
// of the engine replace a file.
//
// The content is produced completely in memory first; nothing is opened before it is ready, so
// a writer that fails (an image class a format refuses, a write error of the codec) leaves the
// target untouched and creates nothing. Then, for a local file (a plain file name, a "file:"
// URL, an "ostrel-data:" URL once resolved):
// - A symbolic link is followed to the file it names (a dangling link to the file it would
//   name): that file is replaced, the link stays a link.
// - A new file, or a regular file with one link whose directory lets us create a file in it:
//   the content goes to a new temporary file beside the target (created exclusively), is
//   flushed to the disk (fsync), gets the target's mode and, where permitted, its owner and
//   group (a new file: the mode a new file gets under the umask), and is renamed over the
//   target. Any failure removes the temporary file and leaves the target as it was.
// - Anything else is written in place, so that it stays what it is: a FIFO or a device gets the
//   bytes, a file with more hard links keeps them all (each name sees the new content), a
//   writable file in a directory where no file can be created is still saved. A regular file
//   has the room for the new content reserved first, so a full disk or a file size limit fails
//   before the old content is touched; an error while writing can still leave it partly
//   written.
// - An existing file without write permission for us, and a directory, are refused.
// Another protocol gets the content through its own save stream (SaveStreamToUrl).
//
// Every failure of the road raises the caller's error class with the message
// "<what> \"<file name or URL>\": <reason>" (for example "Cannot save image "/tmp/a.png":
// Permission denied"). Exceptions raised by the caller's content writer pass unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "files/OstrelDownload.h"

namespace ostrel {

// Writes the whole content of a save into the stream it is given (a memory stream).
using TSaveContentWriter = std::function<void(TStream& Stream)>;
// Raises the caller's save error with `message`; must not return.
using TSaveErrorRaiser = void (*)(const std::string& message);

// The caller's save error: the class raised (through `Raise`) and the start of its message.
struct TSaveErrorKind {
  TSaveErrorRaiser Raise;
  std::string_view What;  // e.g. "Cannot save image"
};

// The TSaveErrorRaiser of the exception class E (constructible from a message).
template <class E>
[[noreturn]] void RaiseSaveErrorAs(const std::string& message) {
  throw E(message);
}

// Saves what `write` produces to `url` by the road above. With ssoGzip the content is
// gzip-compressed (RFC 1952) on its way to the file.
void SaveUrlSafely(std::string_view url, const TSaveContentWriter& write, const TSaveErrorKind& error,
                   TSaveStreamOptions options = {});
// Saves `bytes` to `url` by the road above.
void SaveUrlSafely(std::string_view url, std::string_view bytes, const TSaveErrorKind& error,
                   TSaveStreamOptions options = {});

}  // namespace ostrel
