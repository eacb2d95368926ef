// Short text messages between the engine and a host service of the platform. A message is
// a list of strings; on the wire its strings are joined with the character of code 1 (no
// escaping). The desktop build has no host service attached: sending only logs (when
// asked), and nothing fills the receive queue unless a platform binding does.
#pragma once

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClasses.h"

namespace ostrel {

// A handler of a received message: its parts and an optional stream with binary data (not
// owned by the handler; null when none). Returns whether it handled the message.
using TMessageReceivedEvent =
    TMethod<bool(const std::vector<std::string>& Received, TMemoryStream* ReceivedStream)>;

class TMessageReceivedEventList : public TCallbackList<TMessageReceivedEvent> {
public:
  // Calls every handler, first to last (the same rules for changes during the run as the
  // other callback lists); true when any of them answered true.
  bool ExecuteAll(const std::vector<std::string>& received, TMemoryStream* stream);
};

class TMessaging : public TObject {
  OSTREL_CLASS(TMessaging, TObject)
public:
  TMessaging();
  // Frees the queue (with its streams) and the handlers.
  ~TMessaging() override;

  // Messages received and not yet processed: each line one encoded message, its object an
  // optional TMemoryStream with binary data. The queue owns the streams.
  TStringList ReceiveQueue;
  // Handlers of received messages; interested objects add and remove theirs by value.
  TMessageReceivedEventList OnReceive;
  // Log every message sent and received (category "Messaging").
  bool Log = false;

  // Encodes and sends one message; an empty list sends nothing.
  void Send(const std::vector<std::string>& strings);
  // Processes the receive queue until it is empty: each message is offered to every
  // handler; a message nobody handles is warned about ("permission-granted" and
  // "permission-cancelled" count as handled). A platform binding calls this from the
  // application's update step.
  void ProcessReceiveQueue();

private:
  void ApplicationUpdate(TObject* sender);
};

// The global instance: created by module initialization or on first use; null once module
// finalization has begun.
TMessaging* Messaging();

// "true" or "false", the form used inside messages.
std::string MessagingBoolToStr(bool value);

// Module state. Initialization (again) allows and creates the global instance;
// finalization frees it and stops it from being created.
void InitializeOstrelMessaging();
void FinalizeOstrelMessaging();

}  // namespace ostrel
