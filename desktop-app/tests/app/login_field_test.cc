// Login fields: every keystroke is the field's value at once, and no key takes edits back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop {
namespace {

using testkit::ViewHarness;

TEST(LoginFields, EscapeLeavesTheTextAsTyped) {
  struct Row {
    const char* name;
    const char* field;
    std::string App::*member;
  } rows[] = {
      {"gateway field", view_ids::kGatewayField, &App::gateway_url},
      {"agent field", view_ids::kDriveField, &App::drive_url},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ViewHarness h;
    App app;
    app.gateway_url = "https://gw";
    app.drive_url = "http://127.0.0.1:1";
    h.replace_operations([](const ui::StartedOperation&) {});
    h.frames(app, 2);
    const std::string before = app.*r.member;
    h.click(app, r.field);
    h.type(app, "x9");
    EXPECT_EQ(app.*r.member, before + "x9");
    h.press_key(app, ImGuiKey_Escape);
    h.frames(app, 2);
    EXPECT_EQ(app.*r.member, before + "x9") << "Escape took the edits back";
    // Back in the field, the widget edits the text as typed, not a copy kept from before Escape.
    // Half a second first, or the click would be the second of a double click (select all);
    // fields report no click, so the keystroke below shows the field took the focus again.
    h.frames(app, 30);
    h.click(app, r.field);
    h.frames(app, 2);
    EXPECT_EQ(app.*r.member, before + "x9") << "clicking back into the field changed its text";
    h.type(app, "z");
    EXPECT_EQ(app.*r.member, before + "x9z");
    EXPECT_TRUE(h.started().empty());
  }
}

}  // namespace
}  // namespace vantrel::desktop
