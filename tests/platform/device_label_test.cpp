// How the loss and return messages name a device, whatever the length of its chosen name.

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/device_loss.h"

namespace {

std::string Label(bool capture, const char* chosen) {
  char text[kDeviceLabelLength];
  DeviceLabel(text, sizeof text, capture, chosen);
  return text;
}

TEST(DeviceLabel, NamesTheDefaultOrTheChosenDeviceWhole) {
  EXPECT_EQ(Label(true, nullptr), "the default recording device");
  EXPECT_EQ(Label(false, nullptr), "the default playback device");
  EXPECT_EQ(Label(true, "pulse"), "the recording device \"pulse\"");
  EXPECT_EQ(Label(false, "Null Output"), "the playback device \"Null Output\"");
}

// A long name keeps its start and its closing quote, and the message with it stays whole.
TEST(DeviceLabel, ALongNameIsCutAndMarkedAndItsMessagesStayWhole) {
  const std::string name = "Monitor of A-very-long-device-description-that-goes-on-and-on";
  for (bool capture : {true, false}) {
    const std::string label = Label(capture, name.c_str());
    const std::string start =
        std::string("the ") + (capture ? "recording" : "playback") + " device \"";
    ASSERT_EQ(label.rfind(start, 0), 0u) << label;
    ASSERT_GE(label.size(), start.size() + 4) << label;
    EXPECT_EQ(label.substr(label.size() - 4), "...\"") << label;
    const std::string kept = label.substr(start.size(), label.size() - start.size() - 4);
    EXPECT_EQ(name.rfind(kept, 0), 0u) << label;
    EXPECT_EQ(label.size(), kDeviceLabelLength - 1) << label;

    char text[kConsoleMessageLength];
    while (TakeConsoleMessage(text, sizeof text)) {
    }
    // As long as the reasons of the stream's messages get (63 characters).
    const std::string reason = "A device ID has been used that is out of range for your system";
    PostDeviceLost(label.c_str(), reason.c_str());
    ASSERT_TRUE(TakeConsoleMessage(text, sizeof text));
    EXPECT_EQ(std::string(text),
              "livefx: " + label + " failed (" + reason +
                  "); livefx carries on without it, silently, until it is back\n");
  }
}

}  // namespace
