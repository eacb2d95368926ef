/*
 * Joins outgoing strings into one message and works through a queue of incoming ones.
 * ProcessReceiveQueue takes entries from the front, splits each at the separator and offers the
 * parts to the OnReceive handlers, with a warning for those that go unhandled. One global instance
 * is created on demand until finalisation forbids it.
 */
#include "base/OstrelMessaging.h"

#include <memory>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"

namespace ostrel {

namespace {

constexpr char MessageSeparator = '\x01';

// The result has at least one element: an empty message gives one empty string, which lets the
// caller read parts[0] unchecked. Empty parts are kept, so a message ending in the separator gives
// a last part that is empty.
std::vector<std::string> SplitMessage(const std::string& message) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t sep = message.find(MessageSeparator, start);
    if (sep == std::string::npos) {
      parts.push_back(message.substr(start));
      return parts;
    }
    parts.push_back(message.substr(start, sep - start));
    start = sep + 1;
  }
}

}  // namespace

bool TMessageReceivedEventList::ExecuteAll(const std::vector<std::string>& received,
                                           TMemoryStream* stream) {
  bool handled = false;
  // The count is taken once, so handlers added during the run wait for the next message; the check
  // against Count() covers handlers removed meanwhile.
  int64_t n = Count();
  for (int64_t i = 0; i < n; ++i)
    if (i < Count() && FItems[static_cast<size_t>(i)]) {
      // Called through a copy, so a handler may remove itself from the list while it runs.
      TMessageReceivedEvent e = FItems[static_cast<size_t>(i)];
      if (e(received, stream)) handled = true;
    }
  return handled;
}

TMessaging::TMessaging() { ReceiveQueue.SetOwnsObjects(true); }

TMessaging::~TMessaging() {
  if (TOstrelApplicationProperties* properties = ApplicationProperties(false))
    properties->OnUpdate.Remove(MakeMethod(this, &TMessaging::ApplicationUpdate));
}

void TMessaging::ApplicationUpdate(TObject*) { ProcessReceiveQueue(); }

void TMessaging::Send(const std::vector<std::string>& strings) {
  if (strings.empty()) return;
  std::string message;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) message += MessageSeparator;
    message += strings[i];
  }
  if (Log) LogLine("Messaging", "Native code sends a message to service: " + PrintableString(message));
  // No host service is attached in this build: the message goes nowhere else.
}

// Handlers may add messages while this runs: the loop tests the queue again each time and
// processes them too.
void TMessaging::ProcessReceiveQueue() {
  while (ReceiveQueue.Count() > 0) {
    std::string message = ReceiveQueue[0];
    std::unique_ptr<TMemoryStream> stream(dynamic_cast<TMemoryStream*>(ReceiveQueue.Objects(0)));
    // Take the stream out of the queue without the queue freeing it.
    if (stream) {
      // Ownership is switched off only while the slot is cleared; otherwise clearing it would free
      // the stream that the unique pointer now holds.
      ReceiveQueue.SetOwnsObjects(false);
      ReceiveQueue.SetObjects(0, nullptr);
      ReceiveQueue.SetOwnsObjects(true);
    } else if (ReceiveQueue.Objects(0)) {
      // Not a memory stream: the queue still owns and frees it.
      ReceiveQueue.SetObjects(0, nullptr);
    }
    // The entry is gone before any handler runs, so a handler that raises does not get the same
    // message again, and its stream is still freed by the unique pointer.
    ReceiveQueue.Delete(0);

    if (Log)
      LogLine("Messaging", "Native code received a message from service: " + PrintableString(message));
    if (message.empty()) LogWarning("Messaging", "Native code received an empty message");

    std::vector<std::string> parts = SplitMessage(message);
    // The permission answers only start out as handled; they are still offered to the handlers
    // like other messages.
    bool handled = parts[0] == "permission-granted" || parts[0] == "permission-cancelled";
    if (OnReceive.ExecuteAll(parts, stream.get())) handled = true;

    if (!handled) {
      std::string text = "Unhandled message from service:";
      for (const std::string& part : parts) text += "\r\n" + part;
      LogWarning("Messaging", text);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Module state

namespace {
// A plain pointer without a static destructor: code running at process exit may still ask.
TMessaging* GlobalMessaging = nullptr;
// Tells "not created yet" from "already finalised", which a null pointer alone cannot do.
bool MessagingFinalized = false;
}  // namespace

TMessaging* Messaging() {
  if (!GlobalMessaging && !MessagingFinalized) GlobalMessaging = new TMessaging();
  return GlobalMessaging;
}

std::string MessagingBoolToStr(bool value) { return value ? "true" : "false"; }

void InitializeOstrelMessaging() {
  // The flag must be cleared first, or Messaging() would return null after an earlier
  // finalisation.
  MessagingFinalized = false;
  Messaging();
}

void FinalizeOstrelMessaging() {
  MessagingFinalized = true;
  delete GlobalMessaging;
  GlobalMessaging = nullptr;
}

}  // namespace ostrel
