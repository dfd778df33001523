#include "xml/hvXMLUnicode.h"

#include <gtest/gtest.h>

TEST(XMLWriter, WritesTheStatusPacketExample) {
  TXMLUnicode doc;
  doc.OpenElement(u"packet");
  doc.SetAttribute(u"type", u"status");
  doc.WriteInteger(u"value", 42);
  doc.CloseElement();
  std::string out;
  ASSERT_TRUE(doc.SaveToStream(out));
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<packet type=\"status\">\r\n"
            "<value>42</value>\r\n</packet>");
}
