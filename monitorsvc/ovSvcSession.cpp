/*
 * Carries one agent connection through its protocol and keeps the shared table of what logged-in
 * applications reported. Greeting must come first, because it sets the uid that HandleLogin checks
 * the digest against. HandleFrame parses each frame and sends login packets to HandleLogin and
 * status and alert packets to Receive. Receive holds items until the login, applies them once it
 * is accepted, or only counts them once it is refused. Apply writes variables into the
 * TSvcAppTable and reports through TSvcOutput, and Closed prints the end-of-connection summaries
 * and tells the table the connection ended.
 */
#include "monitorsvc/ovSvcSession.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "agent/ovLoginDigest.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

// Gives the text as a JSON string literal with its surrounding quotes. Printable depends on those
// quotes being the first and last characters.
std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

// The peer's text with quotes, backslashes and control characters escaped as
// in JSON, so that it can never start a readable line of its own.
std::string Printable(std::string_view text) {
  const std::string quoted = Quoted(text);
  // Drops the two quotes, so a"b becomes "a\"b" and then a\"b, which is escaped but not quoted.
  return quoted.substr(1, quoted.size() - 2);
}

// Serialises the document and wraps the body in a service frame ready to send.
std::string FrameOf(TXMLUnicode& xml) {
  std::string body;
  xml.SaveToStream(body);
  return EncodeSvcFrame(body);
}

}  // namespace

// Compares the wide forms without regard to case, so "ovAppStatus" and "OVAPPSTATUS" are one key
// and the map keeps whichever spelling was inserted first.
bool TSvcAppTable::TNoCase::operator()(const std::string& a, const std::string& b) const {
  return CompareTextNoCase(Utf8ToWide(a), Utf8ToWide(b)) < 0;
}

// operator[] creates a missing application with no variables and zero connections. Every call
// refreshes both times, so Apply and Disconnected also postpone the Purge.
TSvcAppTable::TApp& TSvcAppTable::Seen(const std::string& app) {
  TApp& entry = Apps_[app];
  entry.LastSeen = TClock::now();
  entry.LastSeenAt = std::chrono::system_clock::now();
  return entry;
}

void TSvcAppTable::Connected(const std::string& app) {
  ++Seen(app).Connections;
}

void TSvcAppTable::Disconnected(const std::string& app) {
  TApp& entry = Seen(app);
  // Clamps at zero, so a Disconnected without a matching Connected cannot make the count negative.
  entry.Connections = std::max(entry.Connections - 1, 0);
}

bool TSvcAppTable::Apply(const std::string& app, const std::string& name,
                         const std::string& value) {
  auto& variables = Seen(app).Variables;
  auto it = variables.find(name);
  // An existing name, matched without case, is overwritten in place and keeps its first spelling.
  // The bound applies only to new names: with a bound of 3 and a, b and c held, "A" updates a but
  // "d" is refused.
  if (it != variables.end()) {
    it->second = value;
    return true;
  }
  if (variables.size() >= MaxVariables_) {
    return false;
  }
  variables.emplace(name, value);
  return true;
}

void TSvcAppTable::Purge(TClock::time_point now) {
  for (auto it = Apps_.begin(); it != Apps_.end();) {
    // Drops only applications with no open connection that have been idle longer than the
    // retention time. erase returns the next iterator, so the loop doesn't skip entries.
    if (it->second.Connections == 0 && now - it->second.LastSeen > Retention_) {
      it = Apps_.erase(it);
    } else {
      ++it;
    }
  }
}

const TSvcAppTable::TVariables* TSvcAppTable::Find(const std::string& app) const {
  auto it = Apps_.find(app);
  return it == Apps_.end() ? nullptr : &it->second.Variables;
}

std::u16string NewSvcUid() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; on any other result the bytes come from std::random_device
  // instead.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(device());
    }
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string uid = u"{";
  for (int i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 hex digits: 32
    // digits, 4 hyphens and 2 braces, 38 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      uid += u'-';
    }
    // Each byte gives its high nibble, then its low nibble, as uppercase hex.
    uid += kHex[bytes[i] >> 4];
    uid += kHex[bytes[i] & 0x0F];
  }
  uid += u'}';
  return uid;
}

// The line bucket starts full with LineBurst tokens, so the first burst of lines is printed at
// once.
TSvcSession::TSvcSession(int64_t id, std::string peer, std::string secret, std::u16string version,
                         TSvcLimits limits, TSvcAppTable& apps, TSvcOutput& output)
    : Id_(id),
      Peer_(std::move(peer)),
      Secret_(std::move(secret)),
      Version_(std::move(version)),
      Limits_(limits),
      Apps_(apps),
      Output_(output),
      LineTokens_(Limits_.LineBurst),
      LineClock_(std::chrono::steady_clock::now()) {}

void TSvcSession::Print(std::string_view text) {
  const auto now = std::chrono::steady_clock::now();
  // Token bucket refill: at 50 lines a second, 0.1 s since the last line adds 5 tokens, capped at
  // LineBurst.
  const double seconds = std::chrono::duration<double>(now - LineClock_).count();
  LineClock_ = now;
  LineTokens_ = std::min<double>(Limits_.LineBurst, LineTokens_ + seconds * Limits_.LinesPerSecond);
  // A line without a whole token is dropped and only counted.
  if (LineTokens_ < 1) {
    ++Suppressed_;
    return;
  }
  LineTokens_ -= 1;
  // The first line printed after a gap is preceded by the count of lines that were dropped, and
  // that summary bypasses the limit.
  if (Suppressed_ > 0) {
    PrintUnlimited(std::to_string(Suppressed_) + " lines suppressed");
    Suppressed_ = 0;
  }
  PrintUnlimited(text);
}

void TSvcSession::PrintUnlimited(std::string_view text) {
  // The application name comes from the peer, so it is escaped; a newline in it then shows as \n
  // and cannot start a line of its own.
  std::string line = "conn " + std::to_string(Id_);
  if (!App_.empty()) {
    line += " " + Printable(App_);
  }
  line += ": ";
  line += text;
  Output_.Print(line);
}

// The base event that callers extend with their own fields. "app" appears only once a login has
// named it.
TJsonLine TSvcSession::Event(const char* name) const {
  TJsonLine event;
  event.Add("event", name).Add("conn", Id_);
  if (!App_.empty()) {
    event.Add("app", App_);
  }
  return event;
}

// Keeps the reason for CloseReason and returns false, so callers can end the connection with
// return Fail(...).
bool TSvcSession::Fail(std::string reason) {
  CloseReason_ = std::move(reason);
  return false;
}

std::string TSvcSession::Greeting() {
  // Uid_ is what the peer's login digest must be computed over.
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
  // The summaries of a connection's end are never suppressed.
  if (!Held_.empty()) {
    PrintUnlimited("dropping " + std::to_string(Held_.size()) + " packets held before a login");
  }
  // Held packets never become state after the connection ends.
  Held_.clear();
  HeldBytes_ = 0;
  if (Refused_ > 0) {
    PrintUnlimited(std::to_string(Refused_) + " packets refused without a valid login");
    Output_.Event(Event("refused").Add("count", static_cast<int64_t>(Refused_)));
  }
  if (RefusedVariables_ > 0) {
    PrintUnlimited(std::to_string(RefusedVariables_) + " variables refused beyond the bound of " +
                   std::to_string(Apps_.MaxVariables()));
  }
  if (Suppressed_ > 0) {
    PrintUnlimited(std::to_string(Suppressed_) + " lines suppressed");
    Suppressed_ = 0;
  }
  // Connected is only called after an accepted login, so only then is Disconnected called, which
  // keeps the table's count balanced.
  if (State_ == TSvcLoginState::Accepted) {
    Apps_.Disconnected(App_);
  }
  PrintUnlimited("disconnected (" + std::string(reason) + ")");
  Output_.Event(Event("disconnect").Add("reason", reason));
  if (State_ == TSvcLoginState::Accepted) {
    Output_.AppClosed(Id_);
  }
}

void TSvcSession::Apply(const TItem& item) {
  // Alerts are reported but never stored in the table, so the variable bound does not apply to
  // them.
  if (item.Alert) {
    Print("alert " + Quoted(item.Name));
    Output_.Event(Event("alert").Add("type", "alert").Add("name", item.Name));
    Output_.AppAlert(Id_, item.Name);
    return;
  }
  if (!Apps_.Apply(App_, item.Name, item.Value)) {
    // Only the first refusal is printed; the rest are counted and summarised by Closed.
    if (RefusedVariables_++ == 0) {
      Print("variable " + Quoted(item.Name) + " refused: the application holds " +
            std::to_string(Apps_.MaxVariables()) + " variables already");
    }
    return;
  }
  Print("status " + Quoted(item.Name) + " = " + Quoted(item.Value));
  Output_.Event(
      Event("status").Add("type", "status").Add("name", item.Name).Add("value", item.Value));
  Output_.AppVariable(Id_, item.Name, item.Value);
}

bool TSvcSession::Receive(TItem item) {
  if (State_ == TSvcLoginState::Refused) {
    ++Refused_;
    return true;
  }
  if (State_ == TSvcLoginState::Accepted) {
    Apply(item);
    return true;
  }
  // The item's bytes are counted before the check. With MaxHeldBytes 40, a 3-byte name with a
  // 64-byte value gives 67 and fails on its first packet, and with MaxHeldPackets 3 the fourth
  // item fails. Exceeding a bound ends the connection instead of dropping the item.
  HeldBytes_ += item.Name.size() + item.Value.size();
  if (Held_.size() >= Limits_.MaxHeldPackets || HeldBytes_ > Limits_.MaxHeldBytes) {
    return Fail("too much sent before a login");
  }
  if (Held_.empty()) {
    Print("holding packets until the login");
  }
  Held_.push_back(std::move(item));
  return true;
}

bool TSvcSession::HandleLogin(TXMLUnicode& xml, const std::u16string& digest, std::string& reply) {
  // Only the first login counts, whether it succeeded or not; later ones change nothing and get no
  // reply.
  if (LoginSeen_) {
    Print("second login ignored");
    return true;
  }
  LoginSeen_ = true;
  std::u16string app = xml.ElementText(u"appname").AsString(u"");
  // The name is set before the digest is checked, so a refused peer's lines and events still carry
  // the name it claimed.
  App_ = app.empty() ? "(unnamed)" : WideToUtf8(app);
  std::string types = "[";
  TXMLElement* root = xml.Root();
  // Builds the apptype children into JSON array text: apptypes 0 and 3 give [0,3], and text that
  // isn't an integer gives the -1 fallback.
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
  // An empty digest is always refused, and letter case is ignored, so a lowercase hex digest
  // matches too.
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
  // Appended, because reply may already hold other frames.
  reply += FrameOf(answer);

  if (success) {
    // Held items are applied in arrival order after Connected, so a later value of a variable
    // overwrites an earlier one.
    Apps_.Connected(App_);
    if (!Held_.empty()) {
      Print("applying " + std::to_string(Held_.size()) + " packets held before the login");
    }
    for (const TItem& item : Held_) {
      Apply(item);
    }
  } else {
    // After a refusal the held items are only added to the count that Closed reports.
    Refused_ += Held_.size();
  }
  Held_.clear();
  HeldBytes_ = 0;
  return true;
}

bool TSvcSession::HandleFrame(const TSvcFrame& frame, std::string& reply) {
  TXMLUnicode xml;
  // An agent's packet has a handful of nodes; a body with more than this is
  // not parsed further (and is ignored as unreadable).
  xml.SetNodeBudget(4096);
  bool parsed = false;
  // A parser exception is treated the same as a failed parse.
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
  // Any positive sc attribute ends the connection.
  if (root->AttributeOf(u"sc").AsInteger(0) > 0) {
    return Fail("raw streams are not accepted");
  }
  const std::u16string type = root->AttributeOf(u"type").Value;
  const std::u16string subtype = root->AttributeOf(u"subtype").Value;
  // Positions the document at its root before HandleLogin reads appname with ElementText.
  xml.GoToRoot();
  // Type names compare with case, so "Status" falls through to the ignored-type line.
  if (type == u"login") {
    // The login digest travels in the subtype attribute.
    return HandleLogin(xml, subtype, reply);
  }
  if (type == u"status") {
    // Each element child becomes one variable, named by the element and valued by its text. The
    // loop stops at the first item Receive refuses.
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
    // An alert's name is its subtype, and it has no value.
    return Receive({true, WideToUtf8(subtype), {}});
  }
  if (type == u"noop") {
    Print("noop");
    return true;
  }
  Print("packet of type " + Quoted(WideToUtf8(type)) + " ignored");
  return true;
}
