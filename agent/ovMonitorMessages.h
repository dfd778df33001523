// The messages the agent queues: one status variable or one alert each.
// A message becomes an XML packet only when it is sent, and again after a
// failed send; packets are never stored. Names and values are 8-bit (UTF-8)
// text, widened when the packet is built.
#pragma once

#include <memory>
#include <string>

class TXMLClient;
class TXMLPacket;

class TMonitorMsgBase {
 public:
  virtual ~TMonitorMsgBase() = default;
  // A new packet for this message, made by the client's NewPacket; the
  // caller passes it to SendPacket, which consumes it.
  virtual std::unique_ptr<TXMLPacket> BuildPacket(TXMLClient& client) const = 0;
};

// "alert" with subtype EventName and no children ("subtype" absent when the
// name is empty).
class TMonitorAlert : public TMonitorMsgBase {
 public:
  explicit TMonitorAlert(std::string eventName) : EventName(std::move(eventName)) {}
  std::unique_ptr<TXMLPacket> BuildPacket(TXMLClient& client) const override;

  std::string EventName;
};

// "status" with one child element named Name holding Value as its text.
class TMonitorStatus : public TMonitorMsgBase {
 public:
  TMonitorStatus(std::string name, std::string value)
      : Name(std::move(name)), Value(std::move(value)) {}
  std::unique_ptr<TXMLPacket> BuildPacket(TXMLClient& client) const override;
  std::unique_ptr<TMonitorStatus> Clone() const {
    return std::make_unique<TMonitorStatus>(Name, Value);
  }

  std::string Name;
  std::string Value;
};

// True when `name` is a valid XML 1.0 element name (first character a letter,
// "_" or ":" or another name-start character; then also digits, "-", "." and
// the combining ranges). Lone surrogates are invalid.
bool IsValidXmlName(std::u16string_view name);
