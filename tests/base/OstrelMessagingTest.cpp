#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"

using namespace ostrel;

namespace {

struct THandler {
  bool Answer = false;
  std::vector<std::vector<std::string>> Received;
  std::vector<std::string> StreamContents;
  bool Handle(const std::vector<std::string>& parts, TMemoryStream* stream) {
    Received.push_back(parts);
    StreamContents.push_back(
        stream ? std::string(reinterpret_cast<const char*>(stream->Memory()), stream->Size()) : "-");
    return Answer;
  }
};

class MessagingTest : public testing::Test {
protected:
  void SetUp() override {
    FinalizeOstrelLog();
    FinalizeOstrelMessaging();
    InitializeOstrelMessaging();
    InitializeLog(&Out);
    ApplicationProperties()->OnLog.Add(Listener);
  }
  void TearDown() override {
    ApplicationProperties()->OnLog.Remove(Listener);
    FinalizeOstrelMessaging();
    InitializeOstrelMessaging();
    FinalizeOstrelLog();
  }
  void Receive(const std::string& message, const std::string& data = "") {
    TMemoryStream* stream = nullptr;
    if (!data.empty()) {
      stream = new TMemoryStream();
      stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    Messaging()->ReceiveQueue.AddObject(message, stream);
  }
  TStringStream Out;
  std::vector<std::string> Logged;
  TLogEvent Listener = TLogEvent::Make([this](const std::string& text) { Logged.push_back(text); });
};

}  // namespace

TEST_F(MessagingTest, SendLogsEncodedMessage) {
  TMessaging* m = Messaging();
  ASSERT_NE(m, nullptr);
  m->Send({"change-keyboard-state", MessagingBoolToStr(true)});  // logging off
  m->Log = true;
  m->Send({});
  m->Send({"change-keyboard-state", MessagingBoolToStr(false)});
  m->Send({"a\tb", ""});
  EXPECT_EQ(Logged, (std::vector<std::string>{
                        "Messaging: Native code sends a message to service: "
                        "change-keyboard-state#1false\r\n",
                        "Messaging: Native code sends a message to service: a#9b#1\r\n"}));
}

TEST_F(MessagingTest, ReceivedMessagesGoToEveryHandler) {
  TMessaging* m = Messaging();
  THandler first, second;
  second.Answer = true;
  m->OnReceive.Add(MakeMethod(&first, &THandler::Handle));
  m->OnReceive.Add(MakeMethod(&second, &THandler::Handle));
  m->Log = true;
  Receive("purchase\x01item\x01\x01", "binary");
  m->ProcessReceiveQueue();

  EXPECT_EQ(m->ReceiveQueue.Count(), 0);
  const std::vector<std::string> parts{"purchase", "item", "", ""};
  EXPECT_EQ(first.Received, (std::vector<std::vector<std::string>>{parts}));
  EXPECT_EQ(second.Received, first.Received);
  EXPECT_EQ(first.StreamContents, (std::vector<std::string>{"binary"}));
  EXPECT_EQ(Logged, (std::vector<std::string>{
                        "Messaging: Native code received a message from service: "
                        "purchase#1item#1#1\r\n"}));

  // Removed by value: the handler is no longer called.
  m->OnReceive.Remove(MakeMethod(&first, &THandler::Handle));
  Receive("x");
  m->ProcessReceiveQueue();
  EXPECT_EQ(first.Received.size(), 1u);
  EXPECT_EQ(second.Received.size(), 2u);
}

TEST_F(MessagingTest, UnhandledMessagesAreWarned) {
  TMessaging* m = Messaging();
  THandler declining;
  m->OnReceive.Add(MakeMethod(&declining, &THandler::Handle));
  Receive("permission-granted\x01" "camera");
  Receive("permission-cancelled");
  Receive("mystery\x01one\x01two");
  Receive("");
  m->ProcessReceiveQueue();

  EXPECT_EQ(declining.Received.size(), 4u);
  EXPECT_EQ(Logged, (std::vector<std::string>{
                        "Warning: Messaging: Unhandled message from service:\r\nmystery\r\none\r\ntwo\r\n",
                        "Warning: Messaging: Native code received an empty message\r\n",
                        "Warning: Messaging: Unhandled message from service:\r\n\r\n",
                    }));
}

TEST_F(MessagingTest, GlobalInstanceAfterFinalization) {
  THandler h;
  Receive("pending", "data");  // freed with the queue
  Messaging()->OnReceive.Add(MakeMethod(&h, &THandler::Handle));
  FinalizeOstrelMessaging();
  EXPECT_EQ(Messaging(), nullptr);
  EXPECT_EQ(Messaging(), nullptr);
  InitializeOstrelMessaging();
  ASSERT_NE(Messaging(), nullptr);
  EXPECT_EQ(Messaging()->OnReceive.Count(), 0);
  EXPECT_EQ(MessagingBoolToStr(false), "false");
}
