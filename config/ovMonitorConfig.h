// The monitor service's configuration and its file "ovMonitor.dat".
//
// The admin program loads the file once after start-up, lets the user edit
// the values and saves the file on Apply; the monitor service reads it when
// it starts. The file is UTF-8 XML written by xml/hvXMLUnicode:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <config>
//   <agentport>161</agentport>
//   <alerts>
//   <target>
//   <host>localhost</host>
//   <port>162</port>
//   </target>
//   </alerts>
//   </config>
//
// with CR LF line breaks and none after the last line. Saving replaces the
// file atomically (platform/settings/ovAtomicFile.h): the file on disk is
// always the old one or the complete new one, even when the disk fills up.
//
// Load and Save never raise; they report by result.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TXMLUnicode;

// One SNMP trap target.
class TMonitorAlertTarget {
 public:
  std::string Host = "localhost";  // host name or address (UTF-8)
  int32_t Port = 162;              // UDP port of the trap receiver; not range-checked

  void Assign(const TMonitorAlertTarget& source);

  // Reads "host" and "port" from the document's current element (a
  // "target"): a missing or blank host gives "localhost", a missing, blank or
  // unreadable port 162. The document's current element is kept.
  void LoadFromXML(TXMLUnicode& document);

  // Writes <target><host>..</host><port>..</port></target> under the
  // document's current element; the current element is kept.
  void SaveToXML(TXMLUnicode& document) const;
};

class TMonitorConfig {
 public:
  // Agent port 161 and one default target.
  TMonitorConfig();
  ~TMonitorConfig();
  TMonitorConfig(const TMonitorConfig&) = delete;
  TMonitorConfig& operator=(const TMonitorConfig&) = delete;

  // Guards AgentPort and Targets. Re-entrant, so a caller that holds it while
  // copying values in may go on to Save. Held only while values move between
  // the object and a document, never during file input or output.
  std::recursive_mutex Lock;
  int32_t AgentPort = 161;  // UDP port of the service's SNMP agent; not range-checked
  std::vector<std::unique_ptr<TMonitorAlertTarget>> Targets;  // in order, owned

  // Reads the file. False when it does not exist, cannot be opened or does
  // not parse; the object then keeps its values. On success the values come
  // from the document's root (the element current after parsing): the first
  // "agentport" child (missing or blank: 161), and one target for each
  // "target" child of the first "alerts" child, in order (none when there is
  // no "alerts").
  bool Load(std::u16string_view path);

  // Writes the file, replacing it as a whole. False when the file or its
  // folder is not writable (a read-only file counts as not writable), or
  // when any write fails; the old file is then unchanged.
  bool Save(std::u16string_view path);
};

// "ovMonitor.dat" in the folder of the running program, where the admin
// program keeps it.
std::u16string MonitorConfigFileName();
