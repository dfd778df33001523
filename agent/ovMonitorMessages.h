// The packets of the agent's messages, and the rule for variable names.
// A message becomes an XML packet only when it is sent, and again after a
// failed send; packets are never stored. Names and values stay UTF-16 from
// the application's call to the packet.
#pragma once

#include <memory>
#include <string_view>

class TXMLClient;
class TXMLPacket;

// "status" with one child element named `name` holding `value` as its text.
// The caller passes the packet to SendPacket, which consumes it.
std::unique_ptr<TXMLPacket> BuildStatusPacket(TXMLClient& client, std::u16string_view name,
                                              std::u16string_view value);
// "alert" with subtype `eventName` and no children ("subtype" absent when the
// name is empty).
std::unique_ptr<TXMLPacket> BuildAlertPacket(TXMLClient& client, std::u16string_view eventName);

// True when `name` is a valid XML 1.0 element name (first character a letter,
// "_" or ":" or another name-start character; then also digits, "-", "." and
// the combining ranges). Lone surrogates are invalid.
bool IsValidXmlName(std::u16string_view name);
