// The forms themselves, without any front end: each window holds together at its own size and grown by any
// factor (every control inside its parent, no two controls of one parent overlapping), and the growth is
// exactly what the texts need.
#include "ui/forms/Forms.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The parent's own Left and Top play no part, because a control's place counts from its parent's
// corner. A control at 4,2 of size 75x25 needs a parent at least 79 wide and 27 high; touching the
// far edge still counts as inside.
bool Inside(const FormRect& inner, const FormRect& outer) {
    return inner.Left >= 0 && inner.Top >= 0 && inner.Right() <= outer.Width && inner.Bottom() <= outer.Height;
}

// Both rectangles must count from the same parent. The comparisons are strict, so two controls
// that only share an edge do not overlap: a left edge equal to the other's right edge fails the
// test.
bool Overlap(const FormRect& a, const FormRect& b) {
    return a.Left < b.Right() && b.Left < a.Right() && a.Top < b.Bottom() && b.Top < a.Bottom();
}

// Writes position, then size, for failure messages: left 4, top 2, width 75 and height 25 give
// "4,2 75x25".
std::string Describe(const FormRect& r) {
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + " " + std::to_string(r.Width) + "x" +
           std::to_string(r.Height);
}

// A font whose every character is `advance` wide and whose lines are `height` high.
TextMeasure FixedFont(double advance, double height) {
    // The numbers are captured by value, so the measure stays usable after this function returns.
    // "Exit" at 5.2 by 12 measures 20.8 by 12, and an empty text has width 0 but still one line's
    // height.
    return [advance, height](std::string_view text) { return Extent{advance * double(text.size()), height}; };
}

}  // namespace

TEST(FormsTest, EveryWindowHoldsTogetherAtItsSizeAndGrown) {
    // The two factors differ in some pairs, so a mix-up of the axes shows. Uneven factors matter
    // too: a length of 75 grown by 1.07 is 80.25, where places taken to whole pixels could push
    // neighbours into each other.
    const FormFit fits[] = {{1, 1}, {1.07, 1}, {1, 1.13}, {1.37, 1.21}, {1.5, 1.5}, {2, 2}};
    for (const WindowForm* form : AllForms()) {
        for (const FormFit fit : fits) {
            SCOPED_TRACE(std::string(form->Name) + " grown " + std::to_string(fit.X) + " x " + std::to_string(fit.Y));
            for (const ControlForm& control : form->Controls) {
                const FormRect place = FittedPlace(*form, control, fit);
                // The parent has to be grown by the same factors as the control, or the two places
                // would not be comparable. A control that names no parent is held against the
                // window's client area.
                const FormRect parent = control.Parent.empty()
                                            ? FittedClient(*form, fit)
                                            : FittedPlace(*form, FindControl(*form, control.Parent), fit);
                EXPECT_TRUE(Inside(place, parent)) << control.Name << " at " << Describe(place);
                for (const ControlForm& other : form->Controls) {
                    // Only siblings are compared: a child lies on top of its parent by design, and
                    // places under different parents count from different corners. The address
                    // comparison keeps a control from being matched with itself.
                    if (&other != &control && other.Parent == control.Parent) {
                        EXPECT_FALSE(Overlap(place, FittedPlace(*form, other, fit)))
                            << control.Name << " and " << other.Name;
                    }
                }
            }
        }
    }
}

TEST(FormsTest, WindowsGrowOnlyAsFarAsTheirTextsNeed) {
    // Wide faces press on the widths and the tall one on the heights, so growth in either
    // direction is tried apart from the other.
    const struct {
        const char* font;
        double advance;
        double height;
    } fonts[] = {
        {"narrow", 4, 11}, {"the asked-for face", 5.2, 12}, {"wide", 6.5, 13}, {"very wide", 9, 15}, {"tall", 5, 24},
    };
    for (const WindowForm* form : AllForms()) {
        for (const auto& font : fonts) {
            SCOPED_TRACE(std::string(form->Name) + ", " + font.font);
            const TextMeasure measure = FixedFont(font.advance, font.height);
            const FormFit fit = FitFor(*form, measure);
            EXPECT_GE(fit.X, 1);
            EXPECT_GE(fit.Y, 1);
            // Stays true while each text is smaller than its control's place at the window's own
            // size; a single text that is not makes the window's size open to growth.
            bool fitsUngrown = true;
            for (const ControlForm& control : form->Controls) {
                const Extent need = TextNeed(control, measure);
                const FormRect place = FittedPlace(*form, control, fit);
                EXPECT_LE(need.Width, place.Width) << control.Name;
                EXPECT_LE(need.Height, place.Height) << control.Name;
                // The comparison is strict, unlike the two checks above: a text exactly as large
                // as its place is left undecided, and the test then makes no claim that the
                // factors stay at 1.
                fitsUngrown = fitsUngrown && need.Width < control.Place.Width && need.Height < control.Place.Height;
            }
            if (fitsUngrown) {
                EXPECT_EQ(fit.X, 1);
                EXPECT_EQ(fit.Y, 1);
                EXPECT_EQ(FittedClient(*form, fit), (FormRect{0, 0, form->ClientWidth, form->ClientHeight}));
            }
        }
    }
}

TEST(FormsTest, TheOptionsTextsNeedMoreInAWideFace) {
    // "Check online for new versions" at 6.5 pixels a character does not fit 168 pixels with its box.
    const FormFit fit = FitFor(OptionsDialogForm, FixedFont(6.5, 13));
    // The text has 29 characters, so at 6.5 pixels it takes 188.5 pixels, more than 168 even
    // before its box is added.
    EXPECT_GT(fit.X, 1);
    EXPECT_GT(FittedClient(OptionsDialogForm, fit).Width, OptionsDialogForm.ClientWidth);
}

TEST(FormsTest, ShownTextDropsTheAcceleratorMark) {
    // A single mark goes and the letter after it stays, a doubled mark leaves one "&", and a mark
    // with nothing after it leaves an empty text. Blanks at the end are kept.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {{"&Add", "Add"}, {"E&xit", "Exit"}, {"a&&b", "a&b"}, {"&", ""}, {"Frequency ", "Frequency "}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
    }
}

TEST(FormsTest, OneDesignerNameNamesDifferentControlsInDifferentWindows) {
    // A name is looked up together with its window because it is unique only there. A name the
    // window lacks throws std::out_of_range, so callers get no null to test for.
    EXPECT_EQ(FindControl(MainWindowForm, "sBitBtn1").Text, "&Add");
    EXPECT_EQ(FindControl(FrequencyDialogForm, "sBitBtn1").Text, "Cancel");
    EXPECT_EQ(FindControl(FrequencyDialogForm, "sBitBtn2").Id, FormIds::Ok);
    EXPECT_THROW(FindControl(OptionsDialogForm, "sBitBtn1"), std::out_of_range);
}

TEST(FormsTest, EveryControlSitsOnAnEarlierControlOfItsWindow) {
    for (const WindowForm* form : AllForms()) {
        for (std::size_t i = 0; i < form->Controls.size(); ++i) {
            const ControlForm& control = form->Controls[i];
            SCOPED_TRACE(std::string(form->Name) + " " + std::string(control.Name));
            // With this order of the list, one pass from front to back meets a parent before its
            // children, and no chain of parents can run in a circle. Looking only at earlier
            // entries also compares each pair of names once.
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(form->Controls[j].Name, control.Name) << "named twice";
            }
            if (control.Parent.empty()) {
                continue;
            }
            bool earlier = false;
            for (std::size_t j = 0; j < i; ++j) {
                earlier = earlier || form->Controls[j].Name == control.Parent;
            }
            EXPECT_TRUE(earlier) << "its parent " << control.Parent << " is not an earlier control";
        }
    }
}

// The commands that reach one window carry one id each: the main window's controls with its menu bar and its
// tray menu (all of them reach its WM_COMMAND), each dialog's controls on their own.
TEST(FormsTest, EveryCommandIdOfAWindowIsItsOwn) {
    struct Window {
        const WindowForm* Form;
        std::span<const MenuItemForm> Menus[2];
    };
    // The dialogs' empty braces give two empty spans, so the menu loop below adds nothing for
    // them.
    const Window windows[] = {
        {&MainWindowForm, {MainMenuForm, TrayMenuForm}},
        {&FrequencyDialogForm, {}},
        {&OptionsDialogForm, {}},
        {&InputQueryForm, {}},
    };
    for (const Window& window : windows) {
        SCOPED_TRACE(std::string(window.Form->Name));
        std::vector<std::pair<int, std::string>> ids;
        for (const ControlForm& control : window.Form->Controls) {
            // -1 stands for no command id. Several entries may carry it, so they are left out
            // before the ids are compared for duplicates.
            if (control.Id != -1) {
                ids.emplace_back(control.Id, std::string(control.Name));
            }
        }
        for (std::span<const MenuItemForm> menu : window.Menus) {
            for (const MenuItemForm& item : menu) {
                if (item.Id != -1) {
                    ids.emplace_back(item.Id, std::string(item.Name));
                }
            }
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (std::size_t j = i + 1; j < ids.size(); ++j) {
                EXPECT_NE(ids[i].first, ids[j].first) << ids[i].second << " and " << ids[j].second;
            }
            // The quick switch's items take the ids from QuickSwitchFirst on, one per rate.
            if (window.Form == &MainWindowForm) {
                EXPECT_FALSE(ids[i].first >= FormIds::QuickSwitchFirst && ids[i].first <= FormIds::QuickSwitchLast)
                    << ids[i].second << " takes a quick switch id";
            }
        }
    }
}

TEST(FormsTest, EveryMenuItemSitsUnderAnEarlierSubmenu) {
    for (std::span<const MenuItemForm> menu : {MainMenuForm, TrayMenuForm}) {
        for (std::size_t i = 0; i < menu.size(); ++i) {
            const MenuItemForm& item = menu[i];
            SCOPED_TRACE(std::string(item.Name));
            EXPECT_FALSE(item.Text.empty());
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(menu[j].Name, item.Name) << "named twice";
            }
            if (item.Parent.empty()) {
                continue;
            }
            const MenuItemForm* parent = nullptr;
            for (std::size_t j = 0; j < i; ++j) {
                if (menu[j].Name == item.Parent) {
                    parent = &menu[j];
                }
            }
            // ASSERT ends the test here on failure, because the next check reads through the
            // pointer. Id -1 on the parent is what tells a submenu from a command.
            ASSERT_NE(parent, nullptr) << "its parent " << item.Parent << " is not an earlier item";
            EXPECT_EQ(parent->Id, -1) << "its parent " << item.Parent << " is a command, not a submenu";
        }
    }
    EXPECT_EQ(FindMenuItem(TrayMenuForm, QuickSwitchMenuItem).Id, -1) << "the quick switch opens no submenu";
    // The quick switch belongs to the tray menu alone, and looking it up in the main menu throws
    // instead of giving an empty item.
    EXPECT_THROW(FindMenuItem(MainMenuForm, QuickSwitchMenuItem), std::out_of_range);
}
