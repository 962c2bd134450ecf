// The updater's question and error boxes as the user sees them.
#include <gtest/gtest.h>

#include "dialog_probe.h"
#include "platform/message_box.h"

namespace {

using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;

TEST(MessageBox, ShowsTheTextAsGivenAndReturnsTheButtonPressed) {
    // markup, entities, tabs and lines are the text itself
    const std::string text = "有新版本程序<版本v 4>,当前版本<v 3>.\n\n第二行 <b>x</b> &amp;\n\t\t\t是否更新? \n ";
    struct Case {
        BoxIcon icon;
        BoxButtons buttons;
        bool onTop;
        std::string press;  // empty: the box is closed
        BoxAnswer answer;
    };
    // Closing the box counts as Cancel where that button exists, and as Ok where Ok is the only
    // one.
    for (const Case& c : std::vector<Case>{{BoxIcon::Question, BoxButtons::OkCancel, true, "确定", BoxAnswer::Ok},
                                           {BoxIcon::Question, BoxButtons::OkCancel, true, "取消", BoxAnswer::Cancel},
                                           {BoxIcon::Question, BoxButtons::OkCancel, true, "", BoxAnswer::Cancel},
                                           {BoxIcon::Error, BoxButtons::Ok, false, "确定", BoxAnswer::Ok},
                                           {BoxIcon::Error, BoxButtons::Ok, true, "", BoxAnswer::Ok}}) {
        // Tells the rows apart in a failure: the second reads "取消 of two", the last just " of
        // one".
        SCOPED_TRACE(c.press + (c.buttons == BoxButtons::Ok ? " of one" : " of two"));
        // Has to exist before messageBox is called, because that call returns only when the box
        // has been answered.
        probe::BoxAnswerer answerer(c.press);
        EXPECT_EQ(platform::messageBox(text, "程序更新", c.icon, c.buttons, c.onTop), c.answer);
        // One call must show exactly one box; stopping here also keeps seen[0] from reading an
        // empty list.
        ASSERT_EQ(answerer.seen.size(), 1u);
        const probe::Box& box = answerer.seen[0];
        EXPECT_EQ(box.title, "程序更新");
        // Compared whole, so the tabs and the blank and line break at the end must survive too.
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.icon, c.icon);
        const std::vector<std::string> one{"确定"}, two{"确定", "取消"};
        EXPECT_EQ(box.buttons, c.buttons == BoxButtons::Ok ? one : two);
        EXPECT_EQ(box.onTop, c.onTop);
    }
}

}  // namespace
