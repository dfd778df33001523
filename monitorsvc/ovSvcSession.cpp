#include "monitorsvc/ovSvcSession.h"

#include <openssl/rand.h>

#include <random>

#include "agent/ovLoginDigest.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

// The peer's text with quotes, backslashes and control characters escaped as
// in JSON, so that it can never start a readable line of its own.
std::string Printable(std::string_view text) {
  const std::string quoted = Quoted(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string FrameOf(TXMLUnicode& xml) {
  std::string body;
  xml.SaveToStream(body);
  return EncodeSvcFrame(body);
}

}  // namespace

bool TSvcAppTable::TNoCase::operator()(const std::string& a, const std::string& b) const {
  return CompareTextNoCase(Utf8ToWide(a), Utf8ToWide(b)) < 0;
}

void TSvcAppTable::Apply(const std::string& app, const std::string& name,
                         const std::string& value) {
  auto& variables = Apps_[app];
  auto it = variables.find(name);
  if (it == variables.end()) {
    variables.emplace(name, value);
  } else {
    it->second = value;
  }
}

const TSvcAppTable::TVariables* TSvcAppTable::Find(const std::string& app) const {
  auto it = Apps_.find(app);
  return it == Apps_.end() ? nullptr : &it->second;
}

std::u16string NewSvcUid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(device());
    }
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string uid = u"{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      uid += u'-';
    }
    uid += kHex[bytes[i] >> 4];
    uid += kHex[bytes[i] & 0x0F];
  }
  uid += u'}';
  return uid;
}

TSvcSession::TSvcSession(int64_t id, std::string peer, std::string secret, std::u16string version,
                         TSvcLimits limits, TSvcAppTable& apps, TSvcOutput& output)
    : Id_(id),
      Peer_(std::move(peer)),
      Secret_(std::move(secret)),
      Version_(std::move(version)),
      Limits_(limits),
      Apps_(apps),
      Output_(output) {}

void TSvcSession::Print(std::string_view text) {
  std::string line = "conn " + std::to_string(Id_);
  if (!App_.empty()) {
    line += " " + Printable(App_);
  }
  line += ": ";
  line += text;
  Output_.Print(line);
}

TJsonLine TSvcSession::Event(const char* name) const {
  TJsonLine event;
  event.Add("event", name).Add("conn", Id_);
  if (!App_.empty()) {
    event.Add("app", App_);
  }
  return event;
}

bool TSvcSession::Fail(std::string reason) {
  CloseReason_ = std::move(reason);
  return false;
}

std::string TSvcSession::Greeting() {
  Uid_ = NewSvcUid();
  Print("connected from " + Peer_);
  Output_.Event(Event("connect").Add("peer", Peer_));
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", u"serverinfo");
  xml.WriteString(u"version", Version_);
  xml.WriteInteger(u"protocolversion", 1);
  xml.WriteString(u"uid", Uid_);
  return FrameOf(xml);
}

void TSvcSession::Closed(std::string_view reason) {
  if (!Held_.empty()) {
    Print("dropping " + std::to_string(Held_.size()) + " packets held before a login");
  }
  Held_.clear();
  HeldBytes_ = 0;
  Print("disconnected (" + std::string(reason) + ")");
  Output_.Event(Event("disconnect").Add("reason", reason));
  if (State_ == TSvcLoginState::Accepted) {
    Output_.AppClosed(Id_);
  }
}

void TSvcSession::Apply(const TItem& item, bool refused) {
  const char* prefix = refused ? "refused " : "";
  if (item.Alert) {
    Print(prefix + std::string("alert ") + Quoted(item.Name));
    Output_.Event(Event(refused ? "refused" : "alert").Add("type", "alert").Add("name", item.Name));
    if (!refused) {
      Output_.AppAlert(Id_, item.Name);
    }
    return;
  }
  Print(prefix + std::string("status ") + Quoted(item.Name) + " = " + Quoted(item.Value));
  if (!refused) {
    Apps_.Apply(App_, item.Name, item.Value);
  }
  Output_.Event(Event(refused ? "refused" : "status")
                    .Add("type", "status")
                    .Add("name", item.Name)
                    .Add("value", item.Value));
  if (!refused) {
    Output_.AppVariable(Id_, item.Name, item.Value);
  }
}

bool TSvcSession::Receive(TItem item) {
  if (State_ != TSvcLoginState::Waiting) {
    Apply(item, State_ == TSvcLoginState::Refused);
    return true;
  }
  HeldBytes_ += item.Name.size() + item.Value.size();
  if (Held_.size() >= Limits_.MaxHeldPackets || HeldBytes_ > Limits_.MaxHeldBytes) {
    return Fail("too much sent before a login");
  }
  if (item.Alert) {
    Print("alert " + Quoted(item.Name) + " held until the login");
  } else {
    Print("status " + Quoted(item.Name) + " = " + Quoted(item.Value) + " held until the login");
  }
  Held_.push_back(std::move(item));
  return true;
}

bool TSvcSession::HandleLogin(TXMLUnicode& xml, const std::u16string& digest, std::string& reply) {
  if (LoginSeen_) {
    Print("second login ignored");
    return true;
  }
  LoginSeen_ = true;
  std::u16string app = xml.ElementText(u"appname").AsString(u"");
  App_ = app.empty() ? "(unnamed)" : WideToUtf8(app);
  std::string types = "[";
  TXMLElement* root = xml.Root();
  for (int32_t i = 0; i < root->ChildCount(); ++i) {
    TXMLElement* child = root->Child(i);
    if (child->Name == u"apptype") {
      if (types.size() > 1) {
        types += ',';
      }
      types += std::to_string(child->Text.AsInteger(-1));
    }
  }
  types += ']';

  const std::u16string expected = LoginDigest(Secret_, Uid_);
  const bool success = !digest.empty() && SameAsciiNoCase(WideToUtf8(digest), WideToUtf8(expected));
  State_ = success ? TSvcLoginState::Accepted : TSvcLoginState::Refused;
  Print(success ? "login accepted" : "login refused: wrong digest");
  Output_.Event(Event("login").Add("success", success).AddRaw("apptypes", types));
  if (success) {
    Output_.AppLoggedIn(Id_, App_);
  }

  TXMLUnicode answer;
  answer.OpenElement(u"packet");
  answer.SetAttribute(u"type", u"msg");
  answer.SetAttribute(u"subtype", u"login");
  answer.WriteBoolean(u"success", success);
  reply += FrameOf(answer);

  for (const TItem& item : Held_) {
    Apply(item, !success);
  }
  Held_.clear();
  HeldBytes_ = 0;
  return true;
}

bool TSvcSession::HandleFrame(const TSvcFrame& frame, std::string& reply) {
  TXMLUnicode xml;
  bool parsed = false;
  try {
    parsed = xml.LoadFromMemory(frame.Xml.data(), static_cast<int64_t>(frame.Xml.size()));
  } catch (const std::exception&) {
    parsed = false;
  }
  TXMLElement* root = xml.Root();
  if (!parsed || root == nullptr || root->Name != u"packet") {
    Print("unreadable packet ignored");
    return true;
  }
  if (root->AttributeOf(u"sc").AsInteger(0) > 0) {
    return Fail("raw streams are not accepted");
  }
  const std::u16string type = root->AttributeOf(u"type").Value;
  const std::u16string subtype = root->AttributeOf(u"subtype").Value;
  xml.GoToRoot();
  if (type == u"login") {
    return HandleLogin(xml, subtype, reply);
  }
  if (type == u"status") {
    for (int32_t i = 0; i < root->ChildCount(); ++i) {
      TXMLElement* child = root->Child(i);
      if (child->IsCData()) {
        continue;
      }
      if (!Receive({false, WideToUtf8(child->Name), WideToUtf8(child->Text.Value)})) {
        return false;
      }
    }
    return true;
  }
  if (type == u"alert") {
    return Receive({true, WideToUtf8(subtype), {}});
  }
  if (type == u"noop") {
    Print("noop");
    return true;
  }
  Print("packet of type " + Quoted(WideToUtf8(type)) + " ignored");
  return true;
}
