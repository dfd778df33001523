// OVMONITOR-MIB as a file: it parses, and every object identifier and type
// the service's code uses is declared in it, as that code uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "monitorsvc/ovSvcAppRows.h"
#include "monitorsvc/ovSvcMibReader.h"
#include "platform/testsupport/ovTestSupport.h"

namespace {

class MibFile : public ::testing::Test {
 protected:
  // Every test of this fixture needs OV_MIB_FILE to name the module file; a missing variable, an
  // empty file or a failed parse stops the test before its body runs.
  void SetUp() override {
    const char* path = std::getenv("OV_MIB_FILE");
    ASSERT_NE(path, nullptr) << "OV_MIB_FILE not set";
    const std::string text = ReadTextFile(path);
    ASSERT_FALSE(text.empty()) << path;
    ASSERT_TRUE(Mib.Read(text)) << Mib.Error();
  }

  // An unknown name fails the current test but returns an empty OID, so the caller's comparison
  // also fails instead of dereferencing null.
  TSnmpOid OidOfName(const std::string& name) {
    const TMibObject* object = Mib.Find(name);
    EXPECT_NE(object, nullptr) << name;
    return object != nullptr ? object->Oid : TSnmpOid{};
  }

  TMibReader Mib;
};

TEST_F(MibFile, DeclaresEveryIdentifierTheServiceUses) {
  struct Case {
    const char* name;
    TSnmpOid oid;
  };
  const Case cases[] = {
      {"ovMonitorMIB", kOvMonitorMib},
      {"ovMonitorNotifications", kOvNotifications},
      {"ovMonitorObjects", kOvObjects},
      {"ovMonitorService", kOvProductId},
      {"ovAppCount", kOvAppCount},
      {"ovTrapsSent", kOvTrapsSent},
      {"ovTrapsDropped", kOvTrapsDropped},
      {"ovAppEntry", kOvAppEntry},
      {"ovAppStatusChanged", kOvAppStatusChanged},
      {"ovAppExceptionRaised", kOvAppExceptionRaised},
      {"ovAppLost", kOvAppLost},
      {"ovAppSilent", kOvAppSilent},
      {"ovMonitorStarted", kOvMonitorStarted},
  };
  for (const auto& c : cases) {
    // Compared as dotted text so that a mismatch prints readable OIDs.
    EXPECT_EQ(OidText(OidOfName(c.name)), OidText(c.oid)) << c.name;
  }
  // Pins the module's own identifier, so the constants and the file cannot move together
  // unnoticed.
  EXPECT_EQ(OidText(kOvMonitorMib), "1.3.6.1.4.1.32473.1");
  for (const char* notification : {"ovAppStatusChanged", "ovAppExceptionRaised", "ovAppLost",
                                   "ovAppSilent", "ovMonitorStarted"}) {
    EXPECT_EQ(Mib.Find(notification)->Macro, "NOTIFICATION-TYPE") << notification;
  }
}

// The objects a notification carries are the table's columns, in the order
// the service sends them, and each column has the type its values go out
// with.
TEST_F(MibFile, NotificationsCarryTheRowAsTheServiceSendsIt) {
  TSvcTrapQueue queue(8);
  TSvcAppRows rows(queue, 1000);
  rows.LoggedIn(1, "app(1)", 1000, std::chrono::system_clock::now());
  rows.Alert(1, "ovAppStatusEvent", 2000);
  ASSERT_EQ(queue.Size(), 1u);
  // The one alert produced exactly one notification; its varbinds are compared, position by
  // position, with each notification's OBJECTS clause.
  const TSvcNotification sent = queue.Pop();

  for (const char* name :
       {"ovAppStatusChanged", "ovAppExceptionRaised", "ovAppLost", "ovAppSilent"}) {
    const TMibObject* notification = Mib.Find(name);
    ASSERT_NE(notification, nullptr) << name;
    ASSERT_EQ(notification->Objects.size(), sent.Objects.size()) << name;
    for (std::size_t i = 0; i < sent.Objects.size(); ++i) {
      const TMibObject* column = Mib.Find(notification->Objects[i]);
      ASSERT_NE(column, nullptr) << notification->Objects[i];
      // The varbind's OID must be an instance of the very object the clause names, and its value
      // must go out with that object's declared base type.
      EXPECT_EQ(Mib.ObjectOfInstance(sent.Objects[i].Oid), column) << name << " object " << i;
      ASSERT_TRUE(column->Type.has_value()) << column->Name;
      EXPECT_EQ(*column->Type, sent.Objects[i].Value.Type) << column->Name;
      EXPECT_EQ(column->Access, "read-only") << column->Name;
    }
  }
  EXPECT_TRUE(Mib.Find("ovMonitorStarted")->Objects.empty());
}

TEST_F(MibFile, ScalarsHaveTheTypesTheAgentServes) {
  struct Case {
    TSnmpOid instance;
    TSnmpType type;
  };
  const Case cases[] = {
      {OidOf(kOvAppCount, {0}), TSnmpType::Gauge32},
      {OidOf(kOvTrapsSent, {0}), TSnmpType::Counter32},
      {OidOf(kOvTrapsDropped, {0}), TSnmpType::Counter32},
  };
  for (const auto& c : cases) {
    // Each scalar is served at its .0 instance, which ObjectOfInstance maps back to the scalar.
    const TMibObject* object = Mib.ObjectOfInstance(c.instance);
    ASSERT_NE(object, nullptr) << OidText(c.instance);
    EXPECT_EQ(object->Type, c.type) << object->Name;
  }
  // Not instances: the object itself, a scalar's other instance, the index.
  EXPECT_EQ(Mib.ObjectOfInstance(kOvAppCount), nullptr);
  // Instance 1 of a scalar fails the rule that only a single trailing 0 marks a scalar instance.
  EXPECT_EQ(Mib.ObjectOfInstance(OidOf(kOvAppCount, {1})), nullptr);
  // ovAppEntry.1 is the index column; being not-accessible it is skipped, so its row 1 maps to
  // nothing.
  EXPECT_EQ(Mib.ObjectOfInstance(OidOf(kOvAppEntry, {1, 1})), nullptr);
}

// The reader itself must notice what it cannot place, or the checks above
// could pass on a broken file.
TEST(MibReader, RejectsWhatItCannotResolve) {
  struct Case {
    const char* what;
    const char* text;
  };
  // Each case breaks one step of Read: parent resolution, syntax lookup, and the ::= { ... } value
  // that every definition needs.
  const Case cases[] = {
      {"unknown parent", "a OBJECT IDENTIFIER ::= { nowhere 1 }"},
      {"unknown syntax",
       "a OBJECT-TYPE SYNTAX Bogus32 MAX-ACCESS read-only STATUS current DESCRIPTION \"x\" "
       "::= { enterprises 1 }"},
      {"no value", "a OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current"},
  };
  for (const auto& c : cases) {
    TMibReader reader;
    EXPECT_FALSE(reader.Read(c.text)) << c.what;
  }
  TMibReader reader;
  // Checks the tokenizer: the -- inside the quoted DESCRIPTION stays text, the comment line hides
  // its OBJECT-TYPE, and the convention T defined before a resolves to OCTET STRING.
  ASSERT_TRUE(reader.Read(
      "T ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION \"-- not a comment\" SYNTAX OCTET "
      "STRING\n-- a comment OBJECT-TYPE\n a OBJECT-TYPE SYNTAX T MAX-ACCESS read-only STATUS "
      "current DESCRIPTION \"d\" ::= { enterprises 9 }"))
      << reader.Error();
  ASSERT_NE(reader.Find("a"), nullptr);
  EXPECT_EQ(reader.Find("a")->Type, TSnmpType::OctetString);
  // enterprises is the one predefined parent, so arc 9 lands under 1.3.6.1.4.1.
  EXPECT_EQ(OidText(reader.Find("a")->Oid), "1.3.6.1.4.1.9");
}

}  // namespace
